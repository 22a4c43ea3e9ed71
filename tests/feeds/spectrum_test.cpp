// The spectrum's arithmetic against a direct evaluation of the same input:
// the transform against a direct DFT, the bands against the band rule, the
// mono mix per sample format, and the smoothing and decay.
#include "feeds/spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

namespace {

// Feeds synthetic signals to the analyzer and compares its output with values worked out
// independently in double precision. Samples enter singly or as packets, MakeFrame turns the
// latest kSpectrumSize of them into raw bands, and the smoothed bands carry over from one frame to
// the next. Tests therefore push a full ring before each MakeFrame, so that nothing older reaches
// the result. DirectDft and Frame supply the reference spectrum and the encoded input bytes.
constexpr double kPi = std::numbers::pi;

// Quadratic on purpose: each output bin is a plain sum over all inputs, sharing no shortcut with
// the transform under test. `im` must be at least as long as `re`, whose length sets n.
std::vector<std::complex<double>> DirectDft(const std::vector<double>& re, const std::vector<double>& im) {
    const size_t n = re.size();
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0;
        for (size_t t = 0; t < n; ++t) {
            // The angle repeats every n steps, so reducing k * t first keeps it within one turn,
            // where sin and cos lose no precision to a large argument.
            const double a = -2.0 * kPi * static_cast<double>((k * t) % n) / static_cast<double>(n);
            sum += std::complex<double>(re[t], im[t]) * std::complex<double>(std::cos(a), std::sin(a));
        }
        out[k] = sum;
    }
    return out;
}

TEST(SpectrumTransform, MatchesADirectDft) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> re(kSpectrumSize), im(kSpectrumSize);
    std::vector<double> dre(kSpectrumSize), dim(kSpectrumSize);
    for (size_t i = 0; i < kSpectrumSize; ++i) {
        re[i] = dist(rng);
        im[i] = dist(rng);
        // Copied from the rounded floats, so both transforms see identical input; the copies also
        // survive Fft2048, which overwrites its arrays.
        dre[i] = re[i];
        dim[i] = im[i];
    }
    const auto expected = DirectDft(dre, dim);
    Fft2048(re.data(), im.data());
    double worst = 0;
    for (size_t k = 0; k < kSpectrumSize; ++k)
        worst = std::max(worst, std::abs(std::complex<double>(re[k], im[k]) - expected[k]));
    // Sums of 2048 values of size ~1: single precision keeps well below 1e-2.
    EXPECT_LT(worst, 1e-2);
}

TEST(SpectrumBands, EdgesCoverBinsOneTo1022WithNoEmptyBand) {
    const auto& edges = SpectrumBandEdges();
    EXPECT_EQ(edges[0].lo, 1);
    // `hi` is exclusive, so 1023 makes bin 1022 the last one covered.
    EXPECT_EQ(edges[127].hi, 1023);
    for (size_t j = 0; j < kSpectrumBandCount; ++j) {
        EXPECT_LT(edges[j].lo, edges[j].hi) << "band " << j;
        if (j > 0) {
            // Overlap is allowed, a gap is not. Bands 0 and 1 both start at bin 1, because 1022 *
            // (1/128)^1.7 is about 0.27 and truncates to 0.
            EXPECT_LE(edges[j].lo, edges[j - 1].hi) << "gap before band " << j;
        }
        // The curve itself: lo = 1 + trunc(1022 * (j/128)^1.7).
        const float t = static_cast<float>(j) / 128.0f;
        // Computed in float, since truncation can turn a tiny rounding difference near a whole
        // number into another bin. Band 64 gives 1022 * 0.5^1.7, about 314.6, so lo is 315.
        EXPECT_EQ(edges[j].lo, 1 + static_cast<int>(std::trunc(1022.0f * std::pow(t, 1.7f)))) << j;
    }
}

// A frame of a known signal: the bands are the maxima of |DFT| / 512 over
// their bins, and a full-scale sine on a bin centre reads close to 1.
class SpectrumBandsBoth : public ::testing::TestWithParam<SpectrumAnalyzer::Transform> {};

TEST_P(SpectrumBandsBoth, FrameFollowsTheBandRuleOnADirectDft) {
    SpectrumAnalyzer a(GetParam());
    std::vector<double> windowed(kSpectrumSize), zero(kSpectrumSize, 0.0);
    for (size_t n = 0; n < kSpectrumSize; ++n) {
        // Bin 100 is hit exactly; 700.5 falls between two bins and spreads over its neighbours,
        // which tests bands without a clean peak.
        const double s =
            std::sin(2 * kPi * 100.0 * n / kSpectrumSize) + 0.25 * std::sin(2 * kPi * 700.5 * n / kSpectrumSize);
        a.PushSample(static_cast<float>(s));
        windowed[n] = static_cast<float>(s) * SpectrumAnalyzer::Window(n);
    }
    a.MakeFrame();
    const auto dft = DirectDft(windowed, zero);
    const auto& edges = SpectrumBandEdges();
    for (size_t j = 0; j < kSpectrumBandCount; ++j) {
        double peak = 0;
        // An unwindowed full-scale sine peaks at 2048 / 2 = 1024, so dividing by 512 reads 1 only
        // when the window averages one half.
        for (size_t k = edges[j].lo; k < edges[j].hi; ++k) peak = std::max(peak, std::abs(dft[k]) / 512.0);
        EXPECT_NEAR(a.rawBands()[j], peak, 1e-3) << "band " << j;
    }
    // The search has no bound of its own: it ends because some band contains bin 100.
    size_t band100 = 0;
    while (!(edges[band100].lo <= 100 && 100 < edges[band100].hi)) ++band100;
    EXPECT_NEAR(a.bands()[band100], 1.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Transforms, SpectrumBandsBoth,
                         ::testing::Values(SpectrumAnalyzer::Transform::Fftw, SpectrumAnalyzer::Transform::Radix2),
                         [](const auto& info) {
                             return info.param == SpectrumAnalyzer::Transform::Fftw ? "Fftw" : "Radix2";
                         });

TEST(SpectrumBands, RingIsReadOldestSampleFirst) {
    // The same signal pushed after unrelated samples (the ring has wrapped)
    // gives the same frame as pushed alone.
    SpectrumAnalyzer fresh, wrapped;
    // 777 is no multiple of the ring size, so the next 2048 samples start mid-ring and overwrite
    // all of these.
    for (int i = 0; i < 777; ++i) wrapped.PushSample(0.5f);
    for (size_t n = 0; n < kSpectrumSize; ++n) {
        // The rising amplitude makes order matter: a steady periodic sine read from the wrong
        // start would differ only in phase and could pass.
        const float s = static_cast<float>(std::sin(2 * kPi * 37.0 * n / kSpectrumSize) * n / kSpectrumSize);
        fresh.PushSample(s);
        wrapped.PushSample(s);
    }
    fresh.MakeFrame();
    wrapped.MakeFrame();
    for (size_t j = 0; j < kSpectrumBandCount; ++j) EXPECT_FLOAT_EQ(fresh.rawBands()[j], wrapped.rawBands()[j]);
}

TEST(SpectrumSmoothing, InstantRiseSlowFallCapAndDecay) {
    SpectrumAnalyzer a;
    for (size_t n = 0; n < kSpectrumSize; ++n)
        a.PushSample(static_cast<float>(3.0 * std::sin(2 * kPi * 100.0 * n / kSpectrumSize)));
    a.MakeFrame();
    const auto& edges = SpectrumBandEdges();
    size_t band = 0;
    while (!(edges[band].lo <= 100 && 100 < edges[band].hi)) ++band;
    EXPECT_GT(a.rawBands()[band], 2.5f);
    EXPECT_FLOAT_EQ(a.bands()[band], 1.0f);  // capped at 1, in one frame
    // A full ring of zeros brings the raw bands to 0, leaving only the smoothed history.
    for (size_t n = 0; n < kSpectrumSize; ++n) a.PushSample(0.0f);
    a.MakeFrame();
    // Also shows that the capped value is what is stored: a remembered 3 would give 0.7 * 3 = 2.1,
    // not 0.7.
    EXPECT_NEAR(a.bands()[band], 0.7f, 1e-6);  // 0.3 * 0 + 0.7 * 1
    // A copy, because Decay changes the bands that it is compared with.
    const SpectrumFrame before = a.bands();
    a.Decay();
    for (size_t j = 0; j < kSpectrumBandCount; ++j) EXPECT_FLOAT_EQ(a.bands()[j], before[j] * 0.85f);
}

// One frame of the given channel values in each layout.
std::vector<uint8_t> Frame(const SampleLayout& l, const std::vector<double>& values) {
    // Zero-filled, so a layout without channels still yields a readable block.
    std::vector<uint8_t> out(static_cast<size_t>(l.blockAlign), 0);
    for (size_t c = 0; c < values.size(); ++c) {
        uint8_t* p = out.data() + c * static_cast<size_t>(l.bytesPerSample);
        // Tested before the integer branches, as 4-byte floats and 4-byte integers differ only in
        // this flag.
        if (l.isFloat && l.bytesPerSample == 4) {
            const float v = static_cast<float>(values[c]);
            std::memcpy(p, &v, 4);
        } else if (l.bytesPerSample == 2) {
            const auto v = static_cast<int16_t>(values[c] * 32767.0);
            std::memcpy(p, &v, 2);
        } else if (l.bytesPerSample == 4) {
            const auto v = static_cast<int32_t>(values[c] * 2147483647.0);
            std::memcpy(p, &v, 4);
        } else if (l.bytesPerSample == 3) {
            const auto v = static_cast<int32_t>(values[c] * 8388607.0);
            // Takes the three low bytes of the integer, which relies on a little-endian machine.
            std::memcpy(p, &v, 3);
        }
    }
    return out;
}

TEST(SpectrumMix, SampleFormats) {
    struct Case {
        const char* name;
        SampleLayout layout;
        std::vector<double> values;
        double expected;
    };
    const Case cases[] = {
        {"float stereo", {2, 4, 8, true}, {0.5, 0.25}, 0.375},
        {"16-bit stereo", {2, 2, 4, false}, {0.5, 0.25}, 0.375},
        {"32-bit stereo", {2, 4, 8, false}, {0.5, 0.25}, 0.375},
        {"float opposite phase", {2, 4, 8, true}, {0.8, -0.8}, 0.0},
        {"16-bit opposite phase", {2, 2, 4, false}, {0.8, -0.8}, 0.0},
        {"24-bit packed is silence", {2, 3, 6, false}, {0.5, 0.5}, 0.0},
        {"float mono", {1, 4, 4, true}, {-0.75}, -0.75},
        {"no channels", {0, 4, 4, true}, {}, 0.0},
        {"six channels", {6, 2, 12, false}, {0.6, 0.6, 0.6, 0.6, 0.6, 0.6}, 0.6},
    };
    for (const Case& c : cases) {
        const auto bytes = Frame(c.layout, c.values);
        // The tolerance absorbs integer truncation: 0.5 and 0.25 become 16383 and 8191 in 16 bits,
        // a mean of about 0.37497.
        EXPECT_NEAR(MixFrame(bytes.data(), c.layout), c.expected, 1e-4) << c.name;
    }
}

TEST(SpectrumMix, HolesAndSilentPacketsWriteZeros) {
    SpectrumAnalyzer a;
    const SampleLayout l{2, 4, 8, true};
    std::vector<float> loud(2 * kSpectrumSize);
    for (size_t n = 0; n < kSpectrumSize; ++n) loud[2 * n] = loud[2 * n + 1] = static_cast<float>(std::sin(0.3 * n));
    a.PushPacket(reinterpret_cast<const uint8_t*>(loud.data()), kSpectrumSize, l, false);
    a.MakeFrame();
    EXPECT_GT(*std::max_element(a.rawBands().begin(), a.rawBands().end()), 0.5f);
    // Same loud data, but the last argument marks it silent, so the bytes must be ignored.
    a.PushPacket(reinterpret_cast<const uint8_t*>(loud.data()), kSpectrumSize, l, true);
    a.MakeFrame();
    EXPECT_EQ(*std::max_element(a.rawBands().begin(), a.rawBands().end()), 0.0f);
    // Puts loud samples back into the zeroed ring; otherwise a null packet that wrote nothing
    // would pass too.
    a.PushPacket(reinterpret_cast<const uint8_t*>(loud.data()), kSpectrumSize / 2, l, false);
    a.PushPacket(nullptr, kSpectrumSize, l, false);  // a hole in the stream
    a.MakeFrame();
    EXPECT_EQ(*std::max_element(a.rawBands().begin(), a.rawBands().end()), 0.0f);
}

}  // namespace
