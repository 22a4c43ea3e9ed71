#pragma once
// AudioSpectrumCapture: the control process's capture of what the computer
// plays, reduced to 128 smoothed spectrum values about thirty times a second
// and posted to the main window as WM_APP_AUDIO (payload SpectrumFrame).
//
// The thread records the monitor source of the sound server's default sink
// (platform/system/pulse_capture.h) and follows a change of the default sink. When
// there is no sound server, or it goes away, the thread sends 128 zeros every
// 100 ms and tries to connect again every second, so a restarted server is
// picked up without a restart of the feed.
//
// Threads: Start and Stop may be called from any thread (the apply worker or
// the main thread); the capture thread only posts.
#include <chrono>

#include "feeds/feed_thread.h"
#include "platform/system/post.h"

class AudioSpectrumCapture {
public:
    struct Timing {
        std::chrono::milliseconds frameInterval{33};  // at most one frame per interval
        std::chrono::milliseconds idleWait{10};       // wait for audio before a decay check
        std::chrono::milliseconds silentPeriod{100};  // zero frames while capture cannot run
        std::chrono::milliseconds reconnect{1000};    // between connection attempts meanwhile
        std::chrono::milliseconds openTimeout{2000};  // for one connection attempt
        std::chrono::milliseconds stopWait{5000};     // how long Stop waits for the thread
    };
    AudioSpectrumCapture() : AudioSpectrumCapture(Timing{}) {}
    explicit AudioSpectrumCapture(Timing timing);

    // Sets the window that receives the frames; starts the thread unless it runs.
    void Start(platform::MailboxRef target);
    // Clears the target, stops the thread (waits up to stopWait). The stream
    // is closed once the thread has ended.
    void Stop();
    bool running() const { return m_thread.running(); }

private:
    static void Run(FeedLink& link, Timing timing);
    Timing m_timing;
    FeedThread m_thread;
};

// The process-wide capture.
void StartAudioSpectrum(platform::MailboxRef mainWindow);
void StopAudioSpectrum();
