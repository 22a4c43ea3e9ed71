#pragma once
// The wallpaper's native window and its place on the desktop.
//
// DesktopWindow is the GTK window that carries a wallpaper's web view, made
// by the session's desktop backend. It is made hidden at a rectangle in
// desktop (screen) coordinates; PlaceOnDesktop shows it exactly over that
// rectangle, behind the desktop's windows, taking no pointer input there,
// and the backend keeps it in that place:
//   - X11: an override-redirect window that the program stacks itself
//     against a desktop-icon window of another program when one covers the
//     monitor (directly beneath one that draws its icons over transparency,
//     directly above an opaque one, else the lowest window of all), put back
//     at once whenever windows are created, mapped, restacked or gone
//     (x11/desktop_x11.h);
//   - Wayland: a layer-shell surface on the background layer of the output
//     it covers, anchored to the output's four edges; the compositor keeps
//     it behind everything and repaints what it covered. There "the root"
//     stands for that output and no icon window is ever found.
// RemoveFromDesktop hides and destroys it and has the area it covered
// painted again.
//
// Everything here runs on the GTK main thread; the handlers run there too,
// from the main loop.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/window_id.h"
#include "platform/util/geometry.h"

namespace platform {

struct PointerEvent;

// The desktop's facts that attachment decides by.
struct DesktopFacts {
    WindowId root = 0;        // stands for the shell's desktop window; 0 without a display
    WindowId iconWindow = 0;  // a desktop-type window of another program over the monitor, or 0
    bool iconWindowHasAlpha = false;
    Rect iconRect;  // the icon window's geometry in root coordinates
    Rect rootRect;  // the root window's geometry
};

// Reads the desktop for `monitor`. X11: the root, and a desktop-icon window
// of another process that covers (most of) `monitor`: a mapped top-level of
// type _NET_WM_WINDOW_TYPE_DESKTOP whose owner is not this process (with a
// window manager the managed stacking list is searched from the top, else
// the root's children). Wayland: the output holding most of `monitor`
// stands for the root, the layout's bounding box for its rectangle; nothing
// without layer-shell.
DesktopFacts QueryDesktop(const Rect& monitor);

// How a placed window is stacked.
enum class DesktopStacking {
    Bottom,            // no icon window: lowest of all
    BeneathIcons,      // directly below a transparent icon window
    AboveOpaqueIcons,  // directly above an opaque icon window
    BackgroundLayer,   // a surface on the compositor's background layer (Wayland)
};
const char* DesktopStackingName(DesktopStacking s);

class DesktopWindow {
public:
    // A hidden window with a black background and the arrow cursor, at
    // `rect` (desktop coordinates), titled `title`, made by the session's
    // backend. Realised (it has its handle) but not shown. Null without a
    // display, or under Wayland without layer-shell. Under Wayland
    // `drawnInSoftware` (content not composited by the GPU) sends the content
    // in the program's own buffers, damaging only what changed.
    static std::unique_ptr<DesktopWindow> Create(const std::string& title, const Rect& rect,
                                                 bool drawnInSoftware = true);
    virtual ~DesktopWindow();  // destroys the window when still there
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    bool Exists() const;  // false after Destroy
    // The window's handle (an X11 window id under X11).
    WindowId Xid() const;
    // The GtkWindow* (a GtkContainer) to host a web view controller in (under
    // Wayland with the program's own buffers, the offscreen window whose
    // content the window shows).
    virtual void* NativeParent() const;

    // Shows the window over `rect`, input-transparent, stacked against
    // `facts.iconWindow` as described above, and from then on keeps that
    // place. Returns the case that applied.
    virtual DesktopStacking PlaceOnDesktop(const Rect& rect, const DesktopFacts& facts) = 0;

    // What keeping the place did: the case and icon window now in force, and
    // whether the window had to be restacked. Reported when the case or the
    // icon window changed or a restack was needed.
    struct Placement {
        DesktopStacking how = DesktopStacking::Bottom;
        WindowId iconWindow = 0;
        bool restacked = false;
    };
    virtual void SetPlacementHandler(std::function<void(const Placement&)> handler) {}
    // Called with true once the placed window has been fully covered by other
    // windows for a moment (nobody can see any of it), with false as soon as
    // any part of it shows again. Not reported while it lies beneath a
    // transparent icon window, which covers it by design.
    virtual void SetCoveredHandler(std::function<void(bool covered)> handler) {}
    // Called once per burst of exposures of the placed window (a window
    // moved away from it), so that its content can be painted again.
    virtual void SetExposeHandler(std::function<void()> handler) {}
    // Hides and destroys the window, then has the desktop area it covered
    // painted again so no stale picture stays behind.
    virtual void RemoveFromDesktop() = 0;
    // How the window was placed, for the log: DesktopStackingName, and the
    // output's name where the window is a surface of one output.
    virtual std::string PlacementName(DesktopStacking how) const;

    bool IsVisible() const;
    // (0, 0, width, height) of the window as allocated.
    Rect ClientRect() const;
    // The window's rectangle in desktop coordinates (frame-less: the window
    // itself).
    virtual Rect WindowRect() const = 0;
    // Desktop coordinates to client coordinates.
    virtual Point ScreenToClient(Point p) const = 0;
    // The window's scale factor (device pixels per CSS pixel).
    virtual double ScaleFactor() const;

    // Input transparency: true lets every pointer event pass through
    // (an empty input shape), false takes them again. A window placed on
    // the X11 desktop stays transparent whatever is asked: it lies behind
    // the desktop, whose window keeps every click, and a page sees pointer
    // input only as the player forwards it.
    virtual void SetInputTransparent(bool transparent) = 0;

    // Called after the window's size changed, with the new client size.
    void SetSizeHandler(std::function<void(int width, int height)> handler);
    // Called for the pointer events the window itself receives while it takes
    // input, in screen coordinates; the web view inside then sees none of
    // them. Only a window that takes the pointer calls it: under X11 the
    // wallpaper never does (the player gets the pointer as forwarded
    // commands), under Wayland its surface does where nothing covers it.
    virtual void SetPointerHandler(std::function<void(const PointerEvent&)> handler) {}

    // Window timers: a GLib timeout source per id, owned by the window.
    // Setting an id that runs restarts it with the new period. Handlers run
    // on the main thread; all timers stop when the window is destroyed.
    void SetTimer(unsigned id, unsigned periodMs, std::function<void()> handler);
    void KillTimer(unsigned id);
    bool HasTimer(unsigned id) const;

    void Destroy();

    // The GTK window every backend's wallpaper window is
    // (desktop_window_gtk.h).
    struct Widget;

protected:
    explicit DesktopWindow(std::unique_ptr<Widget> window);
    Widget& Gtk() const { return *m_window; }
    // The backend's part of Destroy: before the GTK window goes, and after.
    // A backend's destructor calls Destroy itself, while its part is there.
    virtual void OnDestroy() {}
    virtual void OnDestroyed() {}

private:
    std::unique_ptr<Widget> m_window;
};

}  // namespace platform
