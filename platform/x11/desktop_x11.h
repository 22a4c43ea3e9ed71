#pragma once
// The wallpaper's window on the X11 desktop: the X11 backend of
// desktop_window.h.
//
// The window is an override-redirect window: no window manager frames,
// moves or restacks it, so no frame of a window manager can take the
// desktop's clicks, and the program keeps it in its place itself.
// PlaceOnDesktop shows it exactly over its rectangle (root coordinates),
// takes no pointer input anywhere (an empty input shape), and stacks it
// against a desktop-icon window of another program when one covers the
// monitor:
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
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/desktop_window.h"

namespace platform {

namespace x11 {

// QueryDesktop and DesktopWindow::Create of the X11 backend.
DesktopFacts QueryDesktop(const Rect& monitor);
std::unique_ptr<DesktopWindow> CreateDesktopWindow(const std::string& title, const Rect& rect);

}  // namespace x11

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
