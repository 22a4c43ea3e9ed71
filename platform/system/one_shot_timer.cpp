/*
 * Wraps a GLib timeout source whose id doubles as the pending flag: Start attaches it, and either
 * Cancel or OnFire clears it.
 */
#include "platform/system/one_shot_timer.h"

#include <glib.h>

#include "platform/util/glib_ptr.h"

namespace platform {

OneShotTimer::~OneShotTimer() {
    Cancel();
}

void OneShotTimer::Start(int delayMs, std::function<void()> fn) {
    Cancel();
    m_fn = std::move(fn);
    GPtr<GSource> src(g_timeout_source_new(static_cast<guint>(delayMs < 0 ? 0 : delayMs)));
    g_source_set_callback(src.get(), reinterpret_cast<GSourceFunc>(&OneShotTimer::OnFire), this, nullptr);
    GMainContext* ctx = g_main_context_get_thread_default();
    m_source = g_source_attach(src.get(), ctx ? ctx : g_main_context_default());
}

void OneShotTimer::Cancel() {
    if (!m_source) return;
    GMainContext* ctx = g_main_context_get_thread_default();
    // Source ids belong to one context, so the lookup must use the same thread-default context
    // that Start attached to.
    if (GSource* src = g_main_context_find_source_by_id(ctx ? ctx : g_main_context_default(), m_source))
        g_source_destroy(src);
    m_source = 0;
    m_fn = nullptr;
}

int OneShotTimer::OnFire(void* self) noexcept {
    auto* t = static_cast<OneShotTimer*>(self);
    // Cleared before the function runs, so a Start or destructor inside it finds nothing to
    // cancel.
    t->m_source = 0;
    // The function may start the timer again or destroy its owner: it runs
    // from a copy taken off the timer.
    std::function<void()> fn = std::move(t->m_fn);
    t->m_fn = nullptr;
    try {
        if (fn) fn();
    } catch (...) {
    }
    // The timer may be gone by now, so it isn't touched; a restart has its own source, which this
    // removal leaves alone.
    return G_SOURCE_REMOVE;
}

}  // namespace platform
