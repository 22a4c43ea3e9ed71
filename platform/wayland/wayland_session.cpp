/*
 * Tells whether layer-shell surfaces can be used; without a default display or GDK's Wayland
 * support the answer is false.
 */
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <gtk-layer-shell/gtk-layer-shell.h>

#include "platform/wayland/wayland_session.h"

namespace platform::wayland {

bool LayerShellAvailable() {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return false;
#ifdef GDK_WINDOWING_WAYLAND
    return GDK_IS_WAYLAND_DISPLAY(d) && gtk_layer_is_supported();
#else
    return false;
#endif
}

}  // namespace platform::wayland
