// The program as a new user meets it on an X desktop with an opaque icon
// layer: build/screen under openbox with pcmanfm --desktop (a HOME with files
// on its Desktop, a session bus of its own). A click on the first tile puts
// the theme on the desktop above pcmanfm's background; the user is told once
// that the icons are covered; desktop clicks, pcmanfm's own menu, a window
// that covers the wallpaper and a switch to another theme all leave the
// wallpaper in its place.
#include <gtest/gtest.h>

#include <filesystem>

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
    // Its desktop window is mapped (the program looks for it when it applies).
    ASSERT_TRUE(WaitUntil(
        [&] { return !FirstLine(dpy + "xdotool search --onlyvisible --class pcmanfm 2>/dev/null").empty(); }, 20s));

    // A folder of its own: the applied theme is stored in its config.ini,
    // never in the build folder's.
    testing_support::ProgramFolder folder;
    Process program({folder.program()}, env, box.temp() + "/screen.out");
    // What a failure shows: the log and the end of the program's own output.
    auto state = [&] {
        const std::string out = testing_support::ReadFile(box.temp() + "/screen.out");
        return box.ReadLog() + "\n--- program output ---\n" + out.substr(out.size() > 6000 ? out.size() - 6000 : 0) +
               "\n--- running: " + (program.running() ? "yes" : "no");
    };
    ASSERT_TRUE(box.WaitForLog("  UI CtrlCallback hr=0x00000000", 60s)) << state();
    std::string main;
    ASSERT_TRUE(WaitUntil(
        [&] {
            main = FirstLine(dpy + "xdotool search --name 'Vantrel桌面' 2>/dev/null");
            return !main.empty();
        },
        20s));
    const auto g = testing_support::WindowGeometry(x.display(), main);
    ASSERT_TRUE(g.width > 0 && g.height > 0);
    auto clickTile = [&](int percentX) {
        testing_support::Run(dpy + "xdotool mousemove " + std::to_string(g.x + g.width * percentX / 100) + " " +
                             std::to_string(g.y + g.height * 33 / 100) + " click 1");
    };
    // The gallery is drawn (and its tiles take clicks) once the first tile's
    // picture shows where the click goes, no longer a plain background (the
    // empty window's, the page's own or the black of a window not drawn
    // yet), and the page's own background lies below the tiles: a window
    // mapped but not drawn yet still shows the wallpaper. (The reported
    // position may count the title bar twice: the points allow for it.)
    const std::vector<std::pair<int, int>> galleryPoints = {{g.x + g.width * 17 / 100, g.y + g.height * 33 / 100},
                                                            {g.x + g.width / 2, g.y + g.height * 92 / 100},
                                                            {g.x + g.width * 3 / 100, g.y + g.height * 92 / 100}};
    auto galleryDrawn = [](const std::vector<std::string>& c) {
        return c[0] != "srgb(0,0,0)" && c[0] != "srgb(28,28,32)" && c[0] != "srgb(13,15,20)" &&
               c[1] == "srgb(13,15,20)" && c[2] == "srgb(13,15,20)";
    };
    auto where = [&](const std::string& shot) {
        std::string text = "window " + std::to_string(g.x) + "," + std::to_string(g.y) + " " + std::to_string(g.width) +
                           "x" + std::to_string(g.height) + ":";
        for (const auto& [px, py] : galleryPoints) text += " " + PixelAt(shot, px, py);
        return text;
    };
    ASSERT_TRUE(
        testing_support::WaitForScreen(x, ShotPath("program_pcmanfm_gallery.png"), galleryPoints, galleryDrawn, 30s))
        << where(ShotPath("program_pcmanfm_gallery.png"));
    clickTile(17);
    ASSERT_TRUE(box.WaitForLog("ApplyTheme idx=0", 15s)) << state();
    ASSERT_TRUE(box.WaitForLog("[wp-page] DCL|", 45s)) << state();
    EXPECT_TRUE(box.WaitForLog("case=above opaque icon window", 5s)) << state();
    ASSERT_TRUE(box.WaitForLog("paints an opaque background: the wallpaper covers its icons", 10s)) << state();

    testing_support::Run(dpy + "xdotool windowminimize " + main);
    ASSERT_TRUE(WaitUntil([&] { return !testing_support::WindowViewable(x.display(), main); }, 10s));
    const std::string black = "srgb(0,0,0)";  // pcmanfm's own background
    auto notBlack = [&](const std::vector<std::string>& c) { return c[0] != black; };
    EXPECT_TRUE(testing_support::WaitForScreen(x, ShotPath("program_pcmanfm_applied.png"), {{900, 300}}, notBlack, 10s))
        << "the wallpaper shows over pcmanfm's background";

    // One left click on the desktop goes to pcmanfm, which openbox raises.
    testing_support::Run(dpy + "xdotool mousemove 900 300 click 1");
    EXPECT_TRUE(box.WaitForLog("restacked=1", 5s)) << state();
    EXPECT_TRUE(testing_support::WaitForScreen(x, ShotPath("program_pcmanfm_clicked.png"), {{900, 300}}, notBlack, 10s))
        << "still there after a desktop click";

    // pcmanfm's right-click menu opens over the wallpaper.
    testing_support::Run(dpy + "xdotool mousemove 700 300 click 3");
    const std::string menuShot = ShotPath("program_pcmanfm_menu.png");
    auto lightMenu = [](const std::vector<std::string>& c) { return c[0].rfind("srgb(2", 0) == 0; };
    EXPECT_TRUE(testing_support::WaitForScreen(x, menuShot, {{880, 395}}, lightMenu, 10s))
        << "a light menu beside the pointer, not " << PixelAt(menuShot, 880, 395);
    testing_support::Run(dpy + "xdotool key Escape");

    // A window over the whole screen pauses the wallpaper; closing it shows
    // the wallpaper again in its place.
    Process cover({"xlogo", "-geometry", "1280x720+0+0"}, env);
    EXPECT_TRUE(box.WaitForLog("[Wallpaper] covered by other windows, hidden", 10s)) << state();
    cover.Kill();
    EXPECT_TRUE(box.WaitForLog("[Wallpaper] uncovered, shown", 10s)) << state();

    // Another theme from the gallery, then a desktop click again.
    testing_support::Run(dpy + "xdotool windowactivate --sync " + main);
    ASSERT_TRUE(WaitUntil([&] { return testing_support::WindowViewable(x.display(), main); }, 10s)) << state();
    ASSERT_TRUE(
        testing_support::WaitForScreen(x, ShotPath("program_pcmanfm_restored.png"), galleryPoints, galleryDrawn, 20s))
        << where(ShotPath("program_pcmanfm_restored.png"));
    clickTile(50);
    ASSERT_TRUE(box.WaitForLog("SwitchTheme: Navigate(", 20s)) << state();
    ASSERT_TRUE(box.WaitForLogCount("[wp-page] DCL|", 2, 30s)) << state();
    testing_support::Run(dpy + "xdotool windowminimize " + main);
    ASSERT_TRUE(WaitUntil([&] { return !testing_support::WindowViewable(x.display(), main); }, 10s));
    const size_t restacks = box.CountLog("restacked=1");
    testing_support::Run(dpy + "xdotool mousemove 900 300 click 1");
    EXPECT_TRUE(box.WaitForLogCount("restacked=1", restacks + 1, 5s)) << state();
    EXPECT_TRUE(
        testing_support::WaitForScreen(x, ShotPath("program_pcmanfm_switched.png"), {{900, 300}}, notBlack, 10s))
        << "the second theme shows after a desktop click";
    EXPECT_EQ(box.CountLog("paints an opaque background"), 1u) << "told once";
    EXPECT_TRUE(program.running());
}

}  // namespace
