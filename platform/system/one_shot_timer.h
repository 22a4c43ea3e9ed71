#pragma once
// A timer that runs a function once, after a delay, on the main context of
// the thread that started it. Starting it again replaces the pending run;
// destroying it cancels the run. Used on that one thread only.
#include <functional>

namespace platform {

class OneShotTimer {
public:
    OneShotTimer() = default;
    ~OneShotTimer();
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    // Runs `fn` once after `delayMs` (0: at the next turn of the loop),
    // unless cancelled first.
    void Start(int delayMs, std::function<void()> fn);
    void Cancel();
    bool Pending() const { return m_source != 0; }

private:
    static int OnFire(void* self) noexcept;
    unsigned m_source = 0;
    std::function<void()> m_fn;
};

}  // namespace platform
