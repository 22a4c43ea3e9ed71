/*
 * Runs a feed's body on a detached thread, tied to its controller by a shared link. The link's
 * lock guards the target, flags and waker, so a post and a stop cannot overlap. Stop drops the
 * controller's lock before it waits.
 */
#include "feeds/feed_thread.h"

#include <system_error>
#include <thread>
#include <utility>

bool FeedLink::Post(platform::Message& msg) {
    std::lock_guard lk(m_lock);
    if (m_stop || !m_target) return false;
    return m_target.Post(msg);
}

bool FeedLink::HasTarget() {
    std::lock_guard lk(m_lock);
    return !m_stop && static_cast<bool>(m_target);
}

bool FeedLink::StopRequested() {
    std::lock_guard lk(m_lock);
    return m_stop;
}

bool FeedLink::WaitForStop(std::chrono::milliseconds timeout) {
    std::unique_lock lk(m_lock);
    return m_changed.wait_for(lk, timeout, [this] { return m_stop; });
}

void FeedLink::SetWaker(std::function<void()> waker) {
    std::lock_guard lk(m_lock);
    // The hook runs under this non-recursive lock, so it must not call back into the link.
    m_waker = std::move(waker);
    // A stop that came before the hook was set must still wake what it guards.
    if (m_stop && m_waker) m_waker();
}

FeedThread::~FeedThread() {
    Stop(std::chrono::milliseconds(5000));
}

bool FeedThread::Start(platform::MailboxRef target) {
    std::lock_guard lk(m_lock);
    if (m_link) {
        std::lock_guard tl(m_link->m_lock);
        m_link->m_target = std::move(target);
        return true;
    }
    auto link = std::make_shared<FeedLink>();
    link->m_target = std::move(target);
    try {
        // The thread owns copies of the body and the link, so both outlive a FeedThread that
        // stopped waiting.
        std::thread([body = m_body, link] {
            try {
                body(*link);
            } catch (...) {
                // A feed that fails ends quietly; nothing crosses the thread.
            }
            std::lock_guard done(link->m_lock);
            link->m_done = true;
            link->m_changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    m_link = std::move(link);
    return true;
}

void FeedThread::Stop(std::chrono::milliseconds wait) {
    std::shared_ptr<FeedLink> link;
    {
        std::lock_guard lk(m_lock);
        // Detached first, so a second Stop returns at once and a Start during the wait makes a
        // fresh link.
        link.swap(m_link);
    }
    if (!link) return;
    std::unique_lock lk(link->m_lock);
    link->m_target = {};
    link->m_stop = true;
    if (link->m_waker) link->m_waker();
    link->m_changed.notify_all();
    // The wait releases the link's lock, which the thread needs to set m_done.
    link->m_changed.wait_for(lk, wait, [&] { return link->m_done; });
}

bool FeedThread::running() const {
    std::lock_guard lk(m_lock);
    return static_cast<bool>(m_link);
}
