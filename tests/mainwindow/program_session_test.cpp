// A day's use of the program itself, as a user meets it: build/screen (in a
// program folder of the test's own, so its config.ini is private) under
// Xvfb with openbox and two monitors, without a tray host and with one.
//  - The wallpaper applied last comes back at the next start on the same
//    monitor; 停止壁纸 clears it, and the start after that shows nothing.
//  - Without a tray, the interface's 退出 ends the program and every player.
//  - Started by its autostart entry with a tray host, the program stays in
//    the tray; the icon's click brings the window, its menu's 退出 quits.
//  - With an older panel's XEmbed notification area (trayer) the icon is
//    docked there, and the start prints no toolkit criticals.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "main_dlg_fixture.h"
#include "support/harness.h"
#include "tray_host.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::PlayersOf;
using testing_support::Process;
using testing_support::ProgramFolder;
using testing_support::Sandbox;
using testing_support::ShotPath;
using testing_support::TempDir;
using testing_support::WaitUntil;
using testing_support::XServer;

std::string Xdo(const XServer& x, const std::string& args) {
    return testing_support::Xdotool(x.display(), args);
}

std::string VisibleMainWindow(const XServer& x, std::chrono::milliseconds timeout) {
    return testing_support::VisibleMainWindow(x.display(), timeout);
}

// Clicks the top bar's button that ends `fromRight` pixels left of the
// window's right edge (the bar is laid out from the right: 退出 last, 停止壁纸
// before it).
constexpr int kExitButton = 56;
constexpr int kStopButton = 160;
void ClickTopBar(const XServer& x, const std::string& window, int fromRight) {
    const auto g = testing_support::WindowGeometry(x.display(), window);
    // Relative to the window itself: the reported position of a framed
    // window includes the frame.
    Xdo(x, "mousemove --window " + window + " " + std::to_string(g.width - fromRight) + " 28 click 1");
}

bool DrawnAt(const std::string& window, int px, int py, const std::string& png) {
    return testing_support::WindowDrawnAt(window, px, py, png, 30s);
}

// The `nth` start's interface has its web view and has drawn its top bar
// (the logo at its left end).
bool InterfaceReady(const XServer& x, const Sandbox& box, size_t nth) {
    if (!box.WaitForLogCount("  UI CtrlCallback hr=0x00000000", nth, 60s)) return false;
    const std::string window = VisibleMainWindow(x, 30s);
    return !window.empty() && DrawnAt(window, 32, 28, box.temp() + "/window.png");
}

// An orderly exit leaves nothing in the runtime folder: no player sockets,
// no lock, no activation socket.
void ExpectNothingLeftIn(const std::string& runtime) {
    const std::string ours = runtime + "/Korvessalo";
    if (!fs::exists(ours)) return;
    for (const auto& e : fs::directory_iterator(ours)) ADD_FAILURE() << "left behind: " << e.path();
}

// The lines of a program's output where the toolkit reports its own misuse
// (Gtk-CRITICAL, Gdk-CRITICAL and the like): a start that is in order has none.
std::string ToolkitCriticals(const std::string& outputFile) {
    std::istringstream in(testing_support::ReadFile(outputFile));
    std::string lines;
    for (std::string line; std::getline(in, line);)
        if (line.find("-CRITICAL **") != std::string::npos) lines += line + "\n";
    return lines;
}

struct Library {
    TempDir lib;
    Library() {
        maindlg_test::MakeTheme(lib.path(), "calm", "平静", "#2050a0");
        maindlg_test::MakeTheme(lib.path(), "warm", "暖阳", "#c03030");
    }
};

}  // namespace

TEST(ProgramSession, TheLastWallpaperComesBackOnItsMonitorUntilStoppedAndExitEndsEveryPlayer) {
    if (!fs::exists(testing_support::ScreenBinary())) GTEST_SKIP() << "build/screen is not built";
    XServer x(1280, 720, 2);  // monitors A (0..639) and B (640..1279)
    ASSERT_TRUE(x.StartWindowManager());
    Sandbox box;  // no session bus: no tray host
    Library themes;
    ProgramFolder folder(themes.lib.path());
    // What an earlier session stored: 暖阳 on the second monitor.
    testing_support::WriteFile(folder.config(), "[Wallpaper]\nLastTheme=\"warm\"\nLastTarget=1\n");

    {
        Process program({folder.program()}, box.Env(), box.temp() + "/screen1.out");
        ASSERT_TRUE(box.WaitForLog("RestoreLastWallpaper theme='warm' target=1", 30s)) << box.ReadLog();
        ASSERT_TRUE(box.WaitForLog("[wp-page] DCL|", 45s)) << box.ReadLog();
        ASSERT_TRUE(InterfaceReady(x, box, 1)) << box.ReadLog();
        ASSERT_TRUE(WaitUntil([&] { return PlayersOf(program.pid()).size() == 1; }, 10s));
        EXPECT_EQ(ToolkitCriticals(box.temp() + "/screen1.out"), "");
        const std::string shot = ShotPath("session_restored.png");
        ASSERT_TRUE(x.Screenshot(shot));
        // The main window (930x650, centred) leaves the outer strips free.
        EXPECT_EQ(testing_support::PixelAt(shot, 1200, 360), "srgb(192,48,48)") << "暖阳 on monitor B";
        EXPECT_NE(testing_support::PixelAt(shot, 60, 360), "srgb(192,48,48)") << "nothing on monitor A";

        // No tray: the interface's 退出 is the way out, and every player goes.
        const std::set<int> players = PlayersOf(program.pid());
        const std::string window = VisibleMainWindow(x, 10s);
        ASSERT_FALSE(window.empty());
        // Closing the window says once where the wallpaper went and how to
        // quit, and keeps the window this first time.
        // On a loaded machine the window manager may not have focused the
        // window when the key comes, and the key then closes nothing: it is
        // pressed again until the program answers the close.
        bool answered = false;
        for (int attempt = 0; attempt < 3 && !answered; ++attempt) {
            Xdo(x, "windowactivate --sync " + window);
            Xdo(x, "key alt+F4");
            answered = box.WaitForLog("OnCancel: no tray icon", 10s);
        }
        ASSERT_TRUE(answered) << box.ReadLog();
        // The hint shows at the bottom right of the window.
        EXPECT_TRUE(DrawnAt(window, -100, -80, box.temp() + "/window.png"));
        ASSERT_TRUE(x.Screenshot(ShotPath("session_close_without_tray.png")));
        EXPECT_EQ(VisibleMainWindow(x, 1s), window) << "the first close without a tray keeps the window";
        ClickTopBar(x, window, kExitButton);
        EXPECT_EQ(program.Wait(20s), 0) << box.ReadLog();
        for (int p : players) EXPECT_TRUE(WaitUntil([&] { return testing_support::ProcessGone(p); }, 5s)) << p;
        ExpectNothingLeftIn(box.runtime());
    }
    // 退出 keeps what was applied for the next start.
    EXPECT_NE(testing_support::ReadFile(folder.config()).find("LastTheme=\"warm\""), std::string::npos);

    {
        // SIGTERM (the session ending) ends it the same way.
        Process program({folder.program()}, box.Env(), box.temp() + "/screen2.out");
        ASSERT_TRUE(box.WaitForLogCount("RestoreLastWallpaper theme='warm' target=1", 2, 30s)) << box.ReadLog();
        ASSERT_TRUE(box.WaitForLogCount("[wp-page] DCL|", 2, 45s)) << box.ReadLog();
        ASSERT_TRUE(WaitUntil([&] { return PlayersOf(program.pid()).size() == 1; }, 10s));
        const std::set<int> players = PlayersOf(program.pid());
        program.Signal(SIGTERM);
        EXPECT_EQ(program.Wait(20s), 0) << box.ReadLog();
        for (int p : players) EXPECT_TRUE(WaitUntil([&] { return testing_support::ProcessGone(p); }, 5s)) << p;
        ExpectNothingLeftIn(box.runtime());
    }

    {
        Process program({folder.program()}, box.Env(), box.temp() + "/screen3.out");
        ASSERT_TRUE(box.WaitForLogCount("RestoreLastWallpaper theme='warm' target=1", 3, 30s)) << box.ReadLog();
        ASSERT_TRUE(box.WaitForLogCount("[wp-page] DCL|", 3, 45s)) << box.ReadLog();
        ASSERT_TRUE(InterfaceReady(x, box, 3));
        ASSERT_TRUE(WaitUntil([&] { return PlayersOf(program.pid()).size() == 1; }, 10s));
        const std::string window = VisibleMainWindow(x, 10s);
        ASSERT_FALSE(window.empty());
        ClickTopBar(x, window, kStopButton);
        ASSERT_TRUE(WaitUntil(
            [&] { return testing_support::ReadFile(folder.config()).find("LastTheme=\n") != std::string::npos; }, 10s))
            << testing_support::ReadFile(folder.config());
        EXPECT_TRUE(WaitUntil([&] { return PlayersOf(program.pid()).empty(); }, 10s));
        ClickTopBar(x, window, kExitButton);
        EXPECT_EQ(program.Wait(20s), 0);
    }

    {
        // After 停止壁纸 the next start brings nothing back.
        Process program({folder.program()}, box.Env(), box.temp() + "/screen4.out");
        ASSERT_TRUE(InterfaceReady(x, box, 4));
        EXPECT_EQ(box.CountLog("RestoreLastWallpaper theme="), 3u);
        EXPECT_TRUE(PlayersOf(program.pid()).empty());
        const std::string shot = ShotPath("session_after_stop.png");
        ASSERT_TRUE(x.Screenshot(shot));
        EXPECT_NE(testing_support::PixelAt(shot, 1200, 360), "srgb(192,48,48)");
        program.Signal(SIGTERM);
        program.Wait(10s);
    }
}

// A telemetry server that takes connections and never says a word: a
// loopback socket that listens and never reads (the kernel completes the
// connections on its own).
struct SilentServer {
    int fd = -1;
    int port = 0;
    SilentServer() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 16) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port = ntohs(addr.sin_port);
    }
    ~SilentServer() {
        if (fd >= 0) ::close(fd);
    }
};

TEST(ProgramSession, ExitWithASilentTelemetryServerEndsWindowAndWallpapersAtOnce) {
    if (!fs::exists(testing_support::ScreenBinary())) GTEST_SKIP() << "build/screen is not built";
    XServer x(1280, 720, 2);
    ASSERT_TRUE(x.StartWindowManager());
    Sandbox box;
    Library themes;
    ProgramFolder folder(themes.lib.path());
    SilentServer telemetry;
    ASSERT_GT(telemetry.port, 0);
    testing_support::WriteFile(folder.config(),
                               "[Wallpaper]\nLastTheme=\"warm\"\nLastTarget=-1\n[Telemetry]\nHost=127.0.0.1:" +
                                   std::to_string(telemetry.port) + "\n");

    Process program({folder.program()}, box.Env(), box.temp() + "/screen.out");
    ASSERT_TRUE(box.WaitForLogCount("[wp-page] DCL|", 2, 45s)) << box.ReadLog();
    ASSERT_TRUE(InterfaceReady(x, box, 1)) << box.ReadLog();
    ASSERT_TRUE(WaitUntil([&] { return PlayersOf(program.pid()).size() == 2; }, 10s));
    const std::set<int> players = PlayersOf(program.pid());
    const std::string window = VisibleMainWindow(x, 10s);
    ASSERT_FALSE(window.empty());

    // 退出: the window and both wallpapers go first, whatever the telemetry
    // server does; its final upload gets a bounded wait after that.
    ClickTopBar(x, window, kExitButton);
    EXPECT_TRUE(WaitUntil([&] { return VisibleMainWindow(x, 0ms).empty(); }, 2s)) << "the window is gone";
    for (int p : players)
        EXPECT_TRUE(WaitUntil([&] { return testing_support::ProcessGone(p); }, 2s))
            << "player " << p << " still runs 2 s after 退出";
    EXPECT_EQ(program.Wait(20s), 0) << box.ReadLog();
    ExpectNothingLeftIn(box.runtime());
}

// A program folder without its interface: the window would stay an empty
// grey, so the log says where the folder was looked for and a message box
// tells the user the same.
TEST(ProgramSession, AMissingInterfaceFolderIsLoggedAndShown) {
    if (!fs::exists(testing_support::ScreenBinary())) GTEST_SKIP() << "build/screen is not built";
    XServer x(1280, 720);
    ASSERT_TRUE(x.StartWindowManager());
    Sandbox box;
    Library themes;
    ProgramFolder folder(themes.lib.path());
    fs::remove(folder.dir() / "ui");
    const std::string dir = folder.dir().path();
    Process program({folder.program()}, box.Env(), box.temp() + "/screen.out");
    ASSERT_TRUE(box.WaitForLog("InitUiWebView: no ui folder found; looked in '" + dir + "/ui' '" + dir + "/../ui' '" +
                                   dir + "/../../ui' '" + dir + "/../../../ui'",
                               60s))
        << box.ReadLog();
    // The message box: a second window of that caption, over the main window.
    std::string ids;
    ASSERT_TRUE(WaitUntil(
        [&] {
            ids = Xdo(x, "search --onlyvisible --name 'Vantrel桌面 — Vantrel Desktop'");
            return std::count(ids.begin(), ids.end(), '\n') >= 1;
        },
        20s))
        << ids;
    // Both windows mapped in their frames, for the picture.
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::istringstream in(ids);
            for (std::string id; std::getline(in, id);)
                if (!testing_support::WindowViewable(x.display(), id)) return false;
            return true;
        },
        10s));
    ASSERT_TRUE(x.Screenshot(ShotPath("session_missing_ui.png")));
    program.Signal(SIGTERM);
    program.Wait(10s);
}

TEST(ProgramSession, StartedWithTheSessionItStaysInTheTrayUntilTheIconIsClicked) {
    if (!fs::exists(testing_support::ScreenBinary())) GTEST_SKIP() << "build/screen is not built";
    XServer x(1280, 720);
    ASSERT_TRUE(x.StartWindowManager());
    Sandbox box;
    Library themes;
    ProgramFolder folder(themes.lib.path());

    // Without a tray host there would be no way back to a hidden window: the
    // autostart start shows it.
    {
        Process program({folder.program(), "--autostart"}, box.Env(), box.temp() + "/notray.out");
        EXPECT_FALSE(VisibleMainWindow(x, 30s).empty()) << box.ReadLog();
        ASSERT_TRUE(InterfaceReady(x, box, 1)) << box.ReadLog();
        program.Signal(SIGTERM);
        program.Wait(10s);
    }

    tray_test::PrivateBus bus;
    ASSERT_FALSE(bus.address.empty());
    tray_test::FakeWatcher watcher(bus.address);
    ASSERT_TRUE(watcher.ok());
    auto env = box.Env();
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address;
    Process program({folder.program(), "--autostart"}, env, box.temp() + "/tray.out");
    ASSERT_TRUE(box.WaitForLog("[startup] started by the autostart entry: window hidden in the tray", 30s))
        << box.ReadLog();
    ASSERT_TRUE(WaitUntil([&] { return !watcher.Item().first.empty(); }, 10s)) << "the item registers";
    EXPECT_TRUE(VisibleMainWindow(x, 1s).empty()) << "the window stays hidden";
    ASSERT_TRUE(x.Screenshot(ShotPath("session_autostart_hidden.png")));
    // A hidden window has no interface view yet: it costs nothing until shown.
    EXPECT_EQ(box.ReadLog().find("UI CtrlCallback", box.ReadLog().find("started by the autostart entry")),
              std::string::npos)
        << box.ReadLog();

    // The icon's primary click shows the window, and its interface.
    tray_test::Panel panel(bus.address, watcher.Item());
    ASSERT_TRUE(panel.Activate("Activate"));
    EXPECT_FALSE(VisibleMainWindow(x, 10s).empty());
    ASSERT_TRUE(InterfaceReady(x, box, 2)) << box.ReadLog();
    ASSERT_TRUE(x.Screenshot(ShotPath("session_autostart_shown.png")));

    // The menu (the secondary click) still offers 退出, which ends the program.
    GVariant* menu = panel.ItemProperty("Menu");
    ASSERT_TRUE(menu);
    const std::string menuPath = g_variant_get_string(menu, nullptr);
    g_variant_unref(menu);
    const auto entries = panel.MenuEntries(menuPath);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].first, "退出");
    ASSERT_TRUE(panel.Click(menuPath, entries[2].second));
    EXPECT_EQ(program.Wait(20s), 0) << box.ReadLog();
}

TEST(ProgramSession, AnXEmbedTrayDocksTheIconAndTheStartPrintsNoToolkitCriticals) {
    if (!fs::exists(testing_support::ScreenBinary())) GTEST_SKIP() << "build/screen is not built";
    XServer x(1280, 720, 2);
    ASSERT_TRUE(x.StartWindowManager());
    Sandbox box;  // no session bus: no StatusNotifier host, only the XEmbed area
    Library themes;
    ProgramFolder folder(themes.lib.path());
    Process trayer({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                    "--expand", "false", "--transparent", "false"},
                   {{"DISPLAY", x.display()}}, box.temp() + "/trayer.out");
    ASSERT_TRUE(WaitUntil([&] { return !Xdo(x, "search --onlyvisible --name panel | head -n 1").empty(); }, 10s))
        << "trayer runs";

    Process program({folder.program()}, box.Env(), box.temp() + "/screen.out");
    ASSERT_TRUE(InterfaceReady(x, box, 1)) << box.ReadLog();
    // The icon's window, docked in the panel, under the program's own class.
    std::string icon;
    ASSERT_TRUE(WaitUntil(
        [&] {
            icon = Xdo(x, "search --onlyvisible --classname Korvessalo | head -n 1");
            return !icon.empty();
        },
        10s))
        << box.ReadLog();
    ASSERT_TRUE(x.Screenshot(ShotPath("session_xembed_tray.png")));
    EXPECT_EQ(ToolkitCriticals(box.temp() + "/screen.out"), "");
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(20s), 0) << box.ReadLog();
}
