// The audio spectrum feed, measured side by side in one run:
//  1. time per spectrum frame (window, transform, magnitudes, bands,
//     smoothing) and of the transform alone, against FFTW's transforms of the
//     same size;
//  2. CPU of the capture thread per second of audio, against a thread that
//     only reads the same PulseAudio stream;
//  3. the tone-to-page latency: from the first loud packet on the sink's
//     monitor to the page's livelyAudioListener seeing the tone's band lit,
//     through a real `screen --player` on a private Xvfb.
// Everything runs on private servers (PulseAudio, Xvfb) that the bench starts
// and ends by pid. Usage: bench_feeds_spectrum
#include <glib.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include <fftw3.h>

#include "feeds/audio_spectrum.h"
#include "feeds/spectrum.h"
#include "platform/system/pulse_capture.h"
#include "players/protocol.h"
#include "support/harness.h"
#include "support/player_harness.h"
#include "support/session_services.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Counts the calling thread alone, so both readings of a difference must come from the same
// thread.
double ThreadCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// User plus system time of all the threads of this process. Child processes are not in
// RUSAGE_SELF, so the sound server and the sound player do not add to it.
double ProcessCpuSeconds() {
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// A mean over n calls, not a median. The callable is a template parameter, so no std::function
// call is added to figures of a few microseconds.
template <class F>
double MicrosPerCall(int n, F f) {
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) f();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / n;
}

// Both analyzers get the same samples, so their frame times differ by the transform chosen, not by
// the input.
void Transforms() {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    SpectrumAnalyzer analyzer, radix2(SpectrumAnalyzer::Transform::Radix2);
    for (size_t i = 0; i < kSpectrumSize; ++i) {
        const float s = dist(rng);
        analyzer.PushSample(s);
        radix2.PushSample(s);
    }
    std::vector<float> srcRe(kSpectrumSize), re(kSpectrumSize), im(kSpectrumSize);
    for (float& v : srcRe) v = dist(rng);
    const int n = 20000;
    // Warm-up, then the measured runs.
    for (int i = 0; i < 1000; ++i) analyzer.MakeFrame();
    // No sample is pushed between calls: the figure is the cost of computing a frame and leaves
    // out the cost of feeding samples.
    const double frame = MicrosPerCall(n, [&] { analyzer.MakeFrame(); });
    const double frameOwn = MicrosPerCall(n, [&] { radix2.MakeFrame(); });
    const double own = MicrosPerCall(n, [&] {
        // Fft2048 works in place on re and im. Without this refill each call would transform the
        // previous call's output; the copy is part of the measured time.
        std::copy(srcRe.begin(), srcRe.end(), re.begin());
        std::fill(im.begin(), im.end(), 0.0f);
        Fft2048(re.data(), im.data());
    });
    std::printf("spectrum frame (window+transform+bands), FFTW inside: %.2f us\n", frame);
    std::printf("spectrum frame, own radix-2 inside:               %.2f us\n", frameOwn);
    std::printf("own radix-2 transform, 2048 complex:     %.2f us\n", own);
    fftwf_complex* in = fftwf_alloc_complex(kSpectrumSize);
    fftwf_complex* out = fftwf_alloc_complex(kSpectrumSize);
    float* rin = fftwf_alloc_real(kSpectrumSize);
    // Planning with FFTW_MEASURE runs trial transforms that overwrite the arrays, so they are
    // filled only afterwards, and planning stays outside the timed calls.
    fftwf_plan c2c = fftwf_plan_dft_1d(kSpectrumSize, in, out, FFTW_FORWARD, FFTW_MEASURE);
    // A real transform of N samples writes N/2+1 complex values, so it can share the output buffer
    // sized for the complex one.
    fftwf_plan r2c = fftwf_plan_dft_r2c_1d(kSpectrumSize, rin, out, FFTW_MEASURE);
    // The input is refilled inside the timed call, as for Fft2048, so both figures carry the cost
    // of a copy.
    const double fc = MicrosPerCall(n, [&] {
        for (size_t i = 0; i < kSpectrumSize; ++i) {
            in[i][0] = srcRe[i];
            in[i][1] = 0.0f;
        }
        fftwf_execute(c2c);
    });
    const double fr = MicrosPerCall(n, [&] {
        std::copy(srcRe.begin(), srcRe.end(), rin);
        fftwf_execute(r2c);
    });
    std::printf("FFTW 2048 complex (MEASURE):             %.2f us\n", fc);
    std::printf("FFTW 2048 real-to-complex (MEASURE):     %.2f us\n", fr);
    // The numerator is a whole frame with window and bands, the denominator a bare transform, so a
    // ratio above 1 is expected even with FFTW inside.
    std::printf("ratio frame / FFTW complex:  %.2f   (goal <= 3)\n", frame / fc);
    std::printf("ratio frame / FFTW real:     %.2f\n", frame / fr);
    std::printf("ratio frame with own radix-2 / FFTW complex: %.2f\n", frameOwn / fc);
    std::printf("ratio own transform / FFTW complex: %.2f\n", own / fc);
    fftwf_destroy_plan(c2c);
    fftwf_destroy_plan(r2c);
    fftwf_free(in);
    fftwf_free(out);
    fftwf_free(rin);
}

// CPU of everything but the main thread while `body` runs for `seconds`;
// the main thread pumps `context` meanwhile.
double OtherThreadsCpu(GMainContext* context, std::chrono::seconds seconds) {
    // Must run on the thread that pumps, because its own time is what gets subtracted. If the
    // process gains 0.30 s and this thread 0.10 s, the result is 0.20 s.
    const double p0 = ProcessCpuSeconds(), m0 = ThreadCpuSeconds();
    testing_support::Pump(seconds, context);
    return (ProcessCpuSeconds() - p0) - (ThreadCpuSeconds() - m0);
}

void CpuPerSecondOfAudio(testing_support::PulseServer& pulse, const std::string& tone) {
    // The two windows and the two 500 ms settling times add up to 13 s, which the 15 s tone made
    // in main covers. A longer window needs a longer tone.
    const auto seconds = 6s;
    GMainContext* context = g_main_context_new();
    size_t frames = 0;
    platform::Mailbox mailbox([&](platform::Message&) { ++frames; }, context);

    // Baseline: a thread that only reads the stream.
    auto player = pulse.Play(tone);
    std::atomic<bool> stop{false};
    std::atomic<size_t> samples{0};
    // If the capture does not open, the thread just ends: the baseline then shows 0.0 s of audio
    // read, and its CPU figure means nothing.
    std::thread reader([&] {
        platform::PulseCapture capture;
        if (!capture.Open(2s)) return;
        while (!stop) capture.Read(10ms, [&](const uint8_t*, size_t n, bool) { samples += n; });
    });
    // Keeps the thread's start and its connection to the server out of the measured window.
    testing_support::Pump(500ms, context);
    const size_t s0 = samples;
    const double baseCpu = OtherThreadsCpu(context, seconds);
    // The callback's n counts sample frames, not bytes, so 264600 of them at 44100 per second are
    // 6.0 s.
    const double baseAudio = static_cast<double>(samples - s0) / 44100.0;
    stop = true;
    // The reader has to be gone before the feed starts, or its CPU would be counted as the feed's.
    reader.join();

    AudioSpectrumCapture feed;
    feed.Start(mailbox.Ref());
    testing_support::Pump(500ms, context);
    const size_t f0 = frames;
    const double feedCpu = OtherThreadsCpu(context, seconds);
    const size_t feedFrames = frames - f0;
    feed.Stop();
    player->Kill();
    g_main_context_unref(context);

    // CPU is divided by the length of the window: 0.03 s used over 6 s prints as 0.500 %.
    const double audio = static_cast<double>(seconds.count());
    std::printf("reader only: %.3f %% of one core per second of audio (%.1f s of audio read)\n",
                100.0 * baseCpu / audio, baseAudio);
    std::printf("spectrum feed: %.3f %% of one core per second of audio (%zu frames, %.1f per second)\n",
                100.0 * feedCpu / audio, feedFrames, feedFrames / audio);
    std::printf("ratio feed / reader: %.2f   (goal: feed under 1 %% of a core)\n",
                baseCpu > 0 ? feedCpu / baseCpu : 0.0);
}

// Wall clock rather than the steady clock, because the result is compared with the page's
// Date.now().
int64_t WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void ToneToPage(testing_support::PulseServer& pulse, const std::string& burst) {
    testing_support::XServer x(640, 360, 1);
    testing_support::Sandbox box;
    testing_support::TempDir theme;
    const size_t band = SpectrumBandOf(1000, 44100);
    // The page reports once when the band rises above 0.3 and arms again only below 0.05, so a
    // level wavering around one threshold cannot report a burst twice.
    testing_support::WriteFile(
        theme / "index.html",
        "<!doctype html><html><body style='background:#223'><script>var armed=true;"
        "window.livelyAudioListener=function(a){var v=a[" +
            std::to_string(band) +
            "];if(armed&&v>0.3){armed=false;window.chrome.webview.postMessage('LIT|'+Date.now());}"
            "else if(v<0.05)armed=true;};</script></body></html>\n");
    testing_support::PlayerHarness player(box);
    if (!player.Start()) {
        std::printf("tone-to-page: the player did not start\n");
        return;
    }
    player.Send(BuildThemeCommand(theme / "index.html", 0, 0, 640, 360));
    // Waits for the load so that the listener exists before the first audio command is sent.
    if (!player.WaitForLog("[wp-page] DCL|", 30s)) {
        std::printf("tone-to-page: the page did not load\n");
        return;
    }
    // The feed's frames go to the player as the main window's relay sends them.
    GMainContext* context = g_main_context_new();
    platform::Mailbox mailbox(
        [&](platform::Message& msg) {
            if (auto* f = msg.payload.Get<SpectrumFrame>()) player.Send(BuildAudioCommand(*f));
        },
        context);
    AudioSpectrumCapture feed;
    feed.Start(mailbox.Ref());
    // The onset of each burst as the sink's monitor has it.
    std::atomic<bool> stop{false};
    // Guards onsets while the watcher runs; after the join below it is read without the lock.
    std::mutex lock;
    std::vector<int64_t> onsets;
    std::thread watcher([&] {
        platform::PulseCapture capture;
        if (!capture.Open(2s)) return;
        bool loud = false;
        const auto fmt = capture.format();
        SampleLayout layout{fmt.channels, fmt.bytesPerSample, fmt.blockAlign, fmt.isFloat};
        auto quietSince = Clock::now();
        while (!stop)
            capture.Read(5ms, [&](const uint8_t* data, size_t n, bool hole) {
                // Stays 0 for a hole or a null buffer, so missing data counts as silence.
                float peak = 0;
                for (size_t i = 0; data && !hole && i < n; ++i)
                    peak = std::max(peak, std::fabs(MixFrame(data + i * fmt.blockAlign, layout)));
                if (peak > 0.2f && !loud) {
                    loud = true;
                    std::lock_guard lk(lock);
                    onsets.push_back(WallMs());
                } else if (peak < 0.01f) {
                    // A new onset needs more than 300 ms without a packet reaching 0.01, so a
                    // short dip inside a burst is not taken for another one.
                    if (loud && Clock::now() - quietSince > 300ms) loud = false;
                } else {
                    quietSince = Clock::now();
                }
                if (peak >= 0.01f) quietSince = Clock::now();
            });
    });
    testing_support::Pump(1s, context);
    const int rounds = 8;
    for (int i = 0; i < rounds; ++i) {
        auto p = pulse.Play(burst);
        testing_support::PumpUntil([&] { return !p->running(); }, 5s, context);
        // The pause exceeds the watcher's 300 ms of silence and gives the page's band time to fall
        // and arm again.
        testing_support::Pump(700ms, context);
    }
    stop = true;
    watcher.join();
    feed.Stop();
    g_main_context_unref(context);
    std::vector<int64_t> lit;
    for (const std::string& line : player.LogLines("[wp-page] LIT|")) {
        // The time follows the last bar: a line ending in "LIT|1700000000000" yields
        // 1700000000000.
        const auto bar = line.rfind('|');
        lit.push_back(std::atoll(line.c_str() + bar + 1));
    }
    std::vector<double> latencies;
    for (int64_t onset : onsets) {
        // Takes the first report at or after the onset. With an onset at 5000, a report at 5040
        // gives 40 ms, while one at 6100 is dropped as belonging to a later burst; bursts start
        // about 1.1 s apart.
        auto it = std::find_if(lit.begin(), lit.end(), [&](int64_t t) { return t >= onset; });
        if (it != lit.end() && *it - onset < 1000) latencies.push_back(static_cast<double>(*it - onset));
    }
    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty()) {
        std::printf("tone-to-page: no burst reached the page (%zu onsets, %zu lit)\n", onsets.size(), lit.size());
        return;
    }
    std::printf("tone-to-page latency over %zu bursts: median %.0f ms, max %.0f ms   (goal < 100 ms)\n",
                latencies.size(), latencies[latencies.size() / 2], latencies.back());
    player.Send(BuildExitCommand());
    player.WaitExit(10s);
}

}  // namespace

int main() {
    Transforms();
    testing_support::TempDir dir;
    testing_support::PulseServer pulse;
    if (!pulse.Start()) {
        std::printf("no PulseAudio server could be started: the capture measurements are skipped\n");
        return 0;
    }
    // Set before any capture or player starts, so that they connect to the private server.
    testing_support::ScopedEnv env(pulse.ClientEnv());
    const std::string tone = dir / "tone.wav";
    const std::string burst = dir / "burst.wav";
    // The 1000 Hz here must match the frequency ToneToPage passes to SpectrumBandOf, or the page
    // would watch the wrong band.
    testing_support::MakeSound(tone, 44100, 2, 15, "sine 1000 gain -3");
    testing_support::MakeSound(burst, 44100, 2, 0.4, "sine 1000 gain -3");
    CpuPerSecondOfAudio(pulse, tone);
    ToneToPage(pulse, burst);
    return 0;
}
