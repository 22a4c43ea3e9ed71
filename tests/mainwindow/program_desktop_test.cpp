// The program as a new user meets it on an X desktop with an opaque icon
// layer: build/screen under openbox with pcmanfm --desktop (a HOME with files
// on its Desktop, a session bus of its own). A click on the first tile puts
// the theme on the desktop above pcmanfm's background; the user is told once
// that the icons are covered; desktop clicks, pcmanfm's own menu, a window
// that covers the wallpaper and a switch to another theme all leave the
// wallpaper in its place.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/harness.h"
#include "support/session_services.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::PixelAt;
using testing_support::Process;
using testing_support::ShotPath;
using testing_support::WaitUntil;

std::string FirstLine(const std::string& command) {
    std::string out;
    testing_support::Run(command, &out);
    const size_t end = out.find('\n');
    return end == std::string::npos ? out : out.substr(0, end);
}

TEST(ProgramOnDesktop, OpenboxWithPcmanfmsIconLayer) {
    if (!fs::exists(testing_support::ScreenBinary())) GTEST_SKIP() << "build/screen is not built";
    testing_support::XServer x(1280, 720);
    ASSERT_TRUE(x.StartWindowManager());
    const std::string dpy = "DISPLAY=" + x.display() + " ";
    testing_support::Sandbox box;
    testing_support::SessionBus bus;
    ASSERT_TRUE(bus.Start());
    fs::create_directories(box.home() + "/Desktop/Projects");
    testing_support::WriteFile(box.home() + "/Desktop/notes.txt", "notes");
    auto env = box.Env();
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    Process icons({"pcmanfm", "--desktop"}, env, box.temp() + "/pcmanfm.out");
    ASSERT_TRUE(WaitUntil([&] { return !FirstLine(dpy + "xdotool search --class pcmanfm 2>/dev/null").empty(); }, 20s));
    std::this_thread::sleep_for(1s);

    // A folder of its own: the applied theme is stored in its config.ini,
    // never in the build folder's.
    testing_support::ProgramFolder folder;
    Process program({folder.program()}, env, box.temp() + "/screen.out");
    ASSERT_TRUE(box.WaitForLog("  UI CtrlCallback hr=0x00000000", 60s)) << box.ReadLog();
    std::string main;
    ASSERT_TRUE(WaitUntil(
        [&] {
            main = FirstLine(dpy + "xdotool search --name 'Vantrel桌面' 2>/dev/null");
            return !main.empty();
        },
        20s));
    const auto g = testing_support::WindowGeometry(x.display(), main);
    ASSERT_TRUE(g.width > 0 && g.height > 0);
    std::this_thread::sleep_for(4s);  // the gallery draws its tiles
    auto clickTile = [&](int percentX) {
        testing_support::Run(dpy + "xdotool mousemove " + std::to_string(g.x + g.width * percentX / 100) + " " +
                             std::to_string(g.y + g.height * 33 / 100) + " click 1");
    };
    clickTile(17);
    ASSERT_TRUE(box.WaitForLog("ApplyTheme idx=0", 15s)) << box.ReadLog();
    ASSERT_TRUE(box.WaitForLog("[wp-page] DCL|", 45s)) << box.ReadLog();
    EXPECT_TRUE(box.WaitForLog("case=above opaque icon window", 5s)) << box.ReadLog();
    ASSERT_TRUE(box.WaitForLog("paints an opaque background: the wallpaper covers its icons", 10s)) << box.ReadLog();

    testing_support::Run(dpy + "xdotool windowminimize " + main);
    std::this_thread::sleep_for(2s);
    const std::string black = "srgb(0,0,0)";  // pcmanfm's own background
    std::string shot = ShotPath("program_pcmanfm_applied.png");
    ASSERT_TRUE(x.Screenshot(shot));
    EXPECT_NE(PixelAt(shot, 900, 300), black) << "the wallpaper shows over pcmanfm's background";

    // One left click on the desktop goes to pcmanfm, which openbox raises.
    testing_support::Run(dpy + "xdotool mousemove 900 300 click 1");
    EXPECT_TRUE(box.WaitForLog("restacked=1", 5s)) << box.ReadLog();
    std::this_thread::sleep_for(500ms);
    shot = ShotPath("program_pcmanfm_clicked.png");
    ASSERT_TRUE(x.Screenshot(shot));
    EXPECT_NE(PixelAt(shot, 900, 300), black) << "still there after a desktop click";

    // pcmanfm's right-click menu opens over the wallpaper.
    testing_support::Run(dpy + "xdotool mousemove 700 300 click 3");
    std::this_thread::sleep_for(1s);
    shot = ShotPath("program_pcmanfm_menu.png");
    ASSERT_TRUE(x.Screenshot(shot));
    const std::string menu = PixelAt(shot, 880, 395);
    EXPECT_TRUE(menu.rfind("srgb(2", 0) == 0) << "a light menu beside the pointer, not " << menu;
    testing_support::Run(dpy + "xdotool key Escape");

    // A window over the whole screen pauses the wallpaper; closing it shows
    // the wallpaper again in its place.
    Process cover({"xlogo", "-geometry", "1280x720+0+0"}, env);
    EXPECT_TRUE(box.WaitForLog("[Wallpaper] covered by other windows, hidden", 10s)) << box.ReadLog();
    cover.Kill();
    EXPECT_TRUE(box.WaitForLog("[Wallpaper] uncovered, shown", 10s)) << box.ReadLog();

    // Another theme from the gallery, then a desktop click again.
    testing_support::Run(dpy + "xdotool windowactivate --sync " + main);
    std::this_thread::sleep_for(1s);
    clickTile(50);
    ASSERT_TRUE(box.WaitForLog("SwitchTheme: Navigate(", 20s)) << box.ReadLog();
    ASSERT_TRUE(box.WaitForLogCount("[wp-page] DCL|", 2, 30s)) << box.ReadLog();
    testing_support::Run(dpy + "xdotool windowminimize " + main);
    std::this_thread::sleep_for(1s);
    const size_t restacks = box.CountLog("restacked=1");
    testing_support::Run(dpy + "xdotool mousemove 900 300 click 1");
    EXPECT_TRUE(box.WaitForLogCount("restacked=1", restacks + 1, 5s)) << box.ReadLog();
    std::this_thread::sleep_for(1500ms);
    shot = ShotPath("program_pcmanfm_switched.png");
    ASSERT_TRUE(x.Screenshot(shot));
    EXPECT_NE(PixelAt(shot, 900, 300), black) << "the second theme shows after a desktop click";
    EXPECT_EQ(box.CountLog("paints an opaque background"), 1u) << "told once";
    EXPECT_TRUE(program.running());
}

}  // namespace
