// Exposed parts of a still wallpaper are painted again at once, with
// accelerated compositing and without: a window dragged across the page and
// closed leaves no trail. The rendering mode is forced through the
// config.ini beside the player's program.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "players/protocol.h"
#include "support/harness.h"
#include "support/player_harness.h"

using namespace std::chrono_literals;
using testing_support::PixelAt;
using testing_support::PlayerHarness;
using testing_support::Process;
using testing_support::Sandbox;
using testing_support::TempDir;
using testing_support::XServer;

TEST(WallpaperRepaint, AWindowDraggedAcrossAStillPageLeavesNoTrail) {
    const std::string probe = testing_support::SourceDir() + "/tests/player/fixtures/probe/index.html";
    for (const std::string mode : {"on", "off"}) {
        SCOPED_TRACE("HardwareAcceleration=" + mode);
        XServer x(1280, 720);
        ASSERT_TRUE(x.StartWindowManager());
        Sandbox box;
        testing_support::ProgramFolder folder;
        testing_support::WriteFile(folder.config(), "[Performance]\nHardwareAcceleration=" + mode + "\n");
        PlayerHarness player(box);
        player.SetProgram(folder.program());
        // The engine's own switch would turn compositing off whatever the mode.
        ASSERT_TRUE(player.Start(15s, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}}));
        ASSERT_TRUE(player.Send(BuildThemeCommand(probe, 0, 0, 1280, 720)));
        ASSERT_TRUE(player.WaitForLog("[wp-page] DCL|", 30s)) << player.Log();
        EXPECT_EQ(player.CountLog("[Wallpaper] rendering: accelerated compositing " + mode +
                                  " (HardwareAcceleration=" + mode + " in config.ini)"),
                  1u)
            << player.Log();
        // The page's blue is on the screen where the window will pass.
        const std::vector<std::pair<int, int>> path = {{230, 394}, {470, 346}, {710, 298}, {950, 250}};
        auto allBlue = [](const std::vector<std::string>& c) {
            for (const auto& colour : c)
                if (colour != "srgb(30,90,168)") return false;
            return true;
        };
        ASSERT_TRUE(testing_support::WaitForScreen(x, testing_support::ShotPath("repaint-" + mode + "-before.png"),
                                                   path, allBlue, 20s));

        Process logo({"xlogo", "-geometry", "200x200+50+300"}, {{"DISPLAY", x.display()}});
        std::string id;
        ASSERT_TRUE(testing_support::WaitUntil(
            [&] {
                testing_support::Run("DISPLAY=" + x.display() + " xdotool search --class xlogo 2>/dev/null | head -n 1",
                                     &id);
                return !id.empty();
            },
            10s));
        while (!id.empty() && id.back() == '\n') id.pop_back();
        for (int i = 0; i <= 24; ++i) {
            testing_support::Run("DISPLAY=" + x.display() + " xdotool windowmove " + id + " " +
                                 std::to_string(50 + i * 40) + " " + std::to_string(300 - i * 8));
            std::this_thread::sleep_for(40ms);
        }
        logo.Kill();
        // Where the window was on its way (its middle at steps 2, 8, 14, 20):
        // the page's blue again.
        const std::string shot = testing_support::ShotPath("repaint-" + mode + ".png");
        EXPECT_TRUE(testing_support::WaitForScreen(x, shot, path, allBlue, 10s));
        for (int i : {2, 8, 14, 20}) {
            const int px = 150 + i * 40, py = 410 - i * 8;
            EXPECT_EQ(PixelAt(shot, px, py), "srgb(30,90,168)") << "at " << px << "," << py;
        }
        ASSERT_TRUE(player.Send(BuildExitCommand()));
        EXPECT_EQ(player.WaitExit(15s), 0);
    }
}
