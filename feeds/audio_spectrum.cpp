#include "feeds/audio_spectrum.h"

#include <cstdint>

#include "feeds/feed_messages.h"
#include "feeds/spectrum.h"
#include "platform/system/pulse_capture.h"

namespace {

// The tick count: milliseconds of the monotonic clock, wrapping at 32 bits;
// differences are taken unsigned.
uint32_t TickCount() {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void SendFrame(FeedLink& link, const SpectrumFrame& bands) {
    if (!link.HasTarget()) return;
    platform::Message msg{WM_APP_AUDIO, 0, 0, platform::Payload::Make(bands)};
    link.Post(msg);  // a failed post frees the copy with msg
}

}  // namespace

AudioSpectrumCapture::AudioSpectrumCapture(Timing timing)
    : m_timing(timing), m_thread([timing](FeedLink& link) { Run(link, timing); }) {}

void AudioSpectrumCapture::Start(platform::MailboxRef target) {
    m_thread.Start(std::move(target));
}

void AudioSpectrumCapture::Stop() {
    m_thread.Stop(m_timing.stopWait);
}

void AudioSpectrumCapture::Run(FeedLink& link, Timing timing) {
    platform::RaiseAudioThreadPriority();
    platform::PulseCapture capture;
    link.SetWaker([&capture] { capture.Wake(); });
    SpectrumAnalyzer analyzer;
    SampleLayout layout;
    const uint32_t frameMs = static_cast<uint32_t>(timing.frameInterval.count());
    uint32_t lastFrame = 0;
    const auto push = [&](const uint8_t* data, size_t frames, bool hole) {
        analyzer.PushPacket(data, frames, layout, hole);
    };
    const SpectrumFrame zeros{};

    while (!link.StopRequested()) {
        if (!capture.isOpen()) {
            // No capture: zeros every period, and a new connection attempt
            // now and then, until one succeeds or the feed is stopped.
            bool open = capture.Open(timing.openTimeout);
            auto sinceAttempt = std::chrono::milliseconds(0);
            while (!open) {
                if (link.WaitForStop(timing.silentPeriod)) break;
                SendFrame(link, zeros);
                sinceAttempt += timing.silentPeriod;
                if (sinceAttempt >= timing.reconnect) {
                    sinceAttempt = std::chrono::milliseconds(0);
                    open = capture.Open(timing.openTimeout);
                }
            }
            if (!open) break;
            const platform::CaptureFormat& f = capture.format();
            layout = {f.channels, f.bytesPerSample, f.blockAlign, f.isFloat};
            continue;
        }
        switch (capture.Read(timing.idleWait, push)) {
            case platform::PulseCapture::ReadResult::Data:
                if (static_cast<uint32_t>(TickCount() - lastFrame) >= frameMs) {
                    lastFrame = TickCount();
                    analyzer.MakeFrame();
                    SendFrame(link, analyzer.bands());
                }
                break;
            case platform::PulseCapture::ReadResult::Idle:
                // Nothing is playing: the bands fall away.
                if (static_cast<uint32_t>(TickCount() - lastFrame) >= frameMs) {
                    analyzer.Decay();
                    SendFrame(link, analyzer.bands());
                    lastFrame = TickCount();
                }
                break;
            case platform::PulseCapture::ReadResult::Changed:
                capture.Close();  // reopened on the new default sink next pass
                break;
            case platform::PulseCapture::ReadResult::Failed:
                break;  // closed: the next pass falls back to zeros and reconnects
        }
    }
    link.SetWaker({});
}

namespace {

AudioSpectrumCapture& ProcessCapture() {
    static AudioSpectrumCapture capture;
    return capture;
}

}  // namespace

void StartAudioSpectrum(platform::MailboxRef mainWindow) {
    ProcessCapture().Start(std::move(mainWindow));
}

void StopAudioSpectrum() {
    ProcessCapture().Stop();
}
