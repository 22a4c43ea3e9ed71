#pragma once
// The audio spectrum's arithmetic: the mono mix of a captured packet, the
// 2048-sample ring, the Hann window, the radix-2 transform, the 128 bands and
// their smoothing. Pure C++, no I/O; the capture thread drives it and the
// tests drive it directly.
#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "feeds/feed_messages.h"
#include "platform/util/fft.h"

inline constexpr size_t kSpectrumSize = 2048;  // samples per transform
inline constexpr size_t kSpectrumBins = kSpectrumSize / 2;

// How the samples of a packet are laid out (the capture's stream format).
struct SampleLayout {
    int channels = 2;
    int bytesPerSample = 4;  // bits per sample / 8
    int blockAlign = 8;      // bytes per frame of all channels
    bool isFloat = true;
};

// The mono sample of one frame at `p`: the sum of its channel values as
// double (32-bit floats when isFloat and 4 bytes per sample; else 16-bit
// integers x 2^-15 for 2 bytes; else 32-bit integers x 2^-31 for 4 bytes; any
// other size adds nothing), divided by the channel count (1 when it is 0).
// Samples are little-endian, as the machine's.
float MixFrame(const uint8_t* p, const SampleLayout& layout);

// The in-place forward transform of 2048 complex values (kernel
// e^(-2 pi i k n / 2048)): iterative radix-2, bit-reversed reordering over 11
// bits, then 11 butterfly stages. The tables are made once.
void Fft2048(float* re, float* im);

// Band j covers the bins lo <= k < hi with lo = e(j/128), hi = e((j+1)/128),
// e(t) = 1 + trunc(1022 * t^1.7) (t^1.7 in single precision); hi is raised to
// lo + 1 when it does not exceed lo, and capped at 1023. So the bands cover
// bins 1 to 1022 and none is always empty.
struct BandEdges {
    uint16_t lo = 0;
    uint16_t hi = 0;
};
const std::array<BandEdges, kSpectrumBandCount>& SpectrumBandEdges();
// The band whose bins hold the frequency `hz` at `rate` samples per second
// (the nearest bin); 0 below band 0's bins, 127 above band 127's.
size_t SpectrumBandOf(double hz, int rate);

// The working state of one capture: ring, window, transform buffers,
// magnitudes and bands. All buffers are allocated at construction.
//
// The transform is FFTW's real-input transform of the same size (several
// times faster than the radix-2 one, same result); Fft2048 serves where no
// FFTW plan can be made, or when asked for.
class SpectrumAnalyzer {
public:
    enum class Transform { Fftw, Radix2 };
    explicit SpectrumAnalyzer(Transform transform = Transform::Fftw);

    // Writes one mono sample per frame of the packet into the ring (zeros
    // when `silent`); `frames` frames of `layout.blockAlign` bytes at `data`.
    void PushPacket(const uint8_t* data, size_t frames, const SampleLayout& layout, bool silent);
    void PushSample(float s);
    // One frame from the ring (oldest sample first): window, transform,
    // magnitudes / 512, band maxima, then the smoothing (instant rise, slow
    // fall 0.3 new + 0.7 previous, each raw value capped at 1).
    void MakeFrame();
    // While no audio arrives: every smoothed band times 0.85.
    void Decay();

    const SpectrumFrame& bands() const { return m_smoothed; }
    const SpectrumFrame& rawBands() const { return m_raw; }
    std::span<const float> magnitudes() const { return m_mag; }

    // Window value n of the Hann window, 0.5 * (1 - cos(2 pi n / 2047)).
    static float Window(size_t n);

private:
    std::vector<float> m_ring;
    size_t m_write = 0;
    std::vector<float> m_window;
    std::vector<float> m_re;
    std::vector<float> m_im;
    std::vector<float> m_mag;
    std::unique_ptr<platform::RealFft> m_fft;  // null: the radix-2 transform
    SpectrumFrame m_raw{};
    SpectrumFrame m_smoothed{};
};
