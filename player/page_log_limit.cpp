/*
 * Rations messages in windows that each open with a message rather than on a fixed grid; whichever
 * of Offer and TakeDropped first sees the window over takes the count and zeroes it.
 */
#include "player/page_log_limit.h"

PageLogLimit::Decision PageLogLimit::Offer(Clock::time_point now) {
    Decision d;
    if (!m_started || now - m_windowStart >= kWindow) {
        d.droppedBefore = m_dropped;
        m_started = true;
        m_windowStart = now;
        m_logged = 0;
        m_dropped = 0;
    }
    if (m_logged < kPerSecond) {
        ++m_logged;
        d.log = true;
    } else {
        ++m_dropped;
    }
    return d;
}

uint64_t PageLogLimit::TakeDropped(Clock::time_point now) {
    if (m_started && now - m_windowStart < kWindow) return 0;
    const uint64_t dropped = m_dropped;
    m_dropped = 0;
    return dropped;
}
