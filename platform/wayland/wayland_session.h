#pragma once
// The Wayland side of the platform layer, for the other platform files
// only: which backend runs, the compositor's outputs, wallpaper surfaces on
// the background layer and the compositor's list of toplevel windows.
//
// The backend is chosen from GDK's display: once GDK has opened one, its
// kind decides; before that (or in a process without GTK) the environment
// decides the way GDK will: WAYLAND_DISPLAY set and GDK_BACKEND unset or
// naming "wayland" first means Wayland, anything else X11.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/util/geometry.h"
#include "platform/x11/foreground_x11.h"
#include "platform/x11/monitors_x11.h"
#include "platform/x11/pointer_hook_x11.h"

typedef struct _GtkWidget GtkWidget;

namespace platform::wayland {

// True when the Wayland backend serves this process.
bool SessionIsWayland();

// The compositor's outputs from a connection of its own (so any thread may
// ask), in the order the compositor announced them: connector name (wl_output
// v4 or xdg-output), description, make and model, the logical rectangle in
// the compositor's layout, the current mode, the physical size and the
// scale. The output at (0, 0) is primary, else the first. nullopt when no
// compositor answers.
std::optional<std::vector<X11Monitor>> QueryOutputs();

// Whether the compositor offers zwlr_layer_shell_v1 (GDK's display).
bool LayerShellAvailable();

// A wallpaper window made a background-layer surface.
struct Surface {
    GtkWidget* window = nullptr;
    std::string output;  // connector name of the output it covers
    Rect outputRect;     // that output's logical rectangle
    bool takesInput = false;
    std::function<void(const PointerEvent&)> onPointer;
    ~Surface();
};

// Before the window is realised: makes `window` a layer-shell surface on the
// background layer of the output holding most of `rect`, anchored to all
// four edges, exclusive zone -1, no keyboard focus, namespace "Korvessalo",
// taking no pointer input until SetSurfaceInput. Pointer events on it go to
// `onPointer` in layout coordinates and never to the widgets inside. Null
// without layer-shell.
std::unique_ptr<Surface> MakeBackgroundSurface(GtkWidget* window, const Rect& rect);
// The whole surface takes the pointer (true) or none of it (an empty input
// region).
void SetSurfaceInput(Surface& s, bool takesInput);

// The activated toplevel of the compositor's list
// (zwlr_foreign_toplevel_manager_v1), read from a connection of its own
// that the main loop serves. Its class name is the application id; its
// rectangle is the output it is on when it is maximised or full-screen, else
// empty (the protocol tells no geometry). nullopt when nothing is activated
// or the compositor offers no such list.
std::optional<ForegroundWindow> ActiveToplevel();
// Whether the compositor offers the toplevel list at all.
bool ToplevelListAvailable();
// The logical rectangle of the output holding most of `r`; the primary one
// when `r` lies on none.
Rect OutputRectFor(const Rect& r);

}  // namespace platform::wayland
