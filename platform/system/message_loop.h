#pragma once
// The thread's message loop and the termination signals it answers.
//
//   MessageLoop  - one run of the calling thread's main context (the GLib
//                  context that the toolkit, the thread's mailboxes and its
//                  timers use) until Quit.
//   SignalWatch  - turns termination signals (SIGTERM, SIGINT, SIGHUP, ...)
//                  into calls on the watching thread's main context, so that
//                  a signal ends the process along the same path as any
//                  other request to end it, with the full freedom of that
//                  thread (no async-signal-safety rules in the handler).
//
// Both belong to the thread that made them and are used on it only; a
// signal's handler runs there while that thread runs a main loop.
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

namespace platform {

class SignalWatch {
public:
    enum class Repeat {
        // Every arrival of a watched signal calls the handler.
        CallAgain,
        // The first arrival calls the handler; from then on the watched
        // signals have their default action again, so a second one ends
        // the process at once even when the thread is busy ending it.
        EndAtOnce,
    };
    // Starts watching `signals` (their default actions are replaced while
    // the watch lives); `handler` gets the signal number.
    SignalWatch(std::initializer_list<int> signals, std::function<void(int)> handler,
                Repeat repeat = Repeat::CallAgain);
    // Stops watching: the signals get their default action back.
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    struct Source;  // one per signal (implementation detail)

private:
    std::vector<unsigned> m_sources;
    std::vector<int> m_signals;
    std::function<void(int)> m_handler;
    Repeat m_repeat;
    bool m_fired = false;
};

class MessageLoop {
public:
    MessageLoop();
    ~MessageLoop();
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    // Runs the thread's main context until Quit; returns the code given to
    // Quit (0 when none was given). Each of `quitSignals` that arrives
    // during this run quits it with `signalCode`: a polite end, so the code
    // after Run unwinds as usual. The signals are watched for this run only.
    int Run(std::initializer_list<int> quitSignals = {}, int signalCode = 0);
    // Ends the current Run with `code`. Without a Run in progress only the
    // code is kept: a later Run still runs until its own Quit.
    void Quit(int code = 0);
    bool IsRunning() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace platform
