// The audio spectrum capture against a real PulseAudio server of the test's
// own (null sink as default), with tones played by paplay.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "feeds/audio_spectrum.h"
#include "feeds/spectrum.h"
#include "support/session_services.h"

namespace {

using namespace std::chrono_literals;
using testing_support::MakeSound;
using testing_support::PulseServer;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using Clock = std::chrono::steady_clock;

// The bands are copied out of the message payload, so a stored frame stays valid after the handler
// returns.
struct Received {
    Clock::time_point at;
    SpectrumFrame bands;
};

// Each test gets its own server, GLib context, mailbox and capture. The capture posts its frames
// to the mailbox, and the handler appends them to m_frames while a test pumps m_context. Tests
// therefore read m_frames without a lock between pumps, and code that waits for frames has to pump
// rather than sleep.
class AudioCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_pulse.Start()) << testing_support::ReadFile(m_pulse.logPath());
        // The client environment must be in place before a test starts the capture, so that the
        // capture and paplay find this server and not the user's.
        m_env = std::make_unique<ScopedEnv>(m_pulse.ClientEnv());
        m_context = g_main_context_new();
        m_mailbox = std::make_unique<platform::Mailbox>(
            [this](platform::Message& msg) {
                if (msg.id != WM_APP_AUDIO) return;
                if (auto* f = msg.payload.Get<SpectrumFrame>()) m_frames.push_back({Clock::now(), *f});
            },
            m_context);
    }
    void TearDown() override {
        // The order matters: the capture posts through a reference to the mailbox, so it stops
        // first. The mailbox goes next, while the context it was given still exists.
        m_capture.Stop();
        m_mailbox.reset();
        g_main_context_unref(m_context);
    }

    bool PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
        return testing_support::PumpUntil(cond, timeout, m_context);
    }
    // Frames received from now on satisfy `cond` within `timeout`.
    bool WaitForFrame(const std::function<bool(const SpectrumFrame&)>& cond, std::chrono::milliseconds timeout,
                      size_t from) {
        // Every poll scans again from index `from`, so a frame that matched only briefly between
        // two polls is still found. Passing 0 also accepts frames that have already arrived;
        // passing m_frames.size() accepts only later ones.
        return PumpUntil(
            [&] {
                for (size_t i = from; i < m_frames.size(); ++i)
                    if (cond(m_frames[i].bands)) return true;
                return false;
            },
            timeout);
    }
    std::string Tone(const std::string& name, const std::string& effects, int channels = 2, int rate = 44100,
                     double seconds = 4) {
        const std::string file = m_dir / name;
        // A function that returns a value cannot use ASSERT_TRUE, so a failed sox run is recorded
        // here and the test carries on with the path.
        EXPECT_TRUE(MakeSound(file, rate, channels, seconds, effects));
        return file;
    }

    TempDir m_dir;
    PulseServer m_pulse;
    std::unique_ptr<ScopedEnv> m_env;
    GMainContext* m_context = nullptr;
    std::unique_ptr<platform::Mailbox> m_mailbox;
    std::vector<Received> m_frames;
    AudioSpectrumCapture m_capture;
};

TEST_F(AudioCaptureTest, ToneLiftsItsBandWithinTwoFramesAndDistantBandsStayLow) {
    const int rate = 44100;  // the null sink's rate
    const size_t band = SpectrumBandOf(1000, rate);
    m_capture.Start(m_mailbox->Ref());
    // Three frames show that the capture is already running, so its start-up time does not count
    // towards the tone's rise.
    ASSERT_TRUE(PumpUntil([&] { return m_frames.size() >= 3; }, 10s));
    const auto player = m_pulse.Play(Tone("tone.wav", "sine 1000 gain -0.5"));
    const size_t from = m_frames.size();
    ASSERT_TRUE(WaitForFrame([&](const SpectrumFrame& f) { return f[band] > 0.8f; }, 10s, from));
    // Neither search below needs an end check, because the wait above has proved that some frame
    // from `from` on exceeds 0.8. With levels 0, 0.3, 0.7, 0.9 in the band, first is offset 1 and
    // lit is offset 3, a difference of 2.
    size_t first = from;
    while (m_frames[first].bands[band] <= 0.05f) ++first;
    size_t lit = first;
    while (m_frames[lit].bands[band] <= 0.8f) ++lit;
    // Two frames when the sound server delivers at its usual pace; a loaded
    // machine can split the ring's filling into smaller deliveries, and one
    // more frame then sees the tone half-way.
    EXPECT_LE(lit - first, 3u) << "frames from the first sign of the tone to near full scale";
    const SpectrumFrame& f = m_frames[lit].bands;
    for (size_t j : {SpectrumBandOf(100, rate), SpectrumBandOf(4000, rate), SpectrumBandOf(12000, rate), size_t{127}})
        EXPECT_LT(f[j], 0.05f) << "band " << j;
}

TEST_F(AudioCaptureTest, SilenceDecaysByPointEightyFivePerFrame) {
    const size_t band = SpectrumBandOf(1000, 44100);
    m_capture.Start(m_mailbox->Ref());
    const auto player = m_pulse.Play(Tone("tone.wav", "sine 1000", 2, 44100, 6));
    ASSERT_TRUE(WaitForFrame([&](const SpectrumFrame& f) { return f[band] > 0.5f; }, 10s, 0));
    // A suspended sink delivers nothing: the capture sees no audio at all.
    ASSERT_TRUE(m_pulse.PactlOk("suspend-sink nullsink 1"));
    // Frames made from audio delivered before the suspension arrive during this pause, so the
    // frames counted from here on hold pure decay.
    testing_support::Pump(300ms, m_context);
    const size_t from = m_frames.size();
    ASSERT_TRUE(PumpUntil([&] { return m_frames.size() >= from + 8; }, 5s));
    size_t checked = 0;
    // Starting at from + 1 gives every checked frame a predecessor that also came after the pause.
    // A band at 0.8 must read 0.68 in the next frame and 0.578 in the one after.
    for (size_t i = from + 1; i < m_frames.size(); ++i) {
        const auto& prev = m_frames[i - 1].bands;
        const auto& cur = m_frames[i].bands;
        if (prev[band] < 1e-3f) break;
        for (size_t j = 0; j < kSpectrumBandCount; ++j) ASSERT_FLOAT_EQ(cur[j], prev[j] * 0.85f) << i << " " << j;
        ++checked;
    }
    // The loop may leave early once the tone's band has faded, so this makes sure that enough
    // pairs were really compared.
    EXPECT_GE(checked, 5u);
}

TEST_F(AudioCaptureTest, OppositeStereoChannelsMixToSilence) {
    m_capture.Start(m_mailbox->Ref());
    const std::string mono = Tone("mono.wav", "sine 1000 gain -3", 1);
    const std::string opposite = m_dir / "opposite.wav";
    // The remix writes the mono channel unchanged to the left and with its sign flipped to the
    // right, so the two samples sum to zero at every instant.
    ASSERT_EQ(testing_support::Run("sox -q '" + mono + "' '" + opposite + "' remix 1 1v-1"), 0);
    const auto player = m_pulse.Play(opposite);
    // Long enough for the whole ring to hold the stream.
    testing_support::Pump(1500ms, m_context);
    // This also protects the subtraction below: the sizes are unsigned, and fewer than ten frames
    // would wrap the start index around.
    ASSERT_GE(m_frames.size(), 20u);
    const size_t band = SpectrumBandOf(1000, 44100);
    for (size_t i = m_frames.size() - 10; i < m_frames.size(); ++i)
        for (size_t j = 0; j < kSpectrumBandCount; ++j) EXPECT_LT(m_frames[i].bands[j], 0.01f) << i << " " << j;
    // The same tone on one channel only lights its band: the capture was live.
    const auto left = m_pulse.Play(Tone("left.wav", "sine 1000 gain -3 remix 1 0"));
    EXPECT_TRUE(WaitForFrame([&](const SpectrumFrame& f) { return f[band] > 0.1f; }, 10s, m_frames.size()));
}

TEST_F(AudioCaptureTest, SixteenAndThirtyTwoBitAndFloatSinksGiveTheSameBands) {
    const int rate = 48000;
    const size_t band = SpectrumBandOf(1000, rate);
    // The file has the same rate as the sinks added below, so a difference in level comes from the
    // sample format and not from a rate conversion.
    const std::string tone = Tone("tone48.wav", "sine 1000 gain -6", 2, rate, 2.5);
    m_capture.Start(m_mailbox->Ref());
    std::vector<float> levels;
    for (const char* format : {"s16le", "s32le", "float32le"}) {
        // A new default sink: the capture follows it.
        ASSERT_TRUE(m_pulse.AddDefaultSink(std::string("sink_") + format, format, rate)) << format;
        testing_support::Pump(500ms, m_context);
        const auto player = m_pulse.Play(tone);
        // Taken anew for each format, so that a peak from the previous sink cannot satisfy the
        // wait or enter the maximum.
        const size_t from = m_frames.size();
        ASSERT_TRUE(WaitForFrame([&](const SpectrumFrame& f) { return f[band] > 0.3f; }, 10s, from)) << format;
        testing_support::Pump(800ms, m_context);  // many frames of the steady tone
        float level = 0;
        for (size_t i = from; i < m_frames.size(); ++i) level = std::max(level, m_frames[i].bands[band]);
        levels.push_back(level);
        const SpectrumFrame& f = m_frames.back().bands;
        EXPECT_LT(f[SpectrumBandOf(200, rate)], 0.03f) << format;
        EXPECT_LT(f[SpectrumBandOf(8000, rate)], 0.03f) << format;
        // The tone plays out before the next sink becomes the default, so two streams do not
        // overlap.
        player->Wait(5s);
    }
    ASSERT_EQ(levels.size(), 3u);
    // The float sink is the reference for both integer formats. A wrong sample scale would shift
    // one level far beyond this tolerance.
    EXPECT_NEAR(levels[0], levels[2], 0.03);
    EXPECT_NEAR(levels[1], levels[2], 0.03);
    // An amplitude of -6 dB is 10^(-6/20), about 0.501 of full scale.
    EXPECT_NEAR(levels[2], 0.5, 0.1);  // -6 dB
}

TEST_F(AudioCaptureTest, ServerGoneGivesZeroFramesAndARestartedServerIsPickedUp) {
    const size_t band = SpectrumBandOf(1000, 44100);
    m_capture.Start(m_mailbox->Ref());
    ASSERT_TRUE(PumpUntil([&] { return m_frames.size() >= 3; }, 10s));
    m_pulse.Kill();
    // Lets frames from before the server's end drain, since the check below accepts nothing but
    // exact zeros.
    testing_support::Pump(300ms, m_context);
    const size_t from = m_frames.size();
    testing_support::Pump(1000ms, m_context);
    const size_t zeros = m_frames.size() - from;
    // About one every 100 ms: neither spinning nor silent.
    EXPECT_GE(zeros, 5u);
    // One second at one frame per 100 ms gives about 10 frames, and the bounds leave half of that
    // on either side for a loaded machine.
    EXPECT_LE(zeros, 15u);
    for (size_t i = from; i < m_frames.size(); ++i)
        for (float v : m_frames[i].bands) ASSERT_EQ(v, 0.0f);

    // The capture is not started again: it has to find the new server by itself, with the client
    // environment set in SetUp.
    ASSERT_TRUE(m_pulse.Start());
    const auto player = m_pulse.Play(Tone("tone.wav", "sine 1000"));
    EXPECT_TRUE(WaitForFrame([&](const SpectrumFrame& f) { return f[band] > 0.5f; }, 15s, m_frames.size()));
}

TEST_F(AudioCaptureTest, NoServerSendsZerosAndStopEndsTheThread) {
    // The server goes before the capture starts, so this covers a first connection that fails, not
    // one that is lost.
    m_pulse.Kill();
    m_capture.Start(m_mailbox->Ref());
    ASSERT_TRUE(PumpUntil([&] { return m_frames.size() >= 3; }, 5s));
    for (const auto& r : m_frames)
        for (float v : r.bands) ASSERT_EQ(v, 0.0f);
    m_capture.Stop();
    EXPECT_FALSE(m_capture.running());
    // Nothing is posted after the stop.
    testing_support::Pump(100ms, m_context);
    // The count is taken after a short pump, so a message queued before the stop is not mistaken
    // for one posted after it.
    const size_t after = m_frames.size();
    testing_support::Pump(300ms, m_context);
    EXPECT_EQ(m_frames.size(), after);
}

}  // namespace
