// The program itself, as a user starts it: build/screen under Xvfb with a
// window manager finds the repository's ui/ and wallpapers/ from its own
// place, shows the gallery, and a click on the first tile puts that theme on
// the desktop behind the window.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ShotPath;

TEST(UiProgram, GalleryThenATileClickPutsTheThemeOnTheDesktop) {
    if (!fs::exists(testing_support::ScreenBinary())) GTEST_SKIP() << "build/screen is not built";
    testing_support::XServer x(1600, 900);
    x.StartWindowManager();
    testing_support::Sandbox box;
    // A folder of its own: the applied theme is stored in its config.ini.
    testing_support::ProgramFolder folder;
    testing_support::Process program({folder.program()}, box.Env(), box.temp() + "/screen.out");

    ASSERT_TRUE(box.WaitForLog("  UI CtrlCallback hr=0x00000000", 60s)) << box.ReadLog();
    std::string id;
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            id.clear();
            testing_support::Run(
                "DISPLAY=" + x.display() + " xdotool search --name 'Vantrel桌面' 2>/dev/null | head -n 1", &id);
            return !id.empty();
        },
        20s));
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    const auto g = testing_support::WindowGeometry(x.display(), id);
    const int wx = g.x, wy = g.y, ww = g.width, wh = g.height;
    ASSERT_TRUE(wx >= 0 && wy >= 0 && ww > 0 && wh > 0) << "window " << id;

    // Give the page time to draw its tiles, then look at it.
    std::this_thread::sleep_for(4s);
    ASSERT_TRUE(x.Screenshot(ShotPath("program_gallery.png")));

    // The first tile's picture lies in the upper left of the gallery.
    const int cx = wx + ww * 17 / 100, cy = wy + wh * 33 / 100;
    testing_support::Run("DISPLAY=" + x.display() + " xdotool mousemove " + std::to_string(cx) + " " +
                         std::to_string(cy) + " click 1");
    ASSERT_TRUE(box.WaitForLog("ApplyTheme idx=0", 15s)) << box.ReadLog();
    ASSERT_TRUE(box.WaitForLog("[wp-page] DCL|", 45s)) << box.ReadLog();
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(x.Screenshot(ShotPath("program_applied.png")));
    EXPECT_TRUE(program.running());
}

}  // namespace
