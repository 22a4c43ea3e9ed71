#pragma once
// FeedThread: one background thread of a live feed that can be started and
// stopped from any thread, with a target window that receives its posts.
//
// Start sets the target; it starts the thread only when none runs (a call
// while it runs only changes the target). Stop clears the target, signals the
// thread and waits a bounded time for it to end. The thread's shared state
// (stop signal, target, lock) belongs to the thread and to the controller
// together, so a thread that overruns its stop still sees its stop signal and
// can no longer post anything: the target was cleared under the same lock
// that every post takes.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/system/post.h"

class FeedLink {
public:
    // Posts `msg` to the target while holding the lock that Stop clears the
    // target under, so nothing is posted once Stop has begun. True when
    // posted; otherwise the message (and its payload) stays with the caller.
    bool Post(platform::Message& msg);
    // True once a target is set (a post would reach somebody).
    bool HasTarget();

    bool StopRequested();
    // Waits up to `timeout` for the stop request; true when it came.
    bool WaitForStop(std::chrono::milliseconds timeout);
    // A hook that wakes the thread from a wait of its own (a D-Bus or audio
    // loop). Called once by the stop request, under the link's lock; the
    // thread clears it before the thing it wakes goes away.
    void SetWaker(std::function<void()> waker);

private:
    friend class FeedThread;
    std::mutex m_lock;
    std::condition_variable m_changed;
    platform::MailboxRef m_target;
    bool m_stop = false;
    bool m_done = false;
    std::function<void()> m_waker;
};

class FeedThread {
public:
    using Body = std::function<void(FeedLink&)>;
    explicit FeedThread(Body body) : m_body(std::move(body)) {}
    // Stops the thread (as Stop) if it still runs.
    ~FeedThread();
    FeedThread(const FeedThread&) = delete;
    FeedThread& operator=(const FeedThread&) = delete;

    // Any thread. Sets the target; starts the thread when none runs. False
    // when the thread could not be created (then no thread runs).
    bool Start(platform::MailboxRef target);
    // Any thread. Clears the target, signals the thread and waits up to
    // `wait` for it to end; a thread that takes longer is left to end on its
    // own. Nothing happens when no thread runs.
    void Stop(std::chrono::milliseconds wait);
    bool running() const;

private:
    Body m_body;
    mutable std::mutex m_lock;
    std::shared_ptr<FeedLink> m_link;  // null when no thread runs
};
