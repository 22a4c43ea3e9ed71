#pragma once
// What the running desktop session can do for wallpapers, asked before
// relying on it. Main thread, after the toolkit is initialised.

namespace platform {

// Whether wallpaper windows can be placed behind the desktop here: always
// under X11; under Wayland only where the compositor offers layer-shell
// surfaces (wlroots compositors, KDE), not on GNOME.
bool DesktopCanHoldWallpapers();

// Whether the session tells which window is in front and whether it is
// maximised or full-screen: under X11 the window manager's active window;
// under Wayland the compositor's toplevel list where it offers one.
bool ForegroundWindowKnown();

}  // namespace platform
