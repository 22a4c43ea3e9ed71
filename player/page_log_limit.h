#pragma once
// PageLogLimit: how many messages of a page's script reach the log.
//
// A page reports its errors and console errors to the player, which logs
// each one. A page that reports in a loop, or once per frame, must not grow
// the log without bound: in every second at most kPerSecond messages are
// logged and the rest only counted; the count is logged once that second is
// over ("… N lines dropped"), by the next message or by a timer.
//
// Plain C++ with the time passed in; the player's main thread owns it.
#include <chrono>
#include <cstdint>

class PageLogLimit {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kPerSecond = 20;
    static constexpr std::chrono::milliseconds kWindow{1000};

    struct Decision {
        bool log = false;            // log this message
        uint64_t droppedBefore = 0;  // messages of the second that ended, to report first (0: none)
    };
    // One message arriving at `now`.
    Decision Offer(Clock::time_point now);
    // The messages dropped in a second that is over by `now` (reported by a
    // timer when the page has gone quiet); 0 when there are none or the
    // second still runs. What it returns is not reported again.
    uint64_t TakeDropped(Clock::time_point now);
    // Messages held back before they reached the player (by the page's own
    // channel) count as dropped in the running second.
    void AddDropped(uint64_t count) { m_dropped += count; }
    // True while messages of the running second are being dropped.
    bool dropping() const { return m_dropped > 0; }

private:
    Clock::time_point m_windowStart{};
    bool m_started = false;
    int m_logged = 0;
    uint64_t m_dropped = 0;
};
