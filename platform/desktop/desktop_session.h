#pragma once
// What the running desktop session is and can do for wallpapers, asked
// before relying on it. Main thread, after the toolkit is initialised.

namespace platform {

// True when the Wayland backend serves this process, else X11. Chosen from
// GDK's display: once GDK has opened one, its kind decides; before that (or
// in a process without GTK) the environment decides the way GDK will:
// WAYLAND_DISPLAY set and GDK_BACKEND unset or naming "wayland" first means
// Wayland, anything else X11. Any thread.
bool SessionIsWayland();

// Whether wallpaper windows can be placed behind the desktop here: always
// under X11; under Wayland only where the compositor offers layer-shell
// surfaces (wlroots compositors, KDE), not on GNOME.
bool DesktopCanHoldWallpapers();

// Whether the session tells which window is in front and whether it is
// maximised or full-screen: under X11 the window manager's active window;
// under Wayland the compositor's toplevel list where it offers one.
bool ForegroundWindowKnown();

}  // namespace platform
