#pragma once
// Facts about the window in front, for the pause policy. Main thread.
//
// Its "class name" reads "Progman" for the windows that stand for the
// desktop (our own wallpapers among them) and "Shell_TrayWnd" for panels and
// taskbars, else it is the application's own class (X11: the second string
// of WM_CLASS; Wayland: the application id).
#include <optional>
#include <string>

#include "platform/desktop/window_id.h"
#include "platform/util/geometry.h"

namespace platform {

struct ForegroundWindow {
    WindowId window = 0;
    std::string className;  // empty when it cannot be read
    Rect rect;              // frame-inclusive rectangle in desktop coordinates; empty when unknown
};

// The active window; nullopt when none is set or the session does not tell
// (see ForegroundWindowKnown).
std::optional<ForegroundWindow> GetForegroundWindow();

// The full rectangle of the monitor holding most of `r`; the primary one
// when `r` lies on none.
Rect MonitorRectFor(const Rect& r);

}  // namespace platform
