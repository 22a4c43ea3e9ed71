#include "platform/desktop/toolkit.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace platform {

namespace {
bool g_ready = false;
}

bool InitToolkit(int* argc, char*** argv) {
    if (!g_ready) g_ready = gtk_init_check(argc, argv);
    return g_ready;
}

bool ToolkitReady() {
    return g_ready;
}

ScalingSupport QueryScalingSupport() {
    ScalingSupport s;
    if (!g_ready) return s;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return s;
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) s.perMonitor = true;
#endif
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) s.system = true;
#endif
    return s;
}

void PreferDarkTheme() {
    if (!g_ready) return;
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    // Every set reloads and reapplies the theme (tens of milliseconds, with
    // a window up), even when the value stays: set it only when it changes.
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    if (!dark) g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

}  // namespace platform
