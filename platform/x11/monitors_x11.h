#pragma once
// The monitors the X server knows (RandR 1.5 monitors) and the events that
// announce their changes: the X11 backend of monitor.h and
// monitor_events.h.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/desktop/monitor.h"
#include "platform/desktop/monitor_events.h"

namespace platform::x11 {

// The monitors of the default screen of `display` (null: $DISPLAY), in the
// server's order, with the EDID bytes of each output that makes up a
// monitor. nullopt when no display can be opened; a server without RandR 1.5
// gives one monitor "screen" over the whole screen. Exactly one monitor is
// primary in a non-empty result: the one the server marks, else the one that
// holds the point (0, 0), else the first (the desktop this program was
// designed for always has one, at the origin).
std::optional<std::vector<Monitor>> QueryMonitors(const char* display);

// RandR's screen-change and RRNotify events, and the root window's
// ConfigureNotify, which is all that announces a monitor set or removed by a
// client (xrandr --setmonitor, --delmonitor), on a display connection of
// their own.
std::unique_ptr<MonitorEvents> OpenMonitorEvents(std::function<void()> onEvent);

}  // namespace platform::x11
