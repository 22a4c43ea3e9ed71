#pragma once
// The desktop's monitors, with what the monitor list and its naming need:
// rectangle, primary flag, name, physical size, current mode, and what each
// backend can tell of the screens behind them (the EDID bytes of each output
// under X11, the compositor's own account of the output under Wayland).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/util/geometry.h"

namespace platform {

// One output (connector) that makes up a monitor.
struct MonitorOutput {
    std::string name;           // e.g. "HDMI-1"
    std::vector<uint8_t> edid;  // the output's EDID bytes; empty when none are known
};

struct Monitor {
    uint64_t id = 0;       // the monitor's identity while it stays (X11: its name atom; Wayland: the output's global)
    std::string name;      // the monitor's name
    Rect rect;             // desktop (root window, or compositor layout) pixels
    bool primary = false;  // exactly one monitor of a query is primary
    int widthMm = 0;       // physical size; 0 when unknown
    int heightMm = 0;
    int modeWidth = 0;  // current mode in device pixels; 0 when none
    int modeHeight = 0;
    std::vector<MonitorOutput> outputs;
    int scale = 1;            // device pixels per logical pixel
    std::string model;        // the model name, where the backend read it from the EDID itself
    std::string make;         // the maker name, likewise
    std::string description;  // the backend's description of the output
};

// The monitors of this session, in the backend's order; nullopt when the
// display or the compositor cannot be reached. Exactly one monitor is
// primary in a non-empty result.
//
// X11: the RandR 1.5 monitors of the default screen, with the EDID bytes of
// their outputs; a server without RandR 1.5 gives one monitor "screen" over
// the whole screen; the primary is the one the server marks, else the one
// that holds the point (0, 0), else the first.
// Wayland: the compositor's outputs: connector names, logical rectangles in
// the compositor's layout, no EDID bytes but the model name the compositor
// read from them; the output at (0, 0) is primary, else the first.
std::optional<std::vector<Monitor>> QueryMonitors();

}  // namespace platform
