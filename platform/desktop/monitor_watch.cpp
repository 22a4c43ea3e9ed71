/*
 * Turns bursts of monitor events into single callbacks: each event restarts one GLib timeout, and
 * the callback runs when that timeout expires undisturbed.
 */
#include "platform/desktop/monitor_watch.h"

#include <glib.h>

#include "platform/desktop/monitor_events.h"

namespace platform {

struct MonitorWatch::Impl {
    std::function<void()> onChanged;
    guint settle = 0;  // the pending settle timeout, 0 when none
    std::unique_ptr<MonitorEvents> events;

    ~Impl() { Close(); }

    void Close() {
        if (settle) g_source_remove(settle);
        settle = 0;
        events.reset();
    }

    // One event of a change: (re)arms the settle timeout.
    void Poke() {
        // Events at 0, 100 and 300 ms leave only the last timeout, which fires at about 700 ms.
        if (settle) g_source_remove(settle);
        settle = g_timeout_add(static_cast<guint>(kSettle.count()), &Impl::OnSettled, this);
    }

    static gboolean OnSettled(gpointer data) noexcept {
        auto* self = static_cast<Impl*>(data);
        // Cleared before the callback, because the source ends with this return and a later Poke
        // or Close must not remove a stale id.
        self->settle = 0;
        try {
            if (self->onChanged) self->onChanged();
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
    }
};

MonitorWatch::MonitorWatch() : m_impl(std::make_unique<Impl>()) {}
MonitorWatch::~MonitorWatch() = default;

bool MonitorWatch::Start(std::function<void()> onChanged) {
    Stop();
    m_impl->onChanged = std::move(onChanged);
    // The lambda can hold a bare pointer, since Impl owns the events object.
    Impl* impl = m_impl.get();
    m_impl->events = OpenMonitorEvents([impl] { impl->Poke(); });
    return m_impl->events != nullptr;
}

void MonitorWatch::Stop() {
    m_impl->Close();
}

bool MonitorWatch::Running() const {
    return m_impl->events && m_impl->events->Running();
}

}  // namespace platform
