#pragma once
// The monitors the X server knows (RandR 1.5 monitors), with what the
// monitor list and its naming need: rectangle, primary flag, name, and the
// EDID bytes of each output that makes up the monitor.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/util/geometry.h"

namespace platform {

struct X11Output {
    std::string name;           // e.g. "HDMI-1"
    std::vector<uint8_t> edid;  // the output's EDID property; empty when it has none
};

struct X11Monitor {
    uint64_t atom = 0;     // the monitor's name atom: its identity on this server
    std::string name;      // the monitor's name
    Rect rect;             // root-window (screen) pixels
    bool primary = false;  // as the server marks it (see QueryMonitors)
    int widthMm = 0;       // physical size the server reports; 0 when unknown
    int heightMm = 0;
    int modeWidth = 0;  // current mode of the first output's CRTC; 0 when none
    int modeHeight = 0;
    std::vector<X11Output> outputs;
    // Filled by compositors that describe their outputs themselves (Wayland):
    int scale = 1;            // device pixels per logical pixel
    std::string model;        // the compositor's model name, read from the EDID
    std::string make;         // the compositor's maker name, read from the EDID
    std::string description;  // the compositor's description of the output
};

// The monitors of the default screen of `display` (null: $DISPLAY), in the
// server's order. nullopt when no display can be opened; a server without
// RandR 1.5 gives one monitor "screen" over the whole screen. Exactly one
// monitor is primary in a non-empty result: the one the server marks, else
// the one that holds the point (0, 0), else the first (the desktop this
// program was designed for always has one, at the origin).
//
// Under a Wayland session (and `display` null) the compositor's outputs
// stand in: connector names, logical rectangles in the compositor's layout,
// no EDID bytes but the model name the compositor read from them; the
// output at (0, 0) is primary.
std::optional<std::vector<X11Monitor>> QueryMonitors(const char* display = nullptr);

}  // namespace platform
