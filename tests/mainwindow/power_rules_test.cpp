// The power rules end to end: the tests' own system and session buses with
// UPower, logind and screen-saver services of their own, a main window in
// this process and its real players on two monitors. Going on battery, a
// locked session and an active screen saver hold the wallpapers (each player
// hides its page), and their end lets them run again; the battery rule
// "lower to 15 frames per second" caps them instead. The pure rule is
// checked on its own first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "main_dlg_fixture.h"
#include "mainwindow/main_dlg.h"
#include "mainwindow/power_services.h"
#include "mainwindow/ui_support.h"
#include "platform/desktop/top_window.h"
#include "themes/power_settings.h"

namespace {

using namespace std::chrono_literals;
using namespace maindlg_test;

TEST(PowerRule, Verdicts) {
    struct Case {
        PowerSettings settings;
        PowerState state;
        PowerVerdict verdict;
    };
    const Case cases[] = {
        {{0, 1, 1}, {}, {false, 0}},
        {{30, 1, 1}, {}, {false, 30}},
        {{30, 1, 1}, {true, false, false}, {true, 30}},   // on battery: paused
        {{0, 2, 1}, {true, false, false}, {false, 15}},   // on battery: lowered to 15
        {{60, 2, 1}, {true, false, false}, {false, 15}},  //
        {{15, 2, 1}, {true, false, false}, {false, 15}},  // a lower cap stays
        {{0, 0, 1}, {true, false, false}, {false, 0}},    // battery rule off
        {{0, 1, 1}, {false, true, false}, {true, 0}},     // locked
        {{0, 1, 1}, {false, false, true}, {true, 0}},     // screen saver
        {{0, 1, 0}, {false, true, true}, {false, 0}},     // lock rule off
        {{0, 2, 1}, {true, true, false}, {true, 15}},     // both: held
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecidePower(c.settings, c.state), c.verdict)
            << c.settings.MaxFps << "/" << c.settings.OnBattery << "/" << c.settings.PauseOnLock << " battery "
            << c.state.onBattery << " locked " << c.state.sessionLocked << " saver " << c.state.screenSaverActive;
}

// Occurrences of `needle` in `text`.
size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

TEST(PowerRules, BatteryLockAndScreenSaverHoldThePlayers) {
    Server();
    SetMonitors(2);
    testing_support::TempDir dir;
    power_test::TestBus system(dir.path(), "system");
    power_test::TestBus session(dir.path(), "session");
    ASSERT_FALSE(system.address.empty());
    ASSERT_FALSE(session.address.empty());
    power_test::PowerServices services(system.address, session.address);
    ASSERT_TRUE(services.ok());
    setenv("DBUS_SYSTEM_BUS_ADDRESS", system.address.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", session.address.c_str(), 1);
    unsetenv("XDG_SESSION_ID");

    MakeTheme(dir / "wallpapers", "red", "红色", "#c03030");
    auto places = ui_test::PlacesUnder(dir.path(), dir / "wallpapers");
    size_t mark = LogSize();
    {
        CMainDlg dlg(places);
        ASSERT_TRUE(dlg.Create());
        dlg.Window()->Hide();
        dlg.ApplyTheme(0);
        ASSERT_TRUE(PumpUntil([&] { return dlg.StatusText().rfind("已应用", 0) == 0; }, 40s)) << dlg.StatusText();
        ASSERT_EQ(dlg.CopyPlayers().size(), 2u);
        auto heldCount = [&] { return Count(LogSince(mark), "[Wallpaper] power rule: held (hidden)"); };
        auto releasedCount = [&] { return Count(LogSince(mark), "[Wallpaper] power rule: released"); };
        // Both players have their web view before the rules change.
        ASSERT_TRUE(PumpUntil([&] { return Count(LogSince(mark), "  put_IsVisible(TRUE)") >= 2; }, 40s));

        // Each cause holds both players; its end releases them.
        size_t held = 0, released = 0;
        auto expectRound = [&](const char* what, const std::function<void(bool)>& set) {
            set(true);
            held += 2;
            EXPECT_TRUE(PumpUntil([&] { return heldCount() >= held; }, 20s)) << what << "\n" << LogSince(mark);
            EXPECT_TRUE(dlg.m_powerVerdict.hold) << what;
            set(false);
            released += 2;
            EXPECT_TRUE(PumpUntil([&] { return releasedCount() >= released; }, 20s)) << what << "\n" << LogSince(mark);
            EXPECT_FALSE(dlg.m_powerVerdict.hold) << what;
        };
        expectRound("battery", [&](bool on) { services.SetOnBattery(on); });
        expectRound("lock", [&](bool on) { services.SetLocked(on); });
        expectRound("screen saver", [&](bool on) { services.SetScreenSaver(on); });

        // Saved from the settings view: on battery the players are capped at
        // 15 frames per second, and run uncapped again on mains power.
        dlg.SaveSettingsFromUi(R"({"action":"save-settings","onBattery":2})");
        services.SetOnBattery(true);
        EXPECT_TRUE(PumpUntil([&] { return Count(LogSince(mark), "[Wallpaper] frame-rate cap: 15") >= 2; }, 20s))
            << LogSince(mark);
        EXPECT_EQ(heldCount(), held) << "lowered, not paused";
        services.SetOnBattery(false);
        EXPECT_TRUE(PumpUntil([&] { return Count(LogSince(mark), "[Wallpaper] frame-rate cap: 0") >= 2; }, 20s));
        EXPECT_NE(testing_support::ReadFile(GetConfigPath(places.settings)).find("OnBattery=2"), std::string::npos);
    }
    EXPECT_TRUE(PumpUntil([] { return RunningPlayerPids().empty(); }, 10s));
    testing_support::UseOwnSessionBus();  // none launched for the display
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
