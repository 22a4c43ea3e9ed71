#include "platform/system/post.h"

#include <glib.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

struct MailboxRef::State {
    std::mutex lock;
    bool open = true;
    bool scheduled = false;  // a dispatch source is attached and not yet run
    std::deque<Message> queue;
    GMainContext* context = nullptr;
    Mailbox::Handler handler;
    // Held by the dispatch source while it is attached, so that a closed
    // mailbox's state outlives its last pending source.
};

namespace {

using StatePtr = std::shared_ptr<MailboxRef::State>;

// The dispatch source's holder goes from the posting thread to the loop's
// thread through GLib's own locks, which a ThreadSanitizer build cannot see:
// the hand-over is announced to it, so it does not take the loop's first
// read of the holder for a race.
void HandOver([[maybe_unused]] void* holder) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(holder);
#endif
}

void TakeOver([[maybe_unused]] void* holder) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(holder);
#endif
}

gboolean Dispatch(gpointer data) noexcept {
    auto* holder = static_cast<StatePtr*>(data);
    TakeOver(holder);
    StatePtr state = *holder;
    for (;;) {
        Message msg;
        Mailbox::Handler handler;
        {
            std::lock_guard<std::mutex> guard(state->lock);
            if (!state->open || state->queue.empty()) {
                state->scheduled = false;
                return G_SOURCE_REMOVE;
            }
            msg = std::move(state->queue.front());
            state->queue.pop_front();
            handler = state->handler;
        }
        try {
            if (handler) handler(msg);
        } catch (...) {
            // A handler must not throw across the main loop; the message is dropped.
        }
    }
}

void FreeHolder(gpointer data) noexcept {
    delete static_cast<StatePtr*>(data);
}

}  // namespace

bool MailboxRef::Post(Message& msg) const {
    if (!m_state) return false;
    std::lock_guard<std::mutex> guard(m_state->lock);
    if (!m_state->open) return false;
    m_state->queue.push_back(std::move(msg));
    msg = Message{};
    if (!m_state->scheduled) {
        m_state->scheduled = true;
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        auto* holder = new StatePtr(m_state);
        HandOver(holder);
        g_source_set_callback(source, Dispatch, holder, FreeHolder);
        g_source_attach(source, m_state->context);
        g_source_unref(source);
    }
    return true;
}

Mailbox::Mailbox(Handler handler, GMainContext* context) : m_state(std::make_shared<MailboxRef::State>()) {
    if (!context) context = g_main_context_get_thread_default();
    if (!context) context = g_main_context_default();
    m_state->context = g_main_context_ref(context);
    m_state->handler = std::move(handler);
}

Mailbox::~Mailbox() {
    Close();
    g_main_context_unref(m_state->context);
}

void Mailbox::Close() {
    std::deque<Message> dropped;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->open = false;
        m_state->handler = nullptr;
        dropped.swap(m_state->queue);
    }
    // Payloads of undelivered messages are freed here, outside the lock.
}

}  // namespace platform
