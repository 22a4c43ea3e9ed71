#pragma once
// What one apply run does to the running players, worked out from what runs
// now, the monitors there are now and what the run is asked for. Plain
// logic: the apply run holds the player list's lock while it asks, then
// carries the plan out.
//
// A player belongs to the monitor it was started for, known by the
// monitor's device name (RandR monitor or connector name). Every run
// reconciles all of them with the monitor list:
//  - a player whose monitor is gone stops;
//  - a player whose monitor moved or changed size starts anew on the new
//    rectangle (a running window keeps the rectangle it was made for);
//  - a monitor that is wished a page gets it: its running player switches
//    page (or, with `keepShown`, keeps the one it shows), and a monitor
//    without a player gets a new one;
//  - every other player keeps its page.
#include <cstddef>
#include <string>
#include <vector>

#include "display/monitors.h"
#include "platform/util/geometry.h"

// One running player as the plan sees it.
struct RunningWallpaper {
    std::string monitor;  // device name of the monitor it was started for
    Rect rect;            // the rectangle it was started with
    std::string entryPath;
};

// One monitor that is to show `entryPath`.
struct WallpaperWish {
    MonitorEntry monitor;
    std::string entryPath;
};

struct WallpaperPlan {
    enum class Step {
        Keep,     // runs on as it is
        Retheme,  // gets the theme command for `entryPath`
        Start,    // a new player for `monitor` with `entryPath`
    };
    // The players after the run, in monitor order.
    struct Slot {
        Step step = Step::Keep;
        MonitorEntry monitor;
        std::string entryPath;
        size_t from = 0;     // index into the running list (Keep, Retheme)
        bool moved = false;  // Start: replaces a player whose monitor moved or changed size
    };
    std::vector<Slot> slots;
    std::vector<size_t> stop;  // indices into the running list, in order
    bool Changes() const;      // anything at all to do
};

// `monitors` is the current list; wishes name monitors of it (others are
// ignored). With `keepShown` a wished monitor whose player runs keeps its page.
WallpaperPlan PlanWallpapers(const std::vector<RunningWallpaper>& running, const std::vector<MonitorEntry>& monitors,
                             const std::vector<WallpaperWish>& wishes, bool keepShown);
