#pragma once
// The wallpaper's native window and its place on the X11 desktop.
//
// DesktopWindow is the GTK window that carries a wallpaper's web view. It is
// an override-redirect window: no window manager frames, moves or restacks
// it, so no frame of a window manager can take the desktop's clicks, and the
// program keeps it in its place itself. It is made hidden at a rectangle in
// root (screen) coordinates; PlaceOnDesktop shows it exactly over that
// rectangle, takes no pointer input anywhere (an empty input shape), and
// stacks it against a desktop-icon window of another program when one covers
// the monitor:
//   - an icon window with a 32-bit alpha visual draws its icons over
//     transparency: the wallpaper goes directly beneath it;
//   - an opaque icon window (pcmanfm --desktop, xfdesktop) paints its own
//     background: the wallpaper goes directly above it, since beneath it
//     nothing would show; every click passes through to the icon window;
//   - without one the wallpaper is the lowest window of all.
// The place is kept: the root's SubstructureNotify (and the window manager's
// stacking list) tell when windows are created, mapped, restacked or gone,
// and the window is put back at once, against whatever icon window covers
// the monitor by then (an icon program that restarted included).
// RemoveFromDesktop hides and destroys it and repaints the root area it
// covered.
//
// Under a Wayland session the same window is a layer-shell surface on the
// background layer of the output it covers, anchored to the output's four
// edges; the compositor keeps it behind everything and repaints what it
// covered. There "the root" stands for that output (its global name) and
// no icon window is ever found.
//
// Everything here runs on the GTK main thread; the handlers run there too,
// from the main loop.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/util/geometry.h"

namespace platform {

struct PointerEvent;

using WindowId = unsigned long;  // an X11 window id; 0 is none

// The desktop's facts that attachment decides by.
struct DesktopFacts {
    WindowId root = 0;        // stands for the shell's desktop window; 0 without a display
    WindowId iconWindow = 0;  // a desktop-type window of another program over the monitor, or 0
    bool iconWindowHasAlpha = false;
    Rect iconRect;  // the icon window's geometry in root coordinates
    Rect rootRect;  // the root window's geometry
};

// Reads the root and looks for a desktop-icon window of another process that
// covers (most of) `monitor`: a mapped top-level of type
// _NET_WM_WINDOW_TYPE_DESKTOP whose owner is not this process. With a window
// manager the managed stacking list is searched from the top, else the
// root's children.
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
    // A hidden override-redirect window with a black background and the
    // arrow cursor, at `rect` (root coordinates), titled `title`. Realised
    // (it has an X11 id) but not mapped. Null without a display.
    static std::unique_ptr<DesktopWindow> Create(const std::string& title, const Rect& rect);
    ~DesktopWindow();  // destroys the window when still there
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    bool Exists() const;  // false after Destroy
    WindowId Xid() const;
    // The GtkWindow* (a GtkContainer) to host a web view controller in.
    void* NativeParent() const;

    // Shows the window over `rect`, input-transparent, stacked against
    // `facts.iconWindow` as described above, and from then on keeps that
    // place. Returns the case that applied.
    DesktopStacking PlaceOnDesktop(const Rect& rect, const DesktopFacts& facts);

    // What keeping the place did: the case and icon window now in force, and
    // whether the window had to be restacked. Reported when the case or the
    // icon window changed or a restack was needed.
    struct Placement {
        DesktopStacking how = DesktopStacking::Bottom;
        WindowId iconWindow = 0;
        bool restacked = false;
    };
    void SetPlacementHandler(std::function<void(const Placement&)> handler);
    // Called with true once the placed window has been fully covered by other
    // windows for a moment (nobody can see any of it), with false as soon as
    // any part of it shows again. Not reported while it lies beneath a
    // transparent icon window, which covers it by design.
    void SetCoveredHandler(std::function<void(bool covered)> handler);
    // Called once per burst of exposures of the placed window (a window
    // moved away from it), so that its content can be painted again.
    void SetExposeHandler(std::function<void()> handler);
    // Hides and destroys the window, then clears and repaints the root area
    // it covered so no stale picture stays behind.
    void RemoveFromDesktop();
    // How the window was placed, for the log: DesktopStackingName, and the
    // output's name where the window is a surface of one output.
    std::string PlacementName(DesktopStacking how) const;

    bool IsVisible() const;
    // (0, 0, width, height) of the window as allocated.
    Rect ClientRect() const;
    // The window's rectangle in root coordinates as the X server reports it
    // (frame-less: the window itself).
    Rect WindowRect() const;
    // Root coordinates to client coordinates.
    Point ScreenToClient(Point p) const;
    // The window's scale factor (device pixels per CSS pixel).
    double ScaleFactor() const;

    // Input transparency: true lets every pointer event pass through
    // (an empty input shape), false takes them again. A window placed on
    // the desktop stays transparent whatever is asked: it lies behind the
    // desktop, whose window keeps every click, and a page sees pointer input
    // only as the player forwards it.
    void SetInputTransparent(bool transparent);

    // Called after the window's size changed, with the new client size.
    void SetSizeHandler(std::function<void(int width, int height)> handler);
    // Called for the pointer events the window itself receives while it takes
    // input, in screen coordinates; the web view inside then sees none of
    // them. Only a window that takes the pointer calls it: under X11 the
    // wallpaper never does (the player gets the pointer as forwarded
    // commands), under Wayland its surface does where nothing covers it.
    void SetPointerHandler(std::function<void(const PointerEvent&)> handler);

    // Window timers: a GLib timeout source per id, owned by the window.
    // Setting an id that runs restarts it with the new period. Handlers run
    // on the main thread; all timers stop when the window is destroyed.
    void SetTimer(unsigned id, unsigned periodMs, std::function<void()> handler);
    void KillTimer(unsigned id);
    bool HasTimer(unsigned id) const;

    void Destroy();

    struct State;

private:
    explicit DesktopWindow(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// Root-area repaint used after a wallpaper is removed: clears `area` of the
// root window with exposures so that the desktop draws itself again.
void RepaintRootArea(const Rect& area);

// The viewable top-level windows in the X server's bottom-to-top stacking
// order, each named by its client window when a window manager framed it
// (the descendant that carries WM_STATE), else by itself. For tests and
// diagnostics.
std::vector<WindowId> RootStackingOrder();
// The top-level (child of the root) that contains `w`, or `w` itself.
WindowId TopLevelAncestor(WindowId w);

}  // namespace platform
