#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <gtk-layer-shell/gtk-layer-shell.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/desktop/desktop_session.h"
#include "platform/wayland/wayland_session.h"

namespace platform {

namespace wayland {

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

bool LayerShellAvailable() {
    return SessionIsWayland() && gdk_display_get_default() && gtk_layer_is_supported();
}

}  // namespace wayland

bool DesktopCanHoldWallpapers() {
    return !wayland::SessionIsWayland() || wayland::LayerShellAvailable();
}

bool ForegroundWindowKnown() {
    return !wayland::SessionIsWayland() || wayland::ToplevelListAvailable();
}

}  // namespace platform
