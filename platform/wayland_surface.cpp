#include <gtk-layer-shell/gtk-layer-shell.h>
#include <gtk/gtk.h>

#include "platform/wayland_session.h"

namespace platform::wayland {

namespace {

// The output holding most of `rect`, from a fresh look at the compositor's
// outputs; the primary one when `rect` lies on none.
bool PickOutput(const Rect& rect, std::string& name, Rect& outputRect) {
    const auto outputs = QueryOutputs();
    if (!outputs || outputs->empty()) return false;
    const X11Monitor* best = nullptr;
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

// Pointer events of the surface, in layout coordinates, go to the handler
// and stop here: the web view inside sees none of them, so the page gets the
// pointer only through the same scripts as forwarded commands, never twice.
gboolean OnCapturedEvent(GtkWidget* widget, GdkEvent* event, gpointer data) noexcept {
    auto* s = static_cast<Surface*>(data);
    PointerEvent pe;
    switch (event->type) {
        case GDK_MOTION_NOTIFY:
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
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
        case GDK_SCROLL:
        case GDK_TOUCH_BEGIN:
        case GDK_TOUCH_UPDATE:
        case GDK_TOUCH_END:
        case GDK_TOUCH_CANCEL:
            return TRUE;  // nothing of these reaches the page
        default:
            return FALSE;
    }
    double rx = 0, ry = 0;
    gdk_event_get_root_coords(event, &rx, &ry);
    int ox = 0, oy = 0;
    if (GdkWindow* top = gtk_widget_get_window(widget)) gdk_window_get_origin(top, &ox, &oy);
    pe.x = s->outputRect.left + static_cast<int>(rx) - ox;
    pe.y = s->outputRect.top + static_cast<int>(ry) - oy;
    if (s->takesInput && s->onPointer) {
        try {
            s->onPointer(pe);
        } catch (...) {
        }
    }
    return TRUE;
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
    if (window && eventSignal) g_signal_handler_disconnect(window, eventSignal);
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
    s->eventSignal = g_signal_connect(widget, "captured-event", G_CALLBACK(OnCapturedEvent), s.get());
    return s;
}

void SetSurfaceInput(Surface& s, bool takesInput) {
    s.takesInput = takesInput;
    if (s.window) ApplyInputRegion(s.window, takesInput);
}

}  // namespace platform::wayland
