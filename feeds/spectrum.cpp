/*
 * Turns captured audio into 128 smoothed band levels. PushPacket mixes each frame to mono and
 * writes it to a ring of the newest 2048 samples; MakeFrame reads that ring without consuming it,
 * then windows, transforms and reduces it to band peaks. Packets and frames may therefore come at
 * different rates, but both use the same ring and write position without a lock. The twiddle
 * tables and band edges are process-wide and built once.
 */
#include "feeds/spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr int kLog2Size = 11;
static_assert(size_t{1} << kLog2Size == kSpectrumSize);

struct FftTables {
    std::array<uint16_t, kSpectrumSize> reversed{};
    // e^(-2 pi i m / 2048) for m = 0 .. 1023; a stage of span 2h steps by
    // 1024 / h through it.
    std::array<float, kSpectrumBins> cos{};
    std::array<float, kSpectrumBins> sin{};
    FftTables() {
        for (size_t n = 0; n < kSpectrumSize; ++n) {
            // Mirrors the 11 index bits: n = 1 becomes 1024 and n = 3 becomes 1536.
            size_t r = 0;
            for (int b = 0; b < kLog2Size; ++b)
                if (n & (size_t{1} << b)) r |= size_t{1} << (kLog2Size - 1 - b);
            reversed[n] = static_cast<uint16_t>(r);
        }
        for (size_t m = 0; m < kSpectrumBins; ++m) {
            const double a = -2.0 * std::numbers::pi * static_cast<double>(m) / kSpectrumSize;
            cos[m] = static_cast<float>(std::cos(a));
            sin[m] = static_cast<float>(std::sin(a));
        }
    }
};

const FftTables& Tables() {
    static const FftTables tables;
    return tables;
}

// Maps a band border, 0 to 128, to a bin. The power curve keeps low bands narrow: border 0 is bin
// 1, border 64 is bin 315 and border 128 is bin 1023. Starting at 1 leaves the signal's constant
// part, bin 0, out of the bands.
uint16_t Edge(size_t step) {
    const float t = static_cast<float>(step) / static_cast<float>(kSpectrumBandCount);
    const float curve = std::pow(t, 1.7f);
    return static_cast<uint16_t>(1 + static_cast<int>(std::trunc(1022.0f * curve)));
}

}  // namespace

float MixFrame(const uint8_t* p, const SampleLayout& layout) {
    double sum = 0.0;
    const int channels = layout.channels;
    if (layout.isFloat && layout.bytesPerSample == 4) {
        for (int c = 0; c < channels; ++c) {
            float v;
            // Copied with memcpy because the packet pointer need not be aligned for the sample
            // type.
            std::memcpy(&v, p + 4 * c, 4);
            sum += v;
        }
    } else if (layout.bytesPerSample == 2) {
        for (int c = 0; c < channels; ++c) {
            int16_t v;
            std::memcpy(&v, p + 2 * c, 2);
            sum += v * (1.0 / 32768.0);
        }
    } else if (layout.bytesPerSample == 4) {
        for (int c = 0; c < channels; ++c) {
            int32_t v;
            std::memcpy(&v, p + 4 * c, 4);
            sum += v * (1.0 / 2147483648.0);
        }
    }
    return static_cast<float>(sum / (channels > 0 ? channels : 1));
}

void Fft2048(float* re, float* im) {
    const FftTables& t = Tables();
    for (size_t n = 0; n < kSpectrumSize; ++n) {
        const size_t r = t.reversed[n];
        // Each pair is swapped once, from its lower index; swapping at both would put the values
        // back.
        if (r > n) {
            std::swap(re[n], re[r]);
            std::swap(im[n], im[r]);
        }
    }
    // The first stage's twiddle is 1: plain sums and differences.
    for (size_t i = 0; i < kSpectrumSize; i += 2) {
        const float ar = re[i], ai = im[i], br = re[i + 1], bi = im[i + 1];
        re[i] = ar + br;
        im[i] = ai + bi;
        re[i + 1] = ar - br;
        im[i + 1] = ai - bi;
    }
    for (size_t half = 2; half < kSpectrumSize; half *= 2) {
        // At half = 2 the stride is 512, so k = 1 uses entry 512: an angle of -pi/2, a factor of
        // -i.
        const size_t stride = kSpectrumBins / half;
        for (size_t k = 0; k < half; ++k) {
            const float wr = t.cos[k * stride], wi = t.sin[k * stride];
            for (size_t i = k; i < kSpectrumSize; i += 2 * half) {
                const size_t j = i + half;
                const float xr = re[j] * wr - im[j] * wi;
                const float xi = re[j] * wi + im[j] * wr;
                // Entry j is written first because it needs the old values at i.
                re[j] = re[i] - xr;
                im[j] = im[i] - xi;
                re[i] += xr;
                im[i] += xi;
            }
        }
    }
}

const std::array<BandEdges, kSpectrumBandCount>& SpectrumBandEdges() {
    static const std::array<BandEdges, kSpectrumBandCount> edges = [] {
        std::array<BandEdges, kSpectrumBandCount> e{};
        for (size_t j = 0; j < kSpectrumBandCount; ++j) {
            uint16_t lo = Edge(j);
            uint16_t hi = Edge(j + 1);
            // At the bottom the curve climbs less than one bin per band: borders 0 to 3 give 1, 1,
            // 1, 2, so bands 0, 1 and 2 all cover just bin 1.
            if (hi <= lo) hi = static_cast<uint16_t>(lo + 1);
            if (hi > kSpectrumBins - 1) hi = static_cast<uint16_t>(kSpectrumBins - 1);
            e[j] = {lo, hi};
        }
        return e;
    }();
    return edges;
}

size_t SpectrumBandOf(double hz, int rate) {
    const double bin = rate > 0 ? std::round(hz * kSpectrumSize / rate) : 0.0;
    const auto& edges = SpectrumBandEdges();
    // 440 Hz at 48000 samples per second is bin 19, which lies in band 12. Where low bands share a
    // bin, the first one wins.
    for (size_t j = 0; j < kSpectrumBandCount; ++j)
        if (edges[j].lo <= bin && bin < edges[j].hi) return j;
    return bin < edges[0].lo ? 0 : kSpectrumBandCount - 1;
}

float SpectrumAnalyzer::Window(size_t n) {
    return static_cast<float>(0.5 *
                              (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / (kSpectrumSize - 1))));
}

SpectrumAnalyzer::SpectrumAnalyzer(Transform transform)
    : m_ring(kSpectrumSize, 0.0f),
      m_window(kSpectrumSize),
      m_re(kSpectrumSize, 0.0f),
      m_im(kSpectrumSize, 0.0f),
      m_mag(kSpectrumBins, 0.0f) {
    for (size_t n = 0; n < kSpectrumSize; ++n) m_window[n] = Window(n);
    Tables();
    SpectrumBandEdges();
    // A null m_fft makes MakeFrame use Fft2048, so a transform that is not ok must be dropped
    // here.
    if (transform == Transform::Fftw) {
        m_fft = std::make_unique<platform::RealFft>(kSpectrumSize);
        if (!m_fft->ok()) m_fft.reset();
    }
}

void SpectrumAnalyzer::PushSample(float s) {
    m_ring[m_write] = s;
    m_write = (m_write + 1) % kSpectrumSize;
}

void SpectrumAnalyzer::PushPacket(const uint8_t* data, size_t frames, const SampleLayout& layout, bool silent) {
    // Silence is pushed as zeros rather than skipped, so that it moves older sound out of the
    // ring.
    for (size_t i = 0; i < frames; ++i)
        PushSample(silent || !data ? 0.0f : MixFrame(data + i * static_cast<size_t>(layout.blockAlign), layout));
}

void SpectrumAnalyzer::MakeFrame() {
    // Oldest sample first: the ring continues from the write position.
    float* in = m_fft ? m_fft->input() : m_re.data();
    const size_t tail = kSpectrumSize - m_write;
    // m_write is the next slot to overwrite and so holds the oldest sample. With m_write = 3, ring
    // entries 3 to 2047 fill in[0] to in[2044] and entries 0 to 2 follow.
    for (size_t n = 0; n < tail; ++n) in[n] = m_ring[m_write + n] * m_window[n];
    for (size_t n = tail; n < kSpectrumSize; ++n) in[n] = m_ring[n - tail] * m_window[n];
    // A full-scale sine centred on a bin sums to about 2048 / 2 * 0.5 = 512, the 0.5 being the
    // window's mean, so it reads about 1.0.
    constexpr float kScale = 1.0f / 512.0f;
    if (m_fft) {
        m_fft->Execute();
        const float* out = m_fft->output();
        for (size_t k = 0; k < kSpectrumBins; ++k)
            m_mag[k] = std::sqrt(out[2 * k] * out[2 * k] + out[2 * k + 1] * out[2 * k + 1]) * kScale;
    } else {
        // Fft2048 works in place and left the last frame's result here; real input needs a zero
        // imaginary part.
        std::fill(m_im.begin(), m_im.end(), 0.0f);
        Fft2048(m_re.data(), m_im.data());
        for (size_t k = 0; k < kSpectrumBins; ++k) m_mag[k] = std::sqrt(m_re[k] * m_re[k] + m_im[k] * m_im[k]) * kScale;
    }
    const auto& edges = SpectrumBandEdges();
    for (size_t j = 0; j < kSpectrumBandCount; ++j) {
        float peak = 0.0f;
        for (size_t k = edges[j].lo; k < edges[j].hi; ++k) peak = std::max(peak, m_mag[k]);
        m_raw[j] = peak;
        const float v = std::min(peak, 1.0f);
        const float prev = m_smoothed[j];
        // With prev = 1.0 and v = 0.5 the band falls to 0.85, not straight to 0.5.
        m_smoothed[j] = v < prev ? 0.3f * v + 0.7f * prev : v;
    }
}

void SpectrumAnalyzer::Decay() {
    for (float& b : m_smoothed) b *= 0.85f;
}
