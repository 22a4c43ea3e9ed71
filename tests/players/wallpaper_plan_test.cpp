// What an apply run does to the running players: each monitor keeps its own
// page unless the run names it; players follow their monitor's rectangle and
// end with it.
#include <gtest/gtest.h>

#include "players/wallpaper_plan.h"

namespace {

using Step = WallpaperPlan::Step;

// Only the name and the rectangle are filled in; whatever else the entry holds keeps its default,
// so the cases below turn on those two alone.
MonitorEntry Monitor(const std::string& name, Rect rect) {
    MonitorEntry m;
    m.deviceName = name;
    m.rect = rect;
    return m;
}

const Rect kLeft{0, 0, 640, 720};
const Rect kRight{640, 0, 1280, 720};
const MonitorEntry kA = Monitor("A", kLeft);
const MonitorEntry kB = Monitor("B", kRight);

// "name:step:page[:from]" for each slot, then "stop:i" for each stop.
std::string Describe(const WallpaperPlan& plan) {
    // The index after the page is printed only for a slot that takes over a running player, since
    // a started one has none: "B:theme:blue:1 " says that running[1] switches to blue on B.
    std::string out;
    for (const auto& s : plan.slots) {
        const char* step = s.step == Step::Keep ? "keep" : s.step == Step::Retheme ? "theme" : "start";
        out += s.monitor.deviceName + ":" + step + ":" + s.entryPath;
        if (s.step != Step::Start) out += ":" + std::to_string(s.from);
        if (s.moved) out += ":moved";
        out += " ";
    }
    // Each token ends in a space, stops included, so the expected strings do too, and a plan with
    // no slots and no stops gives an empty string.
    for (size_t i : plan.stop) out += "stop:" + std::to_string(i) + " ";
    return out;
}

}  // namespace

TEST(WallpaperPlan, EachMonitorKeepsItsOwnPageUnlessTheRunNamesIt) {
    // The order matters: A's player is index 0 and B's is index 1, the numbers that the expected
    // strings show after a page and after "stop:".
    const std::vector<RunningWallpaper> two = {{"A", kLeft, "red"}, {"B", kRight, "green"}};
    struct Case {
        const char* what;
        std::vector<RunningWallpaper> running;
        std::vector<MonitorEntry> monitors;
        std::vector<WallpaperWish> wishes;
        // With true, a wish for the page a monitor already shows leaves its player alone, as in
        // the case that adds a monitor; with false the same wish counts as work, which the second
        // test checks.
        bool keepShown;
        std::string expected;
    };
    const Case cases[] = {
        {"nothing runs, all monitors", {}, {kA, kB}, {{kA, "red"}, {kB, "red"}}, false, "A:start:red B:start:red "},
        {"all monitors again: both switch, nobody starts",
         two,
         {kA, kB},
         {{kA, "blue"}, {kB, "blue"}},
         false,
         "A:theme:blue:0 B:theme:blue:1 "},
        {"one monitor: the other keeps its page", two, {kA, kB}, {{kB, "blue"}}, false, "A:keep:red:0 B:theme:blue:1 "},
        {"one monitor that had none",
         {{"A", kLeft, "red"}},
         {kA, kB},
         {{kB, "blue"}},
         false,
         "A:keep:red:0 B:start:blue "},
        {"monitor gone: its player stops, the other stays", two, {kA}, {}, true, "A:keep:red:0 stop:1 "},
        {"monitor added, fill bare ones only",
         {{"A", kLeft, "red"}},
         {kA, kB},
         {{kA, "red"}, {kB, "red"}},
         true,
         "A:keep:red:0 B:start:red "},
        {"monitor moved: a new player on the new rectangle with its page",
         two,
         {kA, Monitor("B", {640, 100, 1920, 820})},
         {},
         true,
         "A:keep:red:0 B:start:green:moved stop:1 "},
        {"moved and named by the run: the new page",
         two,
         {kA, Monitor("B", {0, 720, 640, 1440})},
         {{kB, "blue"}},
         false,
         "A:keep:red:0 B:start:blue:moved stop:1 "},
        {"the list's order, not the players'",
         {{"B", kRight, "green"}, {"A", kLeft, "red"}},
         {kA, kB},
         {},
         true,
         "A:keep:red:1 B:keep:green:0 "},
        {"a second player of one monitor is a stray",
         {{"A", kLeft, "red"}, {"A", kLeft, "red"}},
         {kA},
         {},
         true,
         "A:keep:red:0 stop:1 "},
        {"a wish for a monitor not in the list is ignored", {}, {kA}, {{kB, "red"}}, false, ""},
        {"every monitor gone", two, {}, {}, true, "stop:0 stop:1 "},
    };
    for (const auto& c : cases) {
        const WallpaperPlan plan = PlanWallpapers(c.running, c.monitors, c.wishes, c.keepShown);
        // The description is printed on a mismatch, so that a failure inside the loop can be
        // traced to its row.
        EXPECT_EQ(Describe(plan), c.expected) << c.what;
    }
}

TEST(WallpaperPlan, ChangesTellsWhetherARunHasAnythingToDo) {
    const std::vector<RunningWallpaper> two = {{"A", kLeft, "red"}, {"B", kRight, "green"}};
    EXPECT_FALSE(PlanWallpapers(two, {kA, kB}, {{kA, "red"}, {kB, "red"}}, true).Changes())
        << "a monitor change that changed nothing the players stand on";
    // A shows red already, as in the check above; with the last argument false, wishing for it
    // once more is a change.
    EXPECT_TRUE(PlanWallpapers(two, {kA, kB}, {{kA, "red"}}, false).Changes()) << "the same page applied again reloads";
    // B's player has no monitor left, so its stop alone makes a change, though A is kept and
    // nothing is wished for.
    EXPECT_TRUE(PlanWallpapers(two, {kA}, {}, true).Changes());
}
