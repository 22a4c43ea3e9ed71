#pragma once
// The window in front under X11 (EWMH): the X11 backend of foreground.h.
//
// The window in front is _NET_ACTIVE_WINDOW of the root. Its "class name" is
// the second string of WM_CLASS, except for windows that stand for the
// desktop and the taskbar: the root and desktop-type windows read as
// "Progman" (our own wallpapers are desktop-type windows) and dock windows
// (panels, taskbars) as "Shell_TrayWnd". Main thread; uses GDK's display.
#include <optional>

#include "platform/desktop/foreground.h"

namespace platform::x11 {

// The active window; nullopt when none is set (or no window manager
// publishes one).
std::optional<ForegroundWindow> ActiveWindow();

// The full rectangle of the monitor holding most of `r` (XRandR monitors);
// the primary one when `r` lies on none (the one at 0,0 when none is marked
// primary, else the first; the root rectangle without monitors).
Rect MonitorRectFor(const Rect& r);

}  // namespace platform::x11
