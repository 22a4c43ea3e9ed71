// The program under a real headless sway: wallpapers on the background
// layer of each output, the monitor list from the compositor, the monitor
// target, the pause rules from the compositor's toplevel list, the pointer
// taken by the wallpaper surface itself, and no player left behind.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include <signal.h>
#include <unistd.h>

#include "display/monitors.h"
#include "mainwindow/main_dlg.h"
#include "mainwindow/ui_support.h"
#include "platform/desktop/desktop_session.h"
#include "platform/desktop/toolkit.h"
#include "platform/desktop/top_window.h"
#include "platform/web/webview.h"
#include "players/player_proxy.h"
#include "players/protocol.h"
#include "support/harness.h"
#include "support/proxy_harness.h"
#include "sway_session.h"

using namespace std::chrono_literals;
using testing_support::Pump;
using testing_support::PumpUntil;
namespace fs = std::filesystem;

namespace {

const Rect kFirst{0, 0, 1280, 720};
const Rect kSecond{1280, 0, 2560, 720};
constexpr const char* kBundled = "system-monitor";
// What sway shows where no surface covers an output.
constexpr const char* kEmptyOutput = "srgb(63,63,63)";

struct Session {
    testing_support::Sandbox box;
    std::string library;  // the tests' own themes
};

Session& Shared() {
    static Session* s = [] {
        auto* session = new Session();
        testing_support::RemoveAtExit(session->box.dir().path());
        testing_support::UseSandboxEnvironment(session->box);
        setenv("GDK_BACKEND", "wayland", 1);  // the sandbox names X11 for the other suites
        // The web processes' own sandbox binds the compositor's socket by its
        // name in the runtime folder, as a session has it: the sandbox's
        // runtime folder gets the socket (a hard link) under that name.
        const std::string socketName = "wayland-1";
        if (::link(sway_test::WaylandSocket().c_str(), (session->box.runtime() + "/" + socketName).c_str()) != 0)
            std::abort();
        setenv("WAYLAND_DISPLAY", socketName.c_str(), 1);
        testing_support::UseOwnSessionBus();
        PlayerProxy::SetPlayerProgram(testing_support::ScreenBinary());
        int argc = 0;
        char** argv = nullptr;
        if (!platform::InitToolkit(&argc, &argv)) std::abort();
        session->library = session->box.dir() / "library";
        // A still page that reports what reaches it: visibility changes, the
        // scripted pointer events, and any event the web view would deliver
        // itself (trusted ones), which must never come.
        const std::string dir = session->library + "/probe";
        fs::create_directories(dir);
        testing_support::WriteFile(dir + "/LivelyInfo.json",
                                   "{\"Title\":\"probe\",\"Desc\":\"t\",\"FileName\":\"index.html\"}\n");
        testing_support::WriteFile(
            dir + "/index.html",
            "<!doctype html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;height:100%;"
            "background:#1e5aa8}</style></head><body><script>"
            "document.addEventListener('visibilitychange',function(){console.error('VIS|'+document."
            "visibilityState);});"
            "window.livelyMouseMove=function(x,y){console.error('MOVE|'+x+','+y);};"
            "window.livelySystemInformation=function(t){var o=JSON.parse(t);"
            "console.error('SYS|'+(typeof o.CurrentCpu)+'|'+(typeof o.TotalRam));};"
            "['mousedown','mouseup','click','mousemove'].forEach(function(n){document.addEventListener(n,"
            "function(e){if(e.isTrusted)console.error('NATIVE|'+n);else if(n!=='mousemove')"
            "console.error('BTN|'+n+'|'+e.clientX+','+e.clientY);});});"
            "</script></body></html>\n");
        return session;
    }();
    return *s;
}

std::string LogText() {
    return testing_support::ReadFile(Shared().box.LogPath());
}

size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

// A main window over `library`: a normal toplevel of the session, hidden
// once made (the tests drive it directly).
struct Control {
    testing_support::TempDir root;
    std::unique_ptr<CMainDlg> dlg;
    // `place` holds the settings (a folder of the Control's own when empty).
    explicit Control(const std::string& library, const std::string& place = {}) {
        dlg = std::make_unique<CMainDlg>(ui_test::PlacesUnder(place.empty() ? root.path() : place, library));
        EXPECT_TRUE(dlg->Create());
        if (dlg->Window()) dlg->Window()->Hide();
    }
    ~Control() {
        dlg.reset();
        // The players go with the window.
    }
    int Index(const std::string& folder) const {
        for (size_t i = 0; i < dlg->m_themes.size(); ++i)
            if (dlg->m_themes[i].folderName == folder) return static_cast<int>(i);
        return -1;
    }
    bool Apply(const std::string& folder) {
        const int idx = Index(folder);
        if (idx < 0) return false;
        dlg->ApplyTheme(idx);
        return PumpUntil(
                   [&] {
                       return dlg->StatusText().rfind("已应用", 0) == 0 || dlg->StatusText().rfind("应用失败", 0) == 0;
                   },
                   60s) &&
               dlg->StatusText().rfind("已应用", 0) == 0;
    }
    std::vector<int> Pids() const {
        std::vector<int> pids;
        for (const auto& p : dlg->CopyPlayers()) pids.push_back(static_cast<int>(p->pid()));
        return pids;
    }
};

// Waits until the four corner pixels of each output in `filled` show the
// page (not sway's empty grey) and those of each output in `empty` show the
// grey; leaves the last screenshot at `png`.
bool WaitForCorners(const std::vector<Rect>& filled, const std::vector<Rect>& empty, const std::string& png,
                    std::string* seen) {
    return PumpUntil(
        [&] {
            if (!sway_test::Grim(png)) return false;
            seen->clear();
            bool ok = true;
            auto check = [&](const Rect& r, bool wantFilled) {
                for (auto [x, y] : {std::pair{r.left + 1, r.top + 1}, std::pair{r.right - 2, r.top + 1},
                                    std::pair{r.left + 1, r.bottom - 2}, std::pair{r.right - 2, r.bottom - 2}}) {
                    const std::string c = testing_support::PixelAt(png, x, y);
                    *seen += std::to_string(x) + "," + std::to_string(y) + "=" + c + " ";
                    ok = ok && ((c != kEmptyOutput) == wantFilled);
                }
            };
            for (const Rect& r : filled) check(r, true);
            for (const Rect& r : empty) check(r, false);
            return ok;
        },
        30s);
}

std::vector<MonitorEntry> WaitForMonitors(size_t count) {
    std::vector<MonitorEntry> list;
    PumpUntil(
        [&] {
            list = EnumerateMonitors();
            return list.size() == count;
        },
        10s);
    return list;
}

TEST(SwayWallpaper, BundledThemeFillsEachOutputAndFollowsTheMonitorTarget) {
    Shared();
    ASSERT_TRUE(platform::DesktopCanHoldWallpapers()) << "sway offers layer-shell";

    auto one = WaitForMonitors(1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].deviceName, "HEADLESS-1");
    EXPECT_EQ(one[0].rect, kFirst);
    EXPECT_EQ(one[0].isPrimary, 1);
    EXPECT_EQ(one[0].friendlyName, "headless") << "the model name the compositor read";

    Control control(testing_support::SourceDir() + "/wallpapers");
    ASSERT_TRUE(control.Apply(kBundled)) << control.dlg->StatusText();
    std::string seen;
    EXPECT_TRUE(WaitForCorners({kFirst}, {}, testing_support::ShotPath("wayland/one_output.png"), &seen)) << seen;
    EXPECT_EQ(Count(LogText(), "case=background layer of HEADLESS-1"), 1u) << LogText();

    // A second output: the list names both, and the theme covers each.
    ASSERT_EQ(sway_test::Swaymsg("create_output"), 0);
    ASSERT_EQ(sway_test::Swaymsg("output HEADLESS-2 resolution 1280x720 position 1280 0"), 0);
    auto two = WaitForMonitors(2);
    ASSERT_EQ(two.size(), 2u);
    std::sort(two.begin(), two.end(), [](const auto& a, const auto& b) { return a.deviceName < b.deviceName; });
    EXPECT_EQ(two[0].deviceName, "HEADLESS-1");
    EXPECT_EQ(two[1].deviceName, "HEADLESS-2");
    ASSERT_TRUE(
        PumpUntil([&] { return EnumerateMonitors().size() == 2 && EnumerateMonitors()[1].rect == kSecond; }, 10s));
    EXPECT_EQ(EnumerateMonitors()[1].isPrimary, 0);

    ASSERT_TRUE(control.Apply(kBundled));
    EXPECT_EQ(control.Pids().size(), 2u);
    EXPECT_TRUE(WaitForCorners({kFirst, kSecond}, {}, testing_support::ShotPath("wayland/two_outputs.png"), &seen))
        << seen;
    EXPECT_EQ(Count(LogText(), "case=background layer of HEADLESS-2"), 1u);
    // The picture for a person to look at, once the first system-information
    // push (every 1.5 s) has filled the figures in.
    Pump(2500ms);
    sway_test::Grim(testing_support::ShotPath("wayland/two_outputs.png"));
    // The same targets again: the players stay and switch theme inside their
    // surfaces, which are not placed anew.
    const auto pids = control.Pids();
    const size_t attached = Count(LogText(), "[Wallpaper] attached:");
    ASSERT_TRUE(control.Apply(kBundled));
    EXPECT_EQ(control.Pids(), pids);
    EXPECT_EQ(Count(LogText(), "[Wallpaper] attached:"), attached);

    // The first monitor only: its player switches page inside its surface,
    // the second output keeps its own, and no player starts or stops.
    control.dlg->m_monitorTarget = 0;
    ASSERT_TRUE(control.Apply(kBundled));
    EXPECT_EQ(control.Pids(), pids);
    EXPECT_EQ(control.dlg->CopyPlayers()[0]->monitorRect(), kFirst);
    EXPECT_EQ(control.dlg->CopyPlayers()[1]->monitorRect(), kSecond);

    // The picker tells the two outputs apart by their connectors.
    EXPECT_EQ(MonitorDisplayNames(EnumerateMonitors()),
              (std::vector<std::string>{"headless (HEADLESS-1)", "headless (HEADLESS-2)"}));
}

// A theme applied to one output leaves the other's in place, and both come
// back at the next start, each on its own output.
TEST(SwayWallpaper, EachOutputKeepsItsThemeAndGetsItBackAtTheNextStart) {
    Shared();
    ASSERT_EQ(WaitForMonitors(2).size(), 2u);
    // The tests' still blue page and a red one.
    const std::string library = Shared().box.dir() / "library2";
    fs::create_directories(library);
    fs::copy(Shared().library + "/probe", library + "/probe", fs::copy_options::recursive);
    fs::create_directories(library + "/red");
    testing_support::WriteFile(library + "/red/LivelyInfo.json",
                               "{\"Title\":\"red\",\"Desc\":\"t\",\"FileName\":\"index.html\"}\n");
    testing_support::WriteFile(library + "/red/index.html",
                               "<!doctype html><html><body style=\"margin:0;background:#c03030\"></body></html>\n");
    testing_support::TempDir root;
    const std::string blue = "srgb(30,90,168)", red = "srgb(192,48,48)";
    auto colourAt = [](const std::string& png, const Rect& r) {
        return testing_support::PixelAt(png, r.left + r.Width() / 2, r.top + r.Height() / 2);
    };
    const std::string shot = testing_support::ShotPath("wayland/per_output.png");
    {
        Control control(library, root.path());
        ASSERT_TRUE(control.Apply("probe"));
        control.dlg->m_monitorTarget = 1;
        ASSERT_TRUE(control.Apply("red"));
        EXPECT_EQ(control.Pids().size(), 2u);
        EXPECT_TRUE(PumpUntil(
            [&] { return sway_test::Grim(shot) && colourAt(shot, kFirst) == blue && colourAt(shot, kSecond) == red; },
            30s))
            << colourAt(shot, kFirst) << " " << colourAt(shot, kSecond);
    }
    EXPECT_TRUE(PumpUntil([&] { return sway_test::Grim(shot) && colourAt(shot, kFirst) == kEmptyOutput; }, 15s));
    {
        Control control(library, root.path());
        EXPECT_TRUE(PumpUntil([&] { return control.dlg->StatusText() == "已恢复上次的壁纸 (2 个显示器)"; }, 60s))
            << control.dlg->StatusText();
        EXPECT_TRUE(PumpUntil(
            [&] { return sway_test::Grim(shot) && colourAt(shot, kFirst) == blue && colourAt(shot, kSecond) == red; },
            30s))
            << colourAt(shot, kFirst) << " " << colourAt(shot, kSecond);
    }
}

// The page colour of the probe theme, as a screenshot reads it.
constexpr const char* kProbeColour = "srgb(30,90,168)";

// Lines of the log since `mark` from the player with `pid` that hold `needle`.
size_t CountFrom(size_t mark, int pid, const std::string& needle) {
    const std::string tag = "pid " + std::to_string(pid) + "]";
    std::istringstream lines(LogText().substr(mark));
    size_t n = 0;
    for (std::string line; std::getline(lines, line);)
        n += line.find(tag) != std::string::npos && line.find(needle) != std::string::npos;
    return n;
}

// Waits until every corner and the middle of `r` read `colour`.
bool WaitForColour(const Rect& r, const std::string& colour, const std::string& png, std::string* seen) {
    return PumpUntil(
        [&] {
            if (!sway_test::Grim(png)) return false;
            seen->clear();
            bool ok = true;
            for (auto [x, y] : {std::pair{r.left + 1, r.top + 1}, std::pair{r.right - 2, r.bottom - 2},
                                std::pair{(r.left + r.right) / 2, (r.top + r.bottom) / 2}}) {
                const std::string c = testing_support::PixelAt(png, x, y);
                *seen += std::to_string(x) + "," + std::to_string(y) + "=" + c + " ";
                ok = ok && c == colour;
            }
            return ok;
        },
        20s);
}

// A window of another application on the second output, where sway tiles it
// to fill the output; the test finds it in sway's tree.
std::unique_ptr<testing_support::Process> OpenOnSecondOutput(const std::string& title) {
    EXPECT_EQ(sway_test::Swaymsg("focus output HEADLESS-2"), 0);
    auto other = std::make_unique<testing_support::Process>(sway_test::WindowRoleCommand(title));
    EXPECT_TRUE(PumpUntil(
        [&] {
            std::string tree;
            sway_test::Swaymsg("-t get_tree", &tree);
            return tree.find("\"" + title + "\"") != std::string::npos;
        },
        10s));
    return other;
}

TEST(SwayWallpaper, TiledOrFullScreenWindowPausesThePagesAndTheOtherOutputKeepsItsPicture) {
    Shared();
    ASSERT_EQ(WaitForMonitors(2).size(), 2u) << "the first test adds the second output";
    Control control(Shared().library);
    control.dlg->m_settings.PauseOnMaximize = 1;
    const size_t mark = LogText().size();
    ASSERT_TRUE(control.Apply("probe"));
    ASSERT_EQ(control.Pids().size(), 2u);
    auto since = [&] { return LogText().substr(mark); };
    ASSERT_TRUE(PumpUntil([&] { return Count(since(), "[wp-page] DCL|") >= 2; }, 30s)) << since();
    std::string seen;
    ASSERT_TRUE(WaitForColour(kFirst, kProbeColour, testing_support::ShotPath("wayland/probe_playing.png"), &seen))
        << seen;

    // sway's normal layout: the new window is tiled and fills the second
    // output, which counts as covered, so both players pause.
    auto other = OpenOnSecondOutput("other-app");
    EXPECT_TRUE(PumpUntil([&] { return Count(since(), "[Wallpaper] paused, last frame kept") >= 2; }, 8s))
        << "a tiled window that fills its output pauses the players of both: " << since();
    EXPECT_TRUE(PumpUntil([&] { return Count(since(), "CON|VIS|hidden") >= 2; }, 6s)) << since();
    // The first output is not black: it keeps the page's last frame.
    EXPECT_TRUE(WaitForColour(kFirst, kProbeColour, testing_support::ShotPath("wayland/paused_by_tiled.png"), &seen))
        << seen;

    // Floating, the window covers a small part of its output: both resume.
    ASSERT_EQ(sway_test::Swaymsg("'[title=\"other-app\"]' floating enable"), 0);
    EXPECT_TRUE(PumpUntil([&] { return Count(since(), "CON|VIS|visible") >= 2; }, 8s))
        << "a window that does not cover its output pauses nothing: " << since();

    ASSERT_EQ(sway_test::Swaymsg("'[title=\"other-app\"]' fullscreen enable"), 0);
    EXPECT_TRUE(PumpUntil([&] { return Count(since(), "CON|VIS|hidden") >= 4; }, 8s))
        << "a full-screen window over one output pauses the players of both: " << since();
    EXPECT_TRUE(
        WaitForColour(kFirst, kProbeColour, testing_support::ShotPath("wayland/paused_by_fullscreen.png"), &seen))
        << seen;

    other->Kill();  // nothing in front any more
    EXPECT_TRUE(PumpUntil([&] { return Count(since(), "CON|VIS|visible") >= 4; }, 8s))
        << "the desktop in front resumes them: " << since();
}

TEST(SwayWallpaper, CoveredOnlyPausesTheOutputThatHoldsTheWindow) {
    Shared();
    ASSERT_EQ(WaitForMonitors(2).size(), 2u);
    Control control(Shared().library);
    control.dlg->m_settings.PauseOnMaximize = 1;
    control.dlg->m_settings.PauseCoveredOnly = 1;
    const size_t mark = LogText().size();
    ASSERT_TRUE(control.Apply("probe"));
    ASSERT_TRUE(PumpUntil([&] { return Count(LogText().substr(mark), "[wp-page] DCL|") >= 2; }, 30s));
    int first = 0, second = 0;
    for (const auto& p : control.dlg->CopyPlayers())
        (p->monitorRect() == kSecond ? second : first) = static_cast<int>(p->pid());
    ASSERT_TRUE(first && second);

    auto other = OpenOnSecondOutput("tiled-app");
    EXPECT_TRUE(PumpUntil([&] { return CountFrom(mark, second, "[Wallpaper] paused, last frame kept") == 1; }, 8s))
        << LogText().substr(mark);
    Pump(2500ms);  // more than two pause checks of the first player
    EXPECT_EQ(CountFrom(mark, first, "[Wallpaper] paused"), 0u) << LogText().substr(mark);
    EXPECT_EQ(CountFrom(mark, first, "CON|VIS|hidden"), 0u) << "the first output plays on";
    other->Kill();
    EXPECT_TRUE(PumpUntil([&] { return CountFrom(mark, second, "[Wallpaper] resumed") == 1; }, 8s));
}

TEST(SwayWallpaper, PointerReachesThePageUnderItOnlyWithInteraction) {
    Shared();
    ASSERT_EQ(WaitForMonitors(2).size(), 2u);
    auto pointer = sway_test::VirtualPointer::Create();
    ASSERT_TRUE(pointer) << "sway offers zwlr_virtual_pointer_manager_v1";
    Control control(Shared().library);
    control.dlg->m_mouseCheck.SetCheck(true);
    const size_t mark = LogText().size();
    ASSERT_TRUE(control.Apply("probe"));
    ASSERT_EQ(control.Pids().size(), 2u);
    auto since = [&] { return LogText().substr(mark); };
    // Pointer input counts once the pages have finished loading.
    ASSERT_TRUE(PumpUntil([&] { return Count(since(), "NavigationCompleted ok=1") >= 2; }, 30s));
    // Each page also gets the system information every 1.5 s.
    EXPECT_TRUE(PumpUntil([&] { return Count(since(), "CON|SYS|number|number") >= 2; }, 10s)) << since();

    // Over the second output, where no window lies.
    pointer->MoveTo(1280 + 300, 200, 2560, 720);
    EXPECT_TRUE(PumpUntil([&] { return Count(since(), "CON|MOVE|300,200") == 1; }, 5s)) << since();
    pointer->Click();
    EXPECT_TRUE(PumpUntil([&] { return Count(since(), "CON|BTN|click|300,200") == 1; }, 5s)) << since();
    const std::string log = since();
    EXPECT_EQ(Count(log, "CON|BTN|mousedown|300,200"), 1u) << "one page, once";
    EXPECT_EQ(Count(log, "CON|BTN|mouseup|300,200"), 1u);
    EXPECT_EQ(Count(log, "CON|NATIVE|"), 0u) << "the web view delivers nothing itself";
    // Motion over the surface, after the throttle's 30 ms.
    Pump(100ms);
    pointer->MoveTo(1280 + 320, 220, 2560, 720);
    EXPECT_TRUE(PumpUntil([&] { return Count(since(), "CON|MOVE|320,220") == 1; }, 5s));

    // Interaction off: the surfaces take no pointer input at all.
    for (const auto& p : control.dlg->CopyPlayers()) p->SendCommand(BuildInteractCommand(0));
    Pump(700ms);
    pointer->MoveTo(1280 + 500, 400, 2560, 720);
    pointer->Click();
    pointer->MoveTo(200, 100, 2560, 720);
    pointer->Click();
    Pump(1500ms);
    EXPECT_EQ(Count(since(), "CON|MOVE|500,400"), 0u);
    EXPECT_EQ(Count(since(), "CON|BTN|mousedown|"), 1u) << since();
    EXPECT_EQ(Count(since(), "CON|MOVE|200,100"), 0u);
}

TEST(SwayWallpaper, EndingTheControlProcessLeavesNoPlayer) {
    Shared();
    ASSERT_EQ(WaitForMonitors(2).size(), 2u);
    const std::string out = Shared().box.dir() / "control.out";
    testing_support::Process control(sway_test::ControlRoleCommand(Shared().library, "probe"), {}, out);
    ASSERT_TRUE(PumpUntil([&] { return testing_support::ReadFile(out).find("APPLIED") != std::string::npos; }, 60s))
        << testing_support::ReadFile(out);
    std::vector<int> players;
    for (int pid : testing_support::AllPids()) {
        const auto st = testing_support::ReadProcStat(pid);
        const std::string cmd = testing_support::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
        if (st && st->ppid == control.pid() && cmd.find(std::string("--player") + '\0') != std::string::npos)
            players.push_back(pid);
    }
    ASSERT_EQ(players.size(), 2u);
    control.Kill();
    for (int pid : players)
        EXPECT_TRUE(PumpUntil([&] { return testing_support::ProcessGone(pid); }, 15s)) << "player " << pid;
}

// Under KDE's KWin (nested in the suite's sway), whose window list is
// org_kde_plasma_window_management: the window in front, its state and its
// geometry decide the pause.
TEST(KWinWallpaper, MaximisedWindowPausesSmallOneDoesNotClosingResumes) {
    if (std::string(std::getenv("KVS_COMPOSITOR") ? std::getenv("KVS_COMPOSITOR") : "") != "kwin")
        GTEST_SKIP() << "runs under KWin only";
    Shared();
    EXPECT_TRUE(platform::DesktopCanHoldWallpapers()) << "KWin offers layer-shell";
    EXPECT_TRUE(platform::ForegroundWindowKnown()) << "KWin's window list is read";
    auto monitors = WaitForMonitors(1);
    ASSERT_EQ(monitors.size(), 1u);
    // A player started the way theme application starts it (no interface
    // window is needed here).
    const size_t mark = LogText().size();
    auto since = [&] { return LogText().substr(mark); };
    PlayerProxy player;
    ASSERT_TRUE(player.StartPlayer(Shared().library + "/probe/index.html", monitors[0].rect));
    player.SendCommand(BuildAutopauseCommand(1));
    ASSERT_TRUE(PumpUntil([&] { return Count(since(), "[wp-page] DCL|") >= 1; }, 30s)) << since();

    auto small = std::make_unique<testing_support::Process>(sway_test::WindowRoleCommand("small-app"));
    Pump(3000ms);  // the window maps and gets the focus; more than two pause checks
    EXPECT_EQ(Count(since(), "CON|VIS|hidden"), 0u) << "a small window in front pauses nothing: " << since();
    small.reset();

    auto big = std::make_unique<testing_support::Process>(sway_test::WindowRoleCommand("big-app", true));
    EXPECT_TRUE(PumpUntil([&] { return Count(since(), "[Wallpaper] paused, last frame kept") >= 1; }, 10s))
        << "a maximised window pauses the wallpaper: " << since();
    EXPECT_TRUE(PumpUntil([&] { return Count(since(), "CON|VIS|hidden") >= 1; }, 5s)) << since();
    big.reset();  // the window closes: nothing in front
    EXPECT_TRUE(PumpUntil([&] { return Count(since(), "CON|VIS|visible") >= 1; }, 10s)) << since();
    EXPECT_EQ(Count(since(), "never pauses"), 0u) << since();
    player.StopPlayer();
}

// The players of the control process `pid`: its children started with --player.
std::set<int> PlayersOf(int pid) {
    std::set<int> players;
    for (int p : testing_support::AllPids()) {
        const auto st = testing_support::ReadProcStat(p);
        const std::string cmd = testing_support::ReadFile("/proc/" + std::to_string(p) + "/cmdline");
        if (st && st->ppid == pid && st->state != 'Z' && cmd.find(std::string("--player") + '\0') != std::string::npos)
            players.insert(p);
    }
    return players;
}

// Outputs that come and go, on a sway nested in the suite's own: each of
// its outputs is a window of the outer sway, and closing that window
// unplugs the output. The control process follows: the unplugged output's
// player ends, a new output gets the theme.
TEST(SwayWallpaper, OutputsThatComeAndGoAreFollowed) {
    Shared();
    // Everything here happens in other processes, so the waits leave this
    // process's main loop alone.
    // Its outputs float in the outer sway, so that they keep their size.
    ASSERT_EQ(sway_test::Swaymsg("'for_window [title=\"^wlroots - \"] floating enable'"), 0);
    testing_support::TempDir dir;  // the nested session's runtime folder (0700, ours)
    const std::string config = dir / "config";
    testing_support::WriteFile(config,
                               "output WL-1 resolution 640x360 position 0 0\nxwayland disable\ndefault_border none\n"
                               "focus_follows_mouse no\n");
    testing_support::Process nested({"sway", "-c", config},
                                    {{"XDG_RUNTIME_DIR", dir.path()},
                                     {"WAYLAND_DISPLAY", Shared().box.runtime() + "/wayland-1"},
                                     {"WLR_BACKENDS", "wayland"},
                                     {"WLR_RENDERER", "pixman"},
                                     {"WLR_LIBINPUT_NO_DEVICES", "1"},
                                     {"SWAYSOCK", dir / "sway-ipc.nested.sock"}},
                                    dir / "nested.log");
    std::string socket, ipc;
    ASSERT_TRUE(testing_support::WaitUntil(
                    [&] {
                        for (const auto& e : fs::directory_iterator(dir.path())) {
                            const std::string name = e.path().filename().string();
                            if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos)
                                socket = name;
                            if (name.rfind("sway-ipc.", 0) == 0) ipc = e.path().string();
                        }
                        return (!socket.empty() && !ipc.empty()) || !nested.running();
                    },
                    20s) &&
                nested.running())
        << testing_support::ReadFile(dir / "nested.log") << [&] {
               std::string names;
               for (const auto& e : fs::directory_iterator(dir.path())) names += e.path().filename().string() + " ";
               return names;
           }();
    auto inner = [&](const std::string& args, std::string* out = nullptr) {
        return testing_support::Run("SWAYSOCK=" + testing_support::ShellQuote(ipc) + " swaymsg " + args + " 2>&1", out);
    };
    ASSERT_EQ(inner("create_output"), 0);
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            std::string outputs;
            inner("-t get_outputs", &outputs);
            return outputs.find("\"WL-2\"") != std::string::npos;
        },
        10s));
    ASSERT_EQ(inner("output WL-2 resolution 640x360 position 640 0"), 0);

    const std::string out = dir / "control.out";
    testing_support::Process control(sway_test::ControlRoleCommand(Shared().library, "probe"),
                                     {{"XDG_RUNTIME_DIR", dir.path()}, {"WAYLAND_DISPLAY", socket}}, out);
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] { return testing_support::ReadFile(out).find("APPLIED") != std::string::npos; }, 60s))
        << testing_support::ReadFile(out);
    EXPECT_NE(testing_support::ReadFile(out).find("(2 个显示器)"), std::string::npos) << testing_support::ReadFile(out);
    const std::set<int> two = PlayersOf(control.pid());
    ASSERT_EQ(two.size(), 2u);

    // Unplug WL-2: its player ends within 5 s, the other runs on.
    ASSERT_EQ(sway_test::Swaymsg("'[title=\"wlroots - WL-2\"]' kill"), 0);
    std::set<int> one;
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] {
            one = PlayersOf(control.pid());
            return one.size() == 1;
        },
        5s))
        << "the unplugged output's player ends within 5 s: " << one.size() << " left\n"
        << LogText().substr(LogText().size() > 3000 ? LogText().size() - 3000 : 0);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(two.count(*one.begin()), 1u) << "the other output's player is reused\n"
                                           << LogText().substr(LogText().size() > 6000 ? LogText().size() - 6000 : 0);

    // A new output gets the theme within 10 s.
    ASSERT_EQ(inner("create_output"), 0);
    std::string newOutput;
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
            std::string outputs;
            inner("-t get_outputs", &outputs);
            for (const char* name : {"WL-3", "WL-2"})
                if (outputs.find(std::string("\"") + name + "\"") != std::string::npos) newOutput = name;
            return !newOutput.empty();
        },
        10s));
    const std::string shot = testing_support::ShotPath("wayland/nested_new_output.png");
    const std::string grim = "WAYLAND_DISPLAY=" + testing_support::ShellQuote(dir / socket) + " grim -o " + newOutput +
                             " " + testing_support::ShellQuote(shot) + " >/dev/null 2>&1";
    std::string seen;
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] {
            if (PlayersOf(control.pid()).size() != 2 || testing_support::Run(grim) != 0) return false;
            seen = testing_support::PixelAt(shot, 600, 690);  // below the main window that the control process shows
            return seen == "srgb(30,90,168)";
        },
        10s))
        << "the new output shows the theme within 10 s: " << seen;
    control.Kill();
    nested.Signal(SIGTERM);
    nested.Wait(5s);
}

// Under weston, which offers no layer-shell (as GNOME's compositor does not):
// applying a theme says why nothing can be shown and starts no player.
TEST(NoLayerShell, ApplyingExplainsAndStartsNoPlayer) {
    Shared();
    EXPECT_FALSE(platform::DesktopCanHoldWallpapers());
    EXPECT_FALSE(platform::ForegroundWindowKnown()) << "weston keeps no toplevel list for clients";
    EXPECT_FALSE(EnumerateMonitors().empty()) << "the outputs are known all the same";
    Control control(testing_support::SourceDir() + "/wallpapers");
    const int idx = control.Index(kBundled);
    ASSERT_GE(idx, 0);
    control.dlg->ApplyTheme(idx);
    Pump(1500ms);
    EXPECT_EQ(control.dlg->StatusText(), "壁纸需要支持 layer-shell 的合成器或 X11 会话");
    EXPECT_EQ(Count(LogText(), "wallpapers need a layer-shell compositor or an X11 session"), 1u);
    EXPECT_TRUE(control.Pids().empty());
    EXPECT_EQ(Count(LogText(), "[proxy] spawned"), 0u) << "no player, seen or unseen";
}

// Runs `script` in the interface page; its JSON result (empty on failure).
std::string PageValue(CMainDlg& dlg, const std::string& script) {
    std::optional<std::string> result;
    bool done = false;
    dlg.m_uiWebView->ExecuteScript(script, [&](const std::optional<std::string>& json) {
        result = json;
        done = true;
    });
    PumpUntil([&] { return done; }, 10s);
    return result.value_or("");
}

// The window as weston shows it (client-side title bar and shadows): the
// interface fills exactly the client area, its top bar and status line
// included, the window fits the screen, and a design that cannot go on this
// desktop is answered with why.
TEST(NoLayerShell, TheWindowFitsItsPageAndADesignIsAnsweredWithWhy) {
    Shared();
    Control control(testing_support::SourceDir() + "/wallpapers");
    control.dlg->Show();
    ASSERT_TRUE(PumpUntil([&] { return control.dlg->m_uiReady; }, 60s)) << "the interface loads";
    ASSERT_TRUE(PumpUntil([&] { return PageValue(*control.dlg, "document.readyState") == "\"complete\""; }, 20s));
    const Rect client = control.dlg->WebArea();
    EXPECT_LE(client.Height(), 720 - 100) << "room for the title bar and a panel";
    EXPECT_EQ(PageValue(*control.dlg, "window.innerWidth+'x'+window.innerHeight"),
              "\"" + std::to_string(client.Width()) + "x" + std::to_string(client.Height()) + "\"")
        << "the web view is the client area, not the whole decorated window";
    EXPECT_EQ(PageValue(*control.dlg, "Math.round(document.querySelector('.topbar').getBoundingClientRect().top)"),
              "0");
    EXPECT_EQ(PageValue(*control.dlg,
                        "Math.round(document.querySelector('.statusbar').getBoundingClientRect().bottom)<=innerHeight"),
              "true");

    // Without a tray the first close keeps the window and says how to quit,
    // in a note that sits inside the page, above its lower edge.
    ASSERT_FALSE(control.dlg->m_trayAdded);
    control.dlg->OnCancel();
    EXPECT_TRUE(control.dlg->IsWindowVisible());
    EXPECT_TRUE(PumpUntil(
        [&] {
            return PageValue(*control.dlg,
                             "(function(){const t=document.querySelector('.toast-hint');if(!t)return false;"
                             "const r=t.getBoundingClientRect();return r.top>=0&&r.left>=0&&r.bottom<=innerHeight&&"
                             "r.right<=innerWidth&&t.textContent.includes('退出');})()") == "true";
        },
        5s))
        << "the close note lies within the window";

    // A design handed to an apply that this desktop cannot run.
    const int idx = control.Index(kBundled);
    ASSERT_GE(idx, 0);
    const std::string folder = control.dlg->m_themes[static_cast<size_t>(idx)].folderPath;
    control.dlg->OnDesignApplyDone(true, folder);
    EXPECT_FALSE(control.dlg->DesignApplyPending());
    const std::string why = "壁纸需要支持 layer-shell 的合成器或 X11 会话";
    EXPECT_TRUE(PumpUntil(
        [&] {
            return PageValue(*control.dlg, "document.getElementById('design-outcome').textContent") ==
                   "\"" + why + "\"";
        },
        10s))
        << PageValue(*control.dlg, "document.getElementById('design-outcome').textContent");
    EXPECT_EQ(PageValue(*control.dlg, "document.getElementById('status-text').textContent"), "\"" + why + "\"");
    Pump(500ms);
    // A look at it: weston-screenshooter writes wayland-screenshot-*.png there.
    testing_support::Run("cd '" + testing_support::ShotPath("wayland") + "' && weston-screenshooter >/dev/null 2>&1");
}

}  // namespace
