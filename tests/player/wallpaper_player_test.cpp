// A real player process showing a bundled theme over one monitor: the page
// covers exactly the monitor rectangle, is attached once, and the window is
// gone after the exit command.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>

#include "player/wallpaper_wnd.h"
#include "players/protocol.h"
#include "support/harness.h"
#include "support/player_harness.h"

using namespace std::chrono_literals;
using testing_support::PlayerHarness;
using testing_support::Sandbox;
using testing_support::XServer;

// Drives the player from outside: commands go in through Send, and the log and screenshots of the
// X screen show what came of them. Each step waits for its log line before the next one relies on
// it, and the exit is checked last because it ends the process.
TEST(WallpaperPlayer, BundledThemeCoversItsMonitorAndLeavesOnExit) {
    XServer x(1280, 720);
    x.StartWindowManager();
    Sandbox box;
    PlayerHarness player(box);
    ASSERT_TRUE(player.Start());
    const std::string theme = testing_support::SourceDir() + "/wallpapers/aurora-palette/index.html";
    ASSERT_TRUE(player.Send(BuildThemeCommand(theme, 0, 0, 1280, 720)));
    ASSERT_TRUE(player.WaitForLog("[wp-page] DCL|sz=1280x720 dpr=1", 30s)) << player.Log();
    ASSERT_TRUE(player.WaitForLog("NavigationCompleted ok=1 errStatus=0 uri=kvs://" +
                                      WallpaperHostName(testing_support::SourceDir() + "/wallpapers/aurora-palette") +
                                      "/index.html",
                                  10s));
    // A count of exactly one also rules out a second attachment, which would log the same
    // rectangle again.
    EXPECT_EQ(player.CountLog("wanted=(0,0 1280x720) actualWindowRect=(0,0)-(1280,720)"), 1u) << player.Log();
    EXPECT_EQ(player.CountLog("[wp-page] ERR|"), 0u) << player.Log();
    const std::string shot = box.dir() / "one-monitor.png";
    // A painted page, not the black root: many colours across the screen.
    std::string colours;
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] {
            // Emptied on each attempt, so the number parsed below cannot be left over from an
            // earlier one.
            colours.clear();
            if (!x.Screenshot(shot)) return false;
            testing_support::Run("convert '" + shot + "' -format '%k' info:", &colours);
            // atoi gives 0 for empty or non-numeric output, so a failed conversion counts as "not
            // painted yet" and is tried again.
            return std::atoi(colours.c_str()) > 50;
        },
        20s))
        << colours;
    // The copy is optional and its result is not checked, so a bad folder does not fail the test.
    if (const char* keep = std::getenv("SCREEN_KEEP_SHOTS"))
        testing_support::Run("cp '" + shot + "' '" + std::string(keep) + "/one-monitor.png'");

    ASSERT_TRUE(player.Send(BuildExitCommand()));
    // Waiting for the exit first gives the detach line its last chance to be written before it is
    // counted.
    EXPECT_EQ(player.WaitExit(15s), 0);
    EXPECT_EQ(player.CountLog("[Wallpaper] detached: window="), 1u);
    const std::string after = box.dir() / "after.png";
    ASSERT_TRUE(x.Screenshot(after));
    std::string left;
    testing_support::Run("convert '" + after + "' -format '%k' info:", &left);
    EXPECT_LE(std::stoi(left), 2) << "the wallpaper is gone and the root repainted";
}
