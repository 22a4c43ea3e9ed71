#pragma once
// Follows the desktop's monitors: calls back once the monitors have changed
// (one came, one went, one moved or changed size) and the burst of events
// that one change brings has settled.
//
// X11: RandR's screen-change and RRNotify events on a display connection of
// the watch's own, and the root window's ConfigureNotify, which is all that
// announces a monitor set or removed by a client (xrandr --setmonitor,
// --delmonitor). Wayland: wl_output globals
// that come and go, and the new facts (wl_output/xdg-output done) of those
// that stay, on a connection of the watch's own.
//
// Main thread: made, started, called back and destroyed on the thread whose
// main context runs (the GTK main thread).
#include <chrono>
#include <functional>
#include <memory>

namespace platform {

class MonitorWatch {
public:
    // How long the events of one change must have been quiet before the
    // callback runs.
    static constexpr std::chrono::milliseconds kSettle{400};

    MonitorWatch();
    ~MonitorWatch();
    MonitorWatch(const MonitorWatch&) = delete;
    MonitorWatch& operator=(const MonitorWatch&) = delete;

    // Starts following the monitors of this session; `onChanged` runs on
    // this thread once per settled change. False when the display or the
    // compositor cannot be reached (nothing is followed then).
    bool Start(std::function<void()> onChanged);
    void Stop();
    bool Running() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
