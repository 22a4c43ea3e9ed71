#pragma once
// How a wallpaper's web view renders: with the engine's accelerated
// compositing or without it. Accelerated compositing pays off only with a GPU
// driver; on a software rasteriser (llvmpipe, softpipe, swrast: virtual
// machines, remote sessions, virtual X servers) or without GL it costs several
// times the CPU of plain rendering and leaves exposed parts of a still page
// unpainted. WebGL renders in both modes.
//
// The choice is automatic unless config.ini says otherwise:
//   [Performance]
//   HardwareAcceleration=auto   (or missing: by the machine's GL renderer)
//   HardwareAcceleration=on     (or 1: always accelerated compositing)
//   HardwareAcceleration=off    (or 0: never)
// The control process's interface view follows the same choice: on software
// GL the gallery's compositing would spend seconds compiling shaders before
// its first paint.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/web/gl_probe.h"

// The config.ini key and its section.
inline constexpr const char* kRenderingSection = "Performance";
inline constexpr const char* kRenderingKey = "HardwareAcceleration";

enum class RenderingOverride { Auto, On, Off };
// "on"/"1" and "off"/"0" (any case, blanks around ignored); everything else,
// an empty value included, is Auto.
RenderingOverride ParseRenderingOverride(std::string_view value);

// True for the renderer names of software rasterisers.
bool IsSoftwareRenderer(std::string_view renderer);

struct RenderingChoice {
    bool accelerated = false;
    std::string reason;  // for the log: what decided
};
// The override decides when set; otherwise `probe` is asked (only then) and
// a GPU driver keeps accelerated compositing, software GL or none turns it
// off.
RenderingChoice ChooseRendering(RenderingOverride override, const std::function<platform::GlRenderer()>& probe);

// The choice by the key in the config.ini at `configPath`, then the
// machine's GL; logs nothing. Any thread (the probe takes tens of
// milliseconds).
RenderingChoice ChooseConfiguredRendering(const std::string& configPath);

// The choice for this player: config.ini's key, then the machine's GL. Logs
// "[Wallpaper] rendering: ..." on the wallpaper channel. Main thread; the
// answer of PrepareWallpaperRendering when that ran.
RenderingChoice ChooseWallpaperRendering();
// The same choice, unlogged (for the window that shows the page).
bool WallpaperRenderingAccelerated();
// Starts working out the choice (and the web process sandbox's trial run,
// platform/web/web_sandbox.h) on a thread of its own, at the player's start, so
// that neither waits on the main thread when the web view is made. Once
// per process.
void PrepareWallpaperRendering();

// Waits up to `timeout` for what PrepareWallpaperRendering started: true
// once it has finished (or never started). A process must not end while
// that thread is still loading the OpenGL driver: ending runs the loaded
// libraries' destructors under the thread that is loading more of them.
bool FinishWallpaperRendering(std::chrono::milliseconds timeout);
