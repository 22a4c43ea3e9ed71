#pragma once
// Attaching the wallpaper window to the desktop, X11 form.
//
// The shell's "Progman" is the root window here; a desktop-icon window of
// another program (a desktop-type window over the monitor, such as a file
// manager's icon view) plays the part of the shell's icon layer. The
// wallpaper window becomes a desktop-type window over its monitor, below
// every other window, and is stacked against such an icon window: beneath a
// transparent one, directly above an opaque one (platform/desktop/desktop_window.h).
//
// Main thread only.
#include <functional>

#include "platform/desktop/desktop_window.h"

class CWallpaperWnd;

struct WallpaperParent {
    // The window the wallpaper is placed against: the icon window when there
    // is one, else the root. 0 when there is no display.
    platform::WindowId window = 0;
    // 1 when `window` is a desktop-icon window of another program, 0 when it
    // is the root.
    int isWorkerW = 0;
    platform::DesktopFacts facts;
};

// Looks up the desktop for `monitor` (the wallpaper's rectangle). A zero
// `window` means there is no desktop to attach to.
WallpaperParent FindWallpaperParent(const Rect& monitor);

// Once per window, after its web view controller exists: places it on the
// desktop over m_desiredRect, logs the two "[Wallpaper] ..." lines and sets
// m_attached. From then on `onCovered` hears when other windows cover the
// whole window (true) or part of it shows again (false). Does nothing when
// already attached or without a native window.
void AttachToDesktop(CWallpaperWnd& wnd, std::function<void(bool covered)> onCovered);

// At shutdown, after the controller was closed: hides and destroys the
// native window and repaints the root area it covered.
void DetachFromDesktop(CWallpaperWnd& wnd);
