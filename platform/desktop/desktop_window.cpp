/*
 * Builds the GTK window that shows a wallpaper and carries the part of its life that does not
 * depend on the session's backend: size reports, timers and teardown. NewWallpaperWidget makes the
 * window, AdoptWallpaperWidget wraps it in the Widget state and connects the size signal, and
 * DesktopWindow then owns that state. GLib and GTK callbacks hold raw pointers into it, so sources
 * and signals are removed before what they point to is freed. Destroy empties the widget reference
 * but keeps the state, which is why the accessors test Exists first.
 */
#include "platform/desktop/desktop_window.h"

#include <algorithm>

#include "platform/desktop/desktop_window_gtk.h"

namespace platform {

const char* DesktopStackingName(DesktopStacking s) {
    switch (s) {
        case DesktopStacking::Bottom:
            return "bottom (no icon window)";
        case DesktopStacking::BeneathIcons:
            return "beneath transparent icon window";
        case DesktopStacking::AboveOpaqueIcons:
            return "above opaque icon window";
        case DesktopStacking::BackgroundLayer:
            return "background layer";
    }
    // Reached only by a value outside the enumerators; the caller still gets a printable string.
    return "?";
}

GtkWidget* NewWallpaperWidget(const std::string& title, const Rect& rect, GtkWindowType type, bool desktopType) {
    GtkWidget* w = gtk_window_new(type);
    gtk_window_set_title(GTK_WINDOW(w), title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(w), FALSE);
    if (desktopType) gtk_window_set_type_hint(GTK_WINDOW(w), GDK_WINDOW_TYPE_HINT_DESKTOP);
    gtk_window_set_accept_focus(GTK_WINDOW(w), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(w), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(w), TRUE);
    // GTK reads -1 as "no default size", so an empty or inverted rectangle is raised to 1 by 1.
    gtk_window_set_default_size(GTK_WINDOW(w), std::max(rect.Width(), 1), std::max(rect.Height(), 1));
    gtk_window_move(GTK_WINDOW(w), rect.left, rect.top);
    auto css = GRef<GtkCssProvider>::Adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(), "window.kvs-wallpaper{background-color:#000000;}", -1, nullptr);
    GtkStyleContext* sc = gtk_widget_get_style_context(w);
    gtk_style_context_add_class(sc, "kvs-wallpaper");
    gtk_style_context_add_provider(sc, GTK_STYLE_PROVIDER(css.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return w;
}

std::unique_ptr<DesktopWindow::Widget> AdoptWallpaperWidget(GtkWidget* widget, WindowId id) {
    auto st = std::make_unique<DesktopWindow::Widget>();
    st->widget = GRef<GtkWidget>::Share(widget);
    st->id = id;
    // A widget has a GdkWindow only once realised; before that the cursor step is skipped.
    if (GdkWindow* gw = gtk_widget_get_window(widget)) {
        if (auto arrow = GRef<GdkCursor>::Adopt(gdk_cursor_new_from_name(gdk_display_get_default(), "default")))
            gdk_window_set_cursor(gw, arrow.get());
    }
    // Moving the unique_ptr to its later owner leaves the object's address unchanged, so the
    // signal can keep this pointer.
    DesktopWindow::Widget* raw = st.get();
    st->sizeSignal =
        g_signal_connect(widget, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle* a, gpointer p) noexcept {
                             auto* s = static_cast<DesktopWindow::Widget*>(p);
                             // GTK also emits size-allocate when nothing changed: a second 1920 by
                             // 1080 in a row stops here.
                             if (a->width == s->lastW && a->height == s->lastH) return;
                             s->lastW = a->width;
                             s->lastH = a->height;
                             // An exception must not unwind through GTK's C frames, and leaving
                             // this noexcept lambda would end the process.
                             try {
                                 if (s->onSize) s->onSize(a->width, a->height);
                             } catch (...) {
                             }
                         }),
                         raw);
    return st;
}

DesktopWindow::DesktopWindow(std::unique_ptr<Widget> window) : m_window(std::move(window)) {}

DesktopWindow::~DesktopWindow() {
    // During base destruction virtual calls reach only the empty base hooks, hence a backend's own
    // earlier call; this one then returns at once.
    Destroy();
}

bool DesktopWindow::Exists() const {
    return m_window && m_window->widget;
}
WindowId DesktopWindow::Xid() const {
    return Exists() ? m_window->id : 0;
}
void* DesktopWindow::NativeParent() const {
    return Exists() ? m_window->widget.get() : nullptr;
}

std::string DesktopWindow::PlacementName(DesktopStacking how) const {
    return DesktopStackingName(how);
}

bool DesktopWindow::IsVisible() const {
    return Exists() && gtk_widget_get_visible(m_window->widget.get());
}

Rect DesktopWindow::ClientRect() const {
    if (!Exists()) return {};
    int w = 0, h = 0;
    GdkWindow* gw = gtk_widget_get_window(m_window->widget.get());
    // A mapped window reports its real size, an unmapped one the size GTK would give it.
    if (gw && gtk_widget_get_mapped(m_window->widget.get())) {
        w = gdk_window_get_width(gw);
        h = gdk_window_get_height(gw);
    } else {
        gtk_window_get_size(GTK_WINDOW(m_window->widget.get()), &w, &h);
    }
    return Rect{0, 0, w, h};
}

double DesktopWindow::ScaleFactor() const {
    if (!Exists()) return 1.0;
    int f = gtk_widget_get_scale_factor(m_window->widget.get());
    return f > 0 ? static_cast<double>(f) : 1.0;
}

void DesktopWindow::SetSizeHandler(std::function<void(int, int)> handler) {
    if (m_window) m_window->onSize = std::move(handler);
}

void DesktopWindow::SetTimer(unsigned id, unsigned periodMs, std::function<void()> handler) {
    if (!Exists()) return;
    // Without this, replacing the map entry would free a Timer whose source still fires.
    KillTimer(id);
    auto t = std::make_unique<Widget::Timer>();
    t->fn = std::move(handler);
    Widget::Timer* raw = t.get();
    t->source = g_timeout_add(
        periodMs,
        +[](gpointer p) noexcept -> gboolean {
            auto* timer = static_cast<Widget::Timer*>(p);
            // The handler may kill or restart this very
            // timer; keep the callable alive meanwhile.
            std::function<void()> fn = timer->fn;
            try {
                if (fn) fn();
            } catch (...) {
            }
            // If the handler killed this timer, its source is already destroyed and GLib does not
            // run it again.
            return G_SOURCE_CONTINUE;
        },
        raw);
    m_window->timers[id] = std::move(t);
}

void DesktopWindow::KillTimer(unsigned id) {
    if (!m_window) return;
    auto it = m_window->timers.find(id);
    if (it == m_window->timers.end()) return;
    // The source goes first, because its callback data is the Timer that the erase frees.
    g_source_remove(it->second->source);
    m_window->timers.erase(it);
}

bool DesktopWindow::HasTimer(unsigned id) const {
    return m_window && m_window->timers.count(id) != 0;
}

void DesktopWindow::Destroy() {
    if (!Exists()) return;
    // The backend's hook still finds the widget, its signal and its timers in place.
    OnDestroy();
    for (auto& [id, t] : m_window->timers) g_source_remove(t->source);
    m_window->timers.clear();
    g_signal_handler_disconnect(m_window->widget.get(), m_window->sizeSignal);
    gtk_widget_destroy(m_window->widget.get());
    // Exists is false from here, so a repeated Destroy does nothing, while Gtk() stays usable in
    // OnDestroyed.
    m_window->widget.reset();
    OnDestroyed();
}

}  // namespace platform
