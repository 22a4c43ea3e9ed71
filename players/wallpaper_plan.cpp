#include "players/wallpaper_plan.h"

#include <optional>

bool WallpaperPlan::Changes() const {
    if (!stop.empty()) return true;
    for (const Slot& s : slots)
        if (s.step != Step::Keep) return true;
    return false;
}

WallpaperPlan PlanWallpapers(const std::vector<RunningWallpaper>& running, const std::vector<MonitorEntry>& monitors,
                             const std::vector<WallpaperWish>& wishes, bool keepShown) {
    WallpaperPlan plan;
    std::vector<bool> placed(running.size(), false);
    for (const MonitorEntry& m : monitors) {
        // The first running player of this monitor; any further one is a
        // stray and stops.
        std::optional<size_t> player;
        for (size_t i = 0; i < running.size(); ++i) {
            if (placed[i] || running[i].monitor != m.deviceName) continue;
            placed[i] = true;
            if (!player)
                player = i;
            else
                plan.stop.push_back(i);
        }
        const WallpaperWish* wish = nullptr;
        for (const WallpaperWish& w : wishes)
            if (w.monitor.deviceName == m.deviceName) wish = &w;

        WallpaperPlan::Slot slot;
        slot.monitor = m;
        if (player && running[*player].rect != m.rect) {
            // Moved or resized: a new player on the new rectangle, with the
            // page it is wished or, else, the one it showed.
            plan.stop.push_back(*player);
            slot.step = WallpaperPlan::Step::Start;
            slot.moved = true;
            slot.entryPath = wish && !keepShown ? wish->entryPath : running[*player].entryPath;
        } else if (player) {
            slot.from = *player;
            slot.entryPath = running[*player].entryPath;
            if (wish && !keepShown) {
                slot.step = WallpaperPlan::Step::Retheme;
                slot.entryPath = wish->entryPath;
            }
        } else if (wish) {
            slot.step = WallpaperPlan::Step::Start;
            slot.entryPath = wish->entryPath;
        } else {
            continue;  // a bare monitor nobody asked for
        }
        plan.slots.push_back(std::move(slot));
    }
    // Players of monitors that are gone.
    for (size_t i = 0; i < running.size(); ++i)
        if (!placed[i]) plan.stop.push_back(i);
    return plan;
}
