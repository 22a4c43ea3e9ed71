// The one place that knows which desktop backend serves this process: each
// entry of the backend-neutral face (platform/desktop/) that the backends
// implement differently is handed here to the X11 or the Wayland backend.
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/desktop/desktop_session.h"
#include "platform/desktop/desktop_window.h"
#include "platform/desktop/foreground.h"
#include "platform/desktop/monitor.h"
#include "platform/desktop/monitor_events.h"
#include "platform/desktop/pointer_hook.h"
#include "platform/wayland/wayland_session.h"
#include "platform/x11/desktop_x11.h"
#include "platform/x11/foreground_x11.h"
#include "platform/x11/monitors_x11.h"
#include "platform/x11/pointer_hook_x11.h"

namespace platform {

namespace {
// 0: not known yet, 1: X11, 2: Wayland; fixed once GDK has a display.
std::atomic<int> g_backend{0};
}  // namespace

bool SessionIsWayland() {
    const int known = g_backend.load();
    if (known) return known == 2;
    if (GdkDisplay* d = gdk_display_get_default()) {
        bool isWayland = false;
#ifdef GDK_WINDOWING_WAYLAND
        isWayland = GDK_IS_WAYLAND_DISPLAY(d);
#endif
        g_backend.store(isWayland ? 2 : 1);
        return isWayland;
    }
    // No display yet: the rule GDK itself follows.
    const char* socket = std::getenv("WAYLAND_DISPLAY");
    const char* backend = std::getenv("GDK_BACKEND");
    if (!socket || !*socket) return false;
    return !backend || !*backend || std::strncmp(backend, "wayland", 7) == 0;
}

bool DesktopCanHoldWallpapers() {
    return !SessionIsWayland() || wayland::LayerShellAvailable();
}

bool ForegroundWindowKnown() {
    return !SessionIsWayland() || wayland::ToplevelListAvailable();
}

std::optional<std::vector<Monitor>> QueryMonitors() {
    return SessionIsWayland() ? wayland::QueryOutputs() : x11::QueryMonitors(nullptr);
}

std::unique_ptr<MonitorEvents> OpenMonitorEvents(std::function<void()> onEvent) {
    return SessionIsWayland() ? wayland::OpenMonitorEvents(std::move(onEvent))
                              : x11::OpenMonitorEvents(std::move(onEvent));
}

std::optional<ForegroundWindow> GetForegroundWindow() {
    return SessionIsWayland() ? wayland::ActiveToplevel() : x11::ActiveWindow();
}

Rect MonitorRectFor(const Rect& r) {
    return SessionIsWayland() ? wayland::OutputRectFor(r) : x11::MonitorRectFor(r);
}

DesktopFacts QueryDesktop(const Rect& monitor) {
    return SessionIsWayland() ? wayland::QueryDesktop(monitor) : x11::QueryDesktop(monitor);
}

std::unique_ptr<DesktopWindow> DesktopWindow::Create(const std::string& title, const Rect& rect, bool drawnInSoftware) {
    return SessionIsWayland() ? wayland::CreateDesktopWindow(title, rect, drawnInSoftware)
                              : x11::CreateDesktopWindow(title, rect);
}

std::unique_ptr<PointerHook> PointerHook::Open(const char* display) {
    // A named X display is watched whatever this session is.
    if (!display && SessionIsWayland()) return nullptr;
    return x11::OpenPointerHook(display);
}

}  // namespace platform
