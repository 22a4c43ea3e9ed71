// The pause decision and the 95 % rule, as tables.
#include <gtest/gtest.h>

#include "player/pause_policy.h"

TEST(PauseRules, NinetyFivePercentOfWidthAndHeight) {
    const Rect mon{0, 0, 1000, 800};
    struct Case {
        Rect win;
        bool covers;
    } cases[] = {
        {{0, 0, 1000, 800}, true},     {{0, 0, 950, 760}, true},  // exactly 95 % of both
        {{0, 0, 949, 800}, false},                                // just under on width
        {{0, 0, 1000, 759}, false},                               // just under on height
        {{0, 0, 940, 800}, false},                                // 94 %
        {{-10, -10, 1010, 810}, true}, {{0, 0, 0, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CoversMonitor(c.win, mon), c.covers)
            << c.win.left << "," << c.win.top << " " << c.win.Width() << "x" << c.win.Height();
    // A monitor left of the origin.
    EXPECT_TRUE(CoversMonitor(Rect{-1280, 0, 0, 720}, Rect{-1280, 0, 0, 720}));
}

TEST(PauseRules, Decision) {
    const Rect mon{0, 0, 1000, 800};
    auto fg = [&](std::string cls, Rect r, bool own = false) {
        ForegroundFacts f;
        f.exists = true;
        f.isOwnWindow = own;
        f.className = std::move(cls);
        f.windowRect = r;
        f.monitorRect = mon;
        return f;
    };
    const Rect full{0, 0, 1000, 800}, small{10, 10, 300, 200};
    using D = PauseDecision;
    struct Case {
        ForegroundFacts f;
        bool onMax, onFocus;
        D want;
    } cases[] = {
        {ForegroundFacts{}, true, true, D::Resume},         // nothing in front
        {fg("Editor", full, true), true, true, D::Resume},  // our own wallpaper
        {fg("Progman", full), true, true, D::Resume},
        {fg("WorkerW", full), true, true, D::Resume},
        {fg("Shell_TrayWnd", full), true, true, D::Resume},
        {fg("progman", full), false, true, D::Pause},  // exact, case-sensitive match only
        {fg("Editor", full), true, false, D::Pause},
        {fg("Editor", small), true, false, D::Resume},
        {fg("Xmessage", small), false, true, D::Pause},  // any other app in front
        {fg("", small), false, true, D::Pause},          // unreadable class: another app
        {fg("Editor", full), false, false, D::Resume},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecidePause(c.f, c.onMax, c.onFocus), c.want)
            << c.f.className << " max=" << c.onMax << " focus=" << c.onFocus;
}

// The covered-only rule: a window that covers its monitor pauses only the
// wallpaper of that monitor; the focus rule still pauses every one.
TEST(PauseRules, CoveredOnlyComparesTheWallpapersOwnMonitor) {
    const Rect left{0, 0, 640, 720}, right{640, 0, 1280, 720};
    auto fg = [](Rect win, Rect mon, Rect own) {
        ForegroundFacts f;
        f.exists = true;
        f.className = "Editor";
        f.windowRect = win;
        f.monitorRect = mon;
        f.ownMonitorRect = own;
        return f;
    };
    using D = PauseDecision;
    struct Case {
        ForegroundFacts f;
        bool onFocus, coveredOnly;
        D want;
    } cases[] = {
        {fg(right, right, right), false, true, D::Pause},                     // its own monitor is covered
        {fg(right, right, left), false, true, D::Resume},                     // the other monitor is
        {fg(right, right, left), false, false, D::Pause},                     // rule off: every monitor pauses
        {fg(Rect{700, 10, 900, 200}, right, right), false, true, D::Resume},  // a small window covers nothing
        {fg(Rect{700, 10, 900, 200}, right, left), true, true, D::Pause},     // the focus rule is not narrowed
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecidePause(c.f, true, c.onFocus, c.coveredOnly), c.want)
            << c.f.windowRect.left << " own=" << c.f.ownMonitorRect.left << " focus=" << c.onFocus
            << " coveredOnly=" << c.coveredOnly;
}
