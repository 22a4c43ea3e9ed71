#pragma once
// Process-wide start-up of the GUI toolkit.

namespace platform {

struct ScalingSupport {
    bool perMonitor = false;  // the display backend scales each monitor on its own (Wayland)
    bool system = false;      // one scale for the whole screen (X11: GDK_SCALE)
};

// Initialises GTK once for this process. False when no display can be opened.
bool InitToolkit(int* argc, char*** argv);
bool ToolkitReady();
// What the toolkit offers for high-density displays; both false before init.
ScalingSupport QueryScalingSupport();
// Asks GTK for the dark variant of the theme (menus, dialogs, title bars).
void PreferDarkTheme();

}  // namespace platform
