/*
 * Takes byte strings from callers without blocking on the socket and sends them in order from one
 * background thread. Send queues under m_lock and signals an eventfd; Run wakes in poll, writes
 * what the socket accepts and sleeps until there is room or news. The same thread reports a broken
 * socket and the end of the watched process through the callbacks. Stop must have joined the
 * thread before the eventfd is closed.
 */
#include "platform/ipc/pipe_sender.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

PipeSender::PipeSender(int socketFd, int processFd, size_t capacityBytes, Events events)
    : m_socket(socketFd), m_process(processFd), m_capacity(capacityBytes), m_events(std::move(events)) {
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) {
        // Nothing could wake a thread started now, not even Stop: the
        // sender takes nothing and says so, as for a peer that is gone.
        const int err = errno;
        // Send now returns Broken before it reaches Wake. The callback runs on the constructing
        // thread, before the constructor has returned.
        m_broken = true;
        if (m_events.onBroken) m_events.onBroken(err);
        return;
    }
    m_thread = std::thread([this] { Run(); });
}

PipeSender::~PipeSender() {
    Stop();
    if (m_wake >= 0) ::close(m_wake);
}

PipeSender::Result PipeSender::Send(std::string bytes) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stop) return Result::Stopped;
        if (m_broken) return Result::Broken;
        if (bytes.empty()) return Result::Queued;
        // An empty queue takes a message of any size, or one above the capacity could never go
        // out. With capacity 100 and 60 queued, 40 more fit and 41 are Full.
        if (m_queued > 0 && m_queued + bytes.size() > m_capacity) return Result::Full;
        m_queued += bytes.size();
        m_queue.push_back(std::move(bytes));
    }
    Wake();
    return Result::Queued;
}

void PipeSender::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Run leaves at its next check, so bytes still queued are not sent.
        m_stop = true;
    }
    Wake();
    // A callback may call Stop on the sender thread itself, which cannot join itself; Run then
    // returns after the callback does.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

size_t PipeSender::queuedBytes() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_queued;
}

void PipeSender::Wake() {
    const uint64_t one = 1;
    ssize_t n;
    do {
        n = ::write(m_wake, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
}

void PipeSender::Run() {
    bool processEnded = m_process < 0;
    for (;;) {
        // A Send after this snapshot is not lost: its wake is already counted in the eventfd, so
        // poll returns at once.
        bool pending;
        bool broken;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_stop) return;
            pending = !m_queue.empty();
            broken = m_broken;
        }
        // Hang-up and errors of the socket are always reported; readiness to
        // write is asked for only while something waits.
        pollfd fds[3] = {{m_wake, POLLIN, 0},
                         {broken ? -1 : m_socket, static_cast<short>(pending ? POLLOUT : 0), 0},
                         {processEnded ? -1 : m_process, POLLIN, 0}};
        // poll ignores entries set to -1; otherwise a socket that has hung up would end each poll
        // immediately.
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;  // cannot happen with valid descriptors
        }
        if (fds[0].revents) {
            uint64_t count;
            while (::read(m_wake, &count, sizeof count) < 0 && errno == EINTR) {
            }
        }
        if (!processEnded && fds[2].revents) {
            processEnded = true;
            // Called without m_lock, so the handler may use Send or Stop.
            if (m_events.onProcessEnded) m_events.onProcessEnded();
        }
        int failed = 0;
        if (!broken && (fds[1].revents & (POLLHUP | POLLERR))) {
            failed = EPIPE;
        } else if (!broken && (fds[1].revents & POLLOUT)) {
            // Write what the socket takes now, chunk after chunk, without
            // ever blocking; the next wake-up goes on where this one stopped.
            std::unique_lock<std::mutex> lock(m_lock);
            while (!m_queue.empty() && !m_stop) {
                const std::string& front = m_queue.front();
                const ssize_t n =
                    ::send(m_socket, front.data() + m_offset, front.size() - m_offset, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    // A full socket is no failure: the rest waits for the next POLLOUT.
                    if (errno != EAGAIN && errno != EWOULDBLOCK) failed = errno;
                    break;
                }
                // If 6 of 10 bytes go out, m_offset becomes 6 and the next send takes the last 4,
                // after which the string is dropped.
                m_offset += static_cast<size_t>(n);
                m_queued -= static_cast<size_t>(n);
                if (m_offset == front.size()) {
                    m_queue.pop_front();
                    m_offset = 0;
                }
            }
        }
        if (failed) {
            {
                std::lock_guard<std::mutex> lock(m_lock);
                // Marked and emptied under one lock, so no Send can queue in between. The thread
                // lives on to watch the process and wait for Stop.
                m_broken = true;
                m_queue.clear();
                m_queued = 0;
                m_offset = 0;
            }
            if (m_events.onBroken) m_events.onBroken(failed);
        }
    }
}

}  // namespace platform
