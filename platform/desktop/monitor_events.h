#pragma once
// The events that announce a change of the desktop's monitors, from a
// connection of their own: what each backend gives the monitor watch, which
// settles them (monitor_watch.h). For the platform layer only. Main thread.
#include <functional>
#include <memory>

namespace platform {

class MonitorEvents {
public:
    virtual ~MonitorEvents() = default;
    // False once the connection broke (nothing is followed then).
    virtual bool Running() const = 0;
};

// Starts following this session's monitors: `onEvent` runs on this thread
// for each event of a change (several come for one change; none for what
// there is at the start). Null when the display or the compositor cannot be
// reached.
std::unique_ptr<MonitorEvents> OpenMonitorEvents(std::function<void()> onEvent);

}  // namespace platform
