/*
 * Runs a GLib main loop until told to quit and turns Unix signals into ordinary callbacks.
 * MessageLoop::Run can hold a SignalWatch for its own duration, whose handler calls Quit with the
 * signal code. The watch attaches one GLib source per signal, each with a heap-allocated Source
 * pointing back at the watch; its destructor removes them, and must run under the same
 * thread-default context as the constructor.
 */
#include "platform/system/message_loop.h"

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>

#include "platform/util/glib_ptr.h"

namespace platform {

struct MessageLoop::State {
    GPtr<GMainLoop> loop{g_main_loop_new(nullptr, FALSE)};
    int code = 0;
};

MessageLoop::MessageLoop() : m_state(std::make_unique<State>()) {}

MessageLoop::~MessageLoop() = default;

int MessageLoop::Run(std::initializer_list<int> quitSignals, int signalCode) {
    std::unique_ptr<SignalWatch> watch;
    if (quitSignals.size() != 0)
        watch = std::make_unique<SignalWatch>(quitSignals, [this, signalCode](int) { Quit(signalCode); });
    g_main_loop_run(m_state->loop.get());
    return m_state->code;
}

void MessageLoop::Quit(int code) {
    m_state->code = code;
    g_main_loop_quit(m_state->loop.get());
}

bool MessageLoop::IsRunning() const {
    return g_main_loop_is_running(m_state->loop.get()) != FALSE;
}

struct SignalWatch::Source {
    SignalWatch* watch;
    int signal;

    static gboolean OnSignal(gpointer data) noexcept {
        auto* s = static_cast<Source*>(data);
        SignalWatch* w = s->watch;
        if (w->m_repeat == Repeat::EndAtOnce) {
            // When SIGTERM and SIGINT both arrive before either is dispatched, the first one calls
            // the handler and the other is dropped here.
            if (w->m_fired) return G_SOURCE_CONTINUE;
            w->m_fired = true;
            // From here on the next signal is not queued for this thread
            // (which may be busy ending the process) but ends it at once.
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            sigemptyset(&dfl.sa_mask);
            for (int sig : w->m_signals) sigaction(sig, &dfl, nullptr);
        }
        try {
            if (w->m_handler) w->m_handler(s->signal);
        } catch (...) {
        }
        return G_SOURCE_CONTINUE;
    }

    static void Free(gpointer data) noexcept { delete static_cast<Source*>(data); }
};

SignalWatch::SignalWatch(std::initializer_list<int> signals, std::function<void(int)> handler, Repeat repeat)
    : m_signals(signals), m_handler(std::move(handler)), m_repeat(repeat) {
    GMainContext* ctx = g_main_context_get_thread_default();
    for (int sig : m_signals) {
        GPtr<GSource> src(g_unix_signal_source_new(sig));
        // The Source now belongs to GLib, which calls Free when the GSource is destroyed. src
        // gives up only its own reference; the context keeps another.
        g_source_set_callback(src.get(), &Source::OnSignal, new Source{this, sig}, &Source::Free);
        m_sources.push_back(g_source_attach(src.get(), ctx ? ctx : g_main_context_default()));
    }
}

SignalWatch::~SignalWatch() {
    GMainContext* ctx = g_main_context_get_thread_default();
    if (!ctx) ctx = g_main_context_default();
    // Removing a signal's last source gives it its default action back.
    for (unsigned id : m_sources) {
        // Source ids are unique only within one context, hence the lookup in the one the
        // constructor used.
        if (GSource* src = g_main_context_find_source_by_id(ctx, id)) g_source_destroy(src);
    }
}

}  // namespace platform
