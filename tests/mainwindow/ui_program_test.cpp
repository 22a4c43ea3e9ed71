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

    // The first tile's picture lies in the upper left of the gallery; the
    // page has drawn its tiles once no plain background shows there (the
    // empty window's, the page's own or the black of a window not drawn yet).
    const int cx = wx + ww * 17 / 100, cy = wy + wh * 33 / 100;
    ASSERT_TRUE(testing_support::WaitForScreen(
        x, ShotPath("program_gallery.png"), {{cx, cy}},
        [](const std::vector<std::string>& c) {
            return c[0] != "srgb(0,0,0)" && c[0] != "srgb(28,28,32)" && c[0] != "srgb(13,15,20)";
        },
        30s));
    testing_support::Run("DISPLAY=" + x.display() + " xdotool mousemove " + std::to_string(cx) + " " +
                         std::to_string(cy) + " click 1");
    ASSERT_TRUE(box.WaitForLog("ApplyTheme idx=0", 15s)) << box.ReadLog();
    ASSERT_TRUE(box.WaitForLog("[wp-page] DCL|", 45s)) << box.ReadLog();
    // The wallpaper shows beside the window, where the bare root was black.
    EXPECT_TRUE(testing_support::WaitForScreen(
        x, ShotPath("program_applied.png"), {{20, 360}},
        [](const std::vector<std::string>& c) { return c[0] != "srgb(0,0,0)"; }, 30s));
    EXPECT_TRUE(program.running());
}

}  // namespace
