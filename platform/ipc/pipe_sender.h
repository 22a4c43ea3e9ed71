#pragma once
// PipeSender: writes queued byte chunks to one connected pipe from a thread
// of its own, so that whoever sends never waits for the peer to read.
//
// Chunks go out whole and in the order they were queued, whichever threads
// queue them. The queue is bounded: a chunk that would take the bytes waiting
// beyond the capacity is refused (a peer that has stopped reading stays
// full), except when nothing waits, so one large chunk always goes.
//
// The thread also watches the peer: its end of the pipe closing, a write
// failing, and (given a process descriptor) the peer's process ending are
// each reported once, on the sender's thread. A sender that cannot get its
// wake-up descriptor starts no thread and reports itself broken at once, in
// its constructor.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class PipeSender {
public:
    struct Events {
        // The peer can no longer be reached: it closed its end (err EPIPE) or
        // a write failed with `err`. Queued bytes are dropped from then on.
        std::function<void(int err)> onBroken;
        // The process behind `processFd` has ended.
        std::function<void()> onProcessEnded;
    };
    enum class Result {
        Queued,
        Full,     // refused: the peer has not taken what waits already
        Broken,   // refused: the peer is gone
        Stopped,  // refused: Stop has run
    };

    // `socketFd` stays the caller's and must stay open until Stop has
    // returned. `processFd` (-1: none) becomes readable when the peer's
    // process ends (a process descriptor). Callbacks must not call Stop.
    PipeSender(int socketFd, int processFd, size_t capacityBytes, Events events);
    ~PipeSender();  // Stop()
    PipeSender(const PipeSender&) = delete;
    PipeSender& operator=(const PipeSender&) = delete;

    // Queues one chunk; never waits for the peer. Safe from any thread.
    Result Send(std::string bytes);
    // Ends the thread; what has not been written yet is dropped. Safe twice.
    void Stop();
    // Bytes queued and not yet written.
    size_t queuedBytes() const;

private:
    void Run();
    void Wake();

    const int m_socket;
    const int m_process;
    const size_t m_capacity;
    Events m_events;
    int m_wake = -1;  // eventfd that Send and Stop signal

    mutable std::mutex m_lock;
    std::deque<std::string> m_queue;
    size_t m_offset = 0;  // bytes of the front chunk already written
    size_t m_queued = 0;
    bool m_broken = false;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace platform
