#include "platform/desktop/monitor_watch.h"

#include <glib-unix.h>
#include <glib.h>
#include <wayland-client.h>

#include "platform/wayland/wayland_outputs.h"
#include "platform/wayland/wayland_session.h"
// Xlib last: its macros would clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace platform {

struct MonitorWatch::Impl {
    std::function<void()> onChanged;
    guint settle = 0;  // the pending settle timeout, 0 when none
    guint watch = 0;   // the connection's fd source
    // X11
    Display* x = nullptr;
    int rrEventBase = 0;
    // Wayland
    wl_display* wl = nullptr;
    wl_registry* registry = nullptr;
    std::unique_ptr<wayland::OutputSet> outputs;
    bool ready = false;  // the first facts have arrived: later ones are changes

    ~Impl() { Close(); }

    void Close() {
        if (settle) g_source_remove(settle);
        settle = 0;
        if (watch) g_source_remove(watch);
        watch = 0;
        if (x) XCloseDisplay(x);
        x = nullptr;
        outputs.reset();  // its objects go before the connection
        if (registry) wl_registry_destroy(registry);
        registry = nullptr;
        if (wl) wl_display_disconnect(wl);
        wl = nullptr;
        ready = false;
    }

    // One event of a change: (re)arms the settle timeout.
    void Poke() {
        if (!ready) return;
        if (settle) g_source_remove(settle);
        settle = g_timeout_add(static_cast<guint>(kSettle.count()), &Impl::OnSettled, this);
    }

    static gboolean OnSettled(gpointer data) noexcept {
        auto* self = static_cast<Impl*>(data);
        self->settle = 0;
        try {
            if (self->onChanged) self->onChanged();
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
    }

    bool StartX11() {
        x = XOpenDisplay(nullptr);
        if (!x) return false;
        int errorBase = 0;
        if (!XRRQueryExtension(x, &rrEventBase, &errorBase)) {
            Close();
            return false;
        }
        XRRSelectInput(x, DefaultRootWindow(x),
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        // A monitor set or removed by a client (xrandr --setmonitor and
        // --delmonitor) is announced by a ConfigureNotify of the root alone.
        XSelectInput(x, DefaultRootWindow(x), StructureNotifyMask);
        XFlush(x);
        watch = g_unix_fd_add(ConnectionNumber(x), static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP),
                              &Impl::OnX11Readable, this);
        ready = true;
        return true;
    }

    static gboolean OnX11Readable(gint, GIOCondition condition, gpointer data) noexcept {
        auto* self = static_cast<Impl*>(data);
        if (condition & (G_IO_ERR | G_IO_HUP)) {
            self->watch = 0;
            return G_SOURCE_REMOVE;
        }
        bool changed = false;
        while (XPending(self->x) > 0) {
            XEvent ev;
            XNextEvent(self->x, &ev);
            const int type = ev.type - self->rrEventBase;
            if (type == RRScreenChangeNotify || type == RRNotify) {
                XRRUpdateConfiguration(&ev);
                changed = true;
            } else if (ev.type == ConfigureNotify && ev.xconfigure.window == DefaultRootWindow(self->x)) {
                XRRUpdateConfiguration(&ev);
                changed = true;
            }
        }
        if (changed) self->Poke();
        return G_SOURCE_CONTINUE;
    }

    bool StartWayland() {
        wl = wl_display_connect(nullptr);
        if (!wl) return false;
        outputs = std::make_unique<wayland::OutputSet>();
        outputs->onChange = [this] { Poke(); };
        registry = wl_display_get_registry(wl);
        wl_registry_add_listener(registry, &kRegistry, this);
        // Globals, the outputs' facts, then their logical rectangles: what
        // is there now is the start, not a change.
        bool ok = wl_display_roundtrip(wl) >= 0 && wl_display_roundtrip(wl) >= 0;
        outputs->BindLogical();
        ok = ok && wl_display_roundtrip(wl) >= 0;
        if (!ok) {
            Close();
            return false;
        }
        watch = g_unix_fd_add(wl_display_get_fd(wl), static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP),
                              &Impl::OnWaylandReadable, this);
        ready = true;
        return true;
    }

    static gboolean OnWaylandReadable(gint, GIOCondition condition, gpointer data) noexcept {
        auto* self = static_cast<Impl*>(data);
        if ((condition & (G_IO_ERR | G_IO_HUP)) || wl_display_dispatch(self->wl) < 0) {
            self->watch = 0;
            return G_SOURCE_REMOVE;
        }
        // A new output is asked for its logical rectangle at once.
        self->outputs->BindLogical();
        wl_display_flush(self->wl);
        return G_SOURCE_CONTINUE;
    }

    static void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                         uint32_t version) noexcept {
        static_cast<Impl*>(data)->outputs->OnGlobal(registry, name, interface, version);
    }
    static void OnGlobalRemove(void* data, wl_registry*, uint32_t name) noexcept {
        static_cast<Impl*>(data)->outputs->OnGlobalRemove(name);
    }
    static constexpr wl_registry_listener kRegistry = {&Impl::OnGlobal, &Impl::OnGlobalRemove};
};

MonitorWatch::MonitorWatch() : m_impl(std::make_unique<Impl>()) {}
MonitorWatch::~MonitorWatch() = default;

bool MonitorWatch::Start(std::function<void()> onChanged) {
    Stop();
    m_impl->onChanged = std::move(onChanged);
    return wayland::SessionIsWayland() ? m_impl->StartWayland() : m_impl->StartX11();
}

void MonitorWatch::Stop() {
    m_impl->Close();
}

bool MonitorWatch::Running() const {
    return m_impl->watch != 0;
}

}  // namespace platform
