// The wallpaper window under Wayland: a layer-shell surface on the
// background layer of the output it covers (desktop_window.h).
#include <gtk/gtk.h>

#include <algorithm>

#include "platform/desktop/desktop_window_gtk.h"
#include "platform/wayland/wayland_session.h"

namespace platform::wayland {

namespace {

class SurfaceWindow final : public DesktopWindow {
public:
    SurfaceWindow(std::unique_ptr<Widget> widget, std::unique_ptr<Surface> surface)
        : DesktopWindow(std::move(widget)), m_surface(std::move(surface)) {}
    ~SurfaceWindow() override { Destroy(); }

    DesktopStacking PlaceOnDesktop(const Rect&, const DesktopFacts&) override {
        if (!Exists()) return DesktopStacking::Bottom;
        // The compositor sizes the anchored surface to its output and keeps
        // it on the background layer: showing it is all there is to do.
        gtk_widget_show(Gtk().widget.get());
        return DesktopStacking::BackgroundLayer;
    }

    void RemoveFromDesktop() override {
        if (!Exists()) return;
        // The compositor repaints what the surface covered.
        gtk_widget_hide(Gtk().widget.get());
        Destroy();
    }

    std::string PlacementName(DesktopStacking how) const override {
        std::string name = DesktopStackingName(how);
        if (m_surface) name += " of " + m_surface->output;
        return name;
    }

    Rect WindowRect() const override {
        if (!Exists()) return {};
        // A surface knows no place of its own: it lies at its output's origin.
        const Rect c = ClientRect();
        const Rect& o = m_surface->outputRect;
        return Rect{o.left, o.top, o.left + c.Width(), o.top + c.Height()};
    }

    Point ScreenToClient(Point p) const override {
        if (!Exists()) return p;
        const Rect& o = m_surface->outputRect;
        return Point{p.x - o.left, p.y - o.top};
    }

    // A surface's coordinates are the compositor's logical pixels, which are
    // the page's CSS pixels already, whatever the output's scale.
    double ScaleFactor() const override { return 1.0; }

    void SetInputTransparent(bool transparent) override {
        // Nothing covers a background surface's own input: it takes the
        // pointer where no window lies over it, or none at all.
        if (Exists()) SetSurfaceInput(*m_surface, !transparent);
    }

    // With the program's own buffers the page goes into the offscreen window
    // the surface shows.
    void* NativeParent() const override {
        if (Exists() && m_surface && m_surface->content) return m_surface->content;
        return DesktopWindow::NativeParent();
    }

    void SetPointerHandler(std::function<void(const PointerEvent&)> handler) override {
        if (m_surface) m_surface->onPointer = std::move(handler);
    }

private:
    void OnDestroy() override { m_surface.reset(); }

    std::unique_ptr<Surface> m_surface;
};

}  // namespace

DesktopFacts QueryDesktop(const Rect& monitor) {
    DesktopFacts f;
    if (!LayerShellAvailable()) return f;
    const auto outputs = QueryOutputs();
    if (!outputs || outputs->empty()) return f;
    Rect box = outputs->front().rect;
    int64_t bestArea = -1;
    for (const auto& o : *outputs) {
        box = Rect{std::min(box.left, o.rect.left), std::min(box.top, o.rect.top), std::max(box.right, o.rect.right),
                   std::max(box.bottom, o.rect.bottom)};
        const int64_t a = Overlap(o.rect, monitor);
        if (a > bestArea || (a == bestArea && o.primary)) {
            bestArea = a;
            f.root = static_cast<WindowId>(o.id);
        }
    }
    f.rootRect = box;
    return f;
}

std::unique_ptr<DesktopWindow> CreateDesktopWindow(const std::string& title, const Rect& rect, bool ownBuffers) {
    if (!LayerShellAvailable()) return nullptr;
    // A layer-shell surface is made from a top-level, its role given before
    // the window is realised.
    GtkWidget* w = NewWallpaperWidget(title, rect, GTK_WINDOW_TOPLEVEL, false);
    auto surface = MakeBackgroundSurface(w, rect, ownBuffers);
    if (!surface) {
        gtk_widget_destroy(w);
        return nullptr;
    }
    gtk_widget_realize(w);
    GdkWindow* gw = gtk_widget_get_window(w);
    if (!gw) {
        surface.reset();
        gtk_widget_destroy(w);
        return nullptr;
    }
    // A surface has no X11 id; its GDK window's address is its handle.
    auto widget = AdoptWallpaperWidget(w, static_cast<WindowId>(reinterpret_cast<uintptr_t>(gw)));
    return std::make_unique<SurfaceWindow>(std::move(widget), std::move(surface));
}

}  // namespace platform::wayland
