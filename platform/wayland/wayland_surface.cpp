#include <gtk-layer-shell/gtk-layer-shell.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

#include "platform/wayland/wayland_session.h"

namespace platform::wayland {

namespace {

// The output holding most of `rect`, from a fresh look at the compositor's
// outputs; the primary one when `rect` lies on none.
bool PickOutput(const Rect& rect, std::string& name, Rect& outputRect) {
    const auto outputs = QueryOutputs();
    if (!outputs || outputs->empty()) return false;
    const Monitor* best = nullptr;
    int64_t bestArea = 0;
    for (const auto& m : *outputs) {
        const int64_t a = Overlap(rect, m.rect);
        if (a > bestArea) {
            bestArea = a;
            best = &m;
        }
    }
    if (!best) {
        for (const auto& m : *outputs)
            if (m.primary) best = &m;
    }
    if (!best) best = &outputs->front();
    name = best->name;
    outputRect = best->rect;
    return true;
}

// GDK's monitor for the output at `outputRect` (GDK takes its geometry from
// the same logical layout).
GdkMonitor* GdkMonitorAt(const Rect& outputRect) {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return nullptr;
    GdkMonitor* best = nullptr;
    int64_t bestArea = 0;
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
        GdkMonitor* m = gdk_display_get_monitor(d, i);
        GdkRectangle g{};
        gdk_monitor_get_geometry(m, &g);
        const int64_t a = Overlap(outputRect, Rect{g.x, g.y, g.x + g.width, g.y + g.height});
        if (a > bestArea) {
            bestArea = a;
            best = m;
        }
    }
    return best;
}

std::vector<Surface*> g_surfaces;  // the live surfaces of this process (main thread)

Surface* SurfaceOf(GdkWindow* window) {
    if (!window) return nullptr;
    GdkWindow* top = gdk_window_get_toplevel(window);
    for (Surface* s : g_surfaces)
        if (s->window && gtk_widget_get_window(s->window) == top) return s;
    return nullptr;
}

// Pointer events of a surface, in layout coordinates, go to its handler and
// stop there: the web view inside sees none of them, so the page gets the
// pointer only through the same scripts as forwarded commands, never twice.
// Every other event goes on to GTK as usual.
void OnGdkEvent(GdkEvent* event, gpointer) noexcept {
    Surface* s = SurfaceOf(event->any.window);
    if (!s) {
        gtk_main_do_event(event);
        return;
    }
    PointerEvent pe;
    switch (event->type) {
        case GDK_MOTION_NOTIFY:
        case GDK_ENTER_NOTIFY:  // arriving over the surface is a move to that point
            pe.kind = PointerEvent::Kind::Move;
            break;
        case GDK_BUTTON_PRESS:
        case GDK_BUTTON_RELEASE:
            pe.button = static_cast<int>(event->button.button);
            if (pe.button == 1)
                pe.kind = event->type == GDK_BUTTON_PRESS ? PointerEvent::Kind::LeftDown : PointerEvent::Kind::LeftUp;
            else
                pe.kind = PointerEvent::Kind::OtherButton;
            break;
        case GDK_LEAVE_NOTIFY:
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
        case GDK_SCROLL:
        case GDK_TOUCH_BEGIN:
        case GDK_TOUCH_UPDATE:
        case GDK_TOUCH_END:
        case GDK_TOUCH_CANCEL:
            return;  // nothing of these reaches the page
        default:
            gtk_main_do_event(event);
            return;
    }
    // The toplevel's own coordinates: the surface covers its output from the
    // output's origin.
    double rx = 0, ry = 0;
    gdk_event_get_root_coords(event, &rx, &ry);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(s->window), &ox, &oy);
    pe.x = s->outputRect.left + static_cast<int>(rx) - ox;
    pe.y = s->outputRect.top + static_cast<int>(ry) - oy;
    if (s->takesInput && s->onPointer) {
        try {
            s->onPointer(pe);
        } catch (...) {
        }
    }
}

void ApplyInputRegion(GtkWidget* window, bool takesInput) {
    if (takesInput) {
        gtk_widget_input_shape_combine_region(window, nullptr);
    } else {
        cairo_region_t* empty = cairo_region_create();
        gtk_widget_input_shape_combine_region(window, empty);
        cairo_region_destroy(empty);
    }
}

}  // namespace

Surface::~Surface() {
    g_surfaces.erase(std::remove(g_surfaces.begin(), g_surfaces.end(), this), g_surfaces.end());
}

std::unique_ptr<Surface> MakeBackgroundSurface(GtkWidget* widget, const Rect& rect) {
    if (!LayerShellAvailable()) return nullptr;
    auto s = std::make_unique<Surface>();
    s->window = widget;
    if (!PickOutput(rect, s->output, s->outputRect)) return nullptr;
    GtkWindow* w = GTK_WINDOW(widget);
    gtk_layer_init_for_window(w);
    gtk_layer_set_namespace(w, "Korvessalo");
    gtk_layer_set_layer(w, GTK_LAYER_SHELL_LAYER_BACKGROUND);
    for (GtkLayerShellEdge e :
         {GTK_LAYER_SHELL_EDGE_LEFT, GTK_LAYER_SHELL_EDGE_RIGHT, GTK_LAYER_SHELL_EDGE_TOP, GTK_LAYER_SHELL_EDGE_BOTTOM})
        gtk_layer_set_anchor(w, e, TRUE);
    gtk_layer_set_exclusive_zone(w, -1);
    gtk_layer_set_keyboard_mode(w, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    if (GdkMonitor* m = GdkMonitorAt(s->outputRect)) gtk_layer_set_monitor(w, m);
    ApplyInputRegion(widget, false);
    static bool handlerSet = false;
    if (!handlerSet) {
        handlerSet = true;
        gdk_event_handler_set(OnGdkEvent, nullptr, nullptr);
    }
    g_surfaces.push_back(s.get());
    return s;
}

void SetSurfaceInput(Surface& s, bool takesInput) {
    s.takesInput = takesInput;
    if (s.window) ApplyInputRegion(s.window, takesInput);
}

}  // namespace platform::wayland
