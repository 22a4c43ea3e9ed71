#pragma once
// How often something that keeps failing is started again: at most
// kMaxRestarts restarts within any kWindow; past that the caller gives up
// and tells the user. Used for a wallpaper page whose web process ended and
// for a player process that died. Not thread-safe: one owner thread.
#include <chrono>
#include <deque>

class RestartBudget {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kMaxRestarts = 3;
    static constexpr std::chrono::minutes kWindow{5};

    // True (and counted) when one more restart at `now` stays within the
    // budget; false when kMaxRestarts restarts lie within kWindow before it.
    bool TryRestart(Clock::time_point now);
    // Restarts counted within kWindow before `now`.
    int RecentRestarts(Clock::time_point now);
    void Reset() { m_restarts.clear(); }

private:
    void Forget(Clock::time_point now);
    std::deque<Clock::time_point> m_restarts;
};
