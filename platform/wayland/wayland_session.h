#pragma once
// The Wayland backend of the desktop face (platform/desktop/), for the other
// platform files only: the compositor's outputs, wallpaper surfaces on the
// background layer and the compositor's list of toplevel windows.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/desktop_window.h"
#include "platform/desktop/foreground.h"
#include "platform/desktop/monitor.h"
#include "platform/desktop/monitor_events.h"
#include "platform/desktop/pointer_hook.h"
#include "platform/util/geometry.h"

typedef struct _GtkWidget GtkWidget;

namespace platform::wayland {

// The compositor's outputs from a connection of its own (so any thread may
// ask), in the order the compositor announced them: connector name (wl_output
// v4 or xdg-output), description, make and model, the logical rectangle in
// the compositor's layout, the current mode, the physical size and the
// scale. The output at (0, 0) is primary, else the first. nullopt when no
// compositor answers.
std::optional<std::vector<Monitor>> QueryOutputs();
// wl_output globals that come and go, and the new facts (wl_output/xdg-output
// done) of those that stay, on a connection of their own.
std::unique_ptr<MonitorEvents> OpenMonitorEvents(std::function<void()> onEvent);

// Whether GDK's display is a Wayland one whose compositor offers
// zwlr_layer_shell_v1.
bool LayerShellAvailable();

// QueryDesktop and DesktopWindow::Create of the Wayland backend: the output
// that holds the monitor stands for the desktop window, the layout's
// bounding box for its rectangle; the window is a background surface.
DesktopFacts QueryDesktop(const Rect& monitor);
std::unique_ptr<DesktopWindow> CreateDesktopWindow(const std::string& title, const Rect& rect, bool ownBuffers);

// A wallpaper window made a background-layer surface.
struct Presenter;
struct Surface {
    GtkWidget* window = nullptr;
    // Where the window's content goes when the program sends its own
    // buffers (an offscreen window; see MakeBackgroundSurface), else null and
    // the content goes into `window`.
    GtkWidget* content = nullptr;
    std::unique_ptr<Presenter> presenter;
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
//
// With `ownBuffers` (content drawn in software), the content is drawn into
// an offscreen window, `content`, and sent on a subsurface of the window in
// buffers of the program's own: only the areas that changed are copied and
// damaged, and a buffer the compositor still holds is never replaced by a
// fresh one. GTK's own buffers for a window take a new full-size buffer, and
// copy the whole last frame into it, whenever the compositor still holds the
// last one, as sway does until the next commit.
std::unique_ptr<Surface> MakeBackgroundSurface(GtkWidget* window, const Rect& rect, bool ownBuffers);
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
