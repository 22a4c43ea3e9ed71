/*
 * Turns monitor changes on the X server into calls of one callback, made from the GLib main loop.
 * OpenMonitorEvents builds the object and starts it; Start opens the connection, selects the
 * events and watches the socket; OnReadable empties the queue and reports a burst once. The
 * socket's source holds a bare pointer to the object, so the destructor removes the source before
 * it closes the connection.
 */
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <glib-unix.h>
#include <glib.h>

#include "platform/x11/monitors_x11.h"

namespace platform::x11 {

namespace {

// RandR's screen-change and RRNotify events on a display connection of our
// own, and the root window's ConfigureNotify, which is all that announces a
// monitor set or removed by a client (xrandr --setmonitor, --delmonitor).
class RandrEvents final : public MonitorEvents {
public:
    explicit RandrEvents(std::function<void()> onEvent) : m_onEvent(std::move(onEvent)) {}
    ~RandrEvents() override {
        if (m_watch) g_source_remove(m_watch);
        if (m_x) XCloseDisplay(m_x);
    }
    RandrEvents(const RandrEvents&) = delete;
    RandrEvents& operator=(const RandrEvents&) = delete;

    // On false the object may be half set up; the destructor copes with that, since it checks the
    // source and the connection separately.
    bool Start() {
        m_x = XOpenDisplay(nullptr);
        if (!m_x) return false;
        int errorBase = 0;
        if (!XRRQueryExtension(m_x, &m_rrEventBase, &errorBase)) return false;
        XRRSelectInput(m_x, DefaultRootWindow(m_x),
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        XSelectInput(m_x, DefaultRootWindow(m_x), StructureNotifyMask);
        // The selections still sit in Xlib's output buffer, and nothing else sends them before the
        // loop waits on the socket.
        XFlush(m_x);
        m_watch = g_unix_fd_add(ConnectionNumber(m_x), static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP),
                                &RandrEvents::OnReadable, this);
        return true;
    }

    bool Running() const override { return m_watch != 0; }

private:
    static gboolean OnReadable(gint, GIOCondition condition, gpointer data) noexcept {
        auto* self = static_cast<RandrEvents*>(data);
        if (condition & (G_IO_ERR | G_IO_HUP)) {
            // Returning G_SOURCE_REMOVE destroys the source, so the id is cleared to keep the
            // destructor from removing it again. Running() then reports false.
            self->m_watch = 0;
            return G_SOURCE_REMOVE;
        }
        bool changed = false;
        // Everything queued must be read now: events Xlib has already taken off the socket would
        // not make it readable again.
        while (XPending(self->m_x) > 0) {
            XEvent ev;
            XNextEvent(self->m_x, &ev);
            const int type = ev.type - self->m_rrEventBase;
            if (type == RRScreenChangeNotify || type == RRNotify) {
                // Brings Xlib's cached screen size up to date before the callback runs.
                XRRUpdateConfiguration(&ev);
                changed = true;
            } else if (ev.type == ConfigureNotify && ev.xconfigure.window == DefaultRootWindow(self->m_x)) {
                XRRUpdateConfiguration(&ev);
                changed = true;
            }
        }
        if (changed) {
            // GLib calls this function from C, and it is noexcept, so an exception from the
            // callback must end here.
            try {
                self->m_onEvent();
            } catch (...) {
            }
        }
        return G_SOURCE_CONTINUE;
    }

    std::function<void()> m_onEvent;
    Display* m_x = nullptr;
    int m_rrEventBase = 0;
    guint m_watch = 0;  // the connection's fd source
};

}  // namespace

std::unique_ptr<MonitorEvents> OpenMonitorEvents(std::function<void()> onEvent) {
    auto events = std::make_unique<RandrEvents>(std::move(onEvent));
    if (!events->Start()) return nullptr;
    return events;
}

}  // namespace platform::x11
