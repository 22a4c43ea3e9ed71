// Theme application end to end: CMainDlg in this process on a real Xvfb,
// real `screen --player` processes over real sockets, windows checked by
// their X geometry and by screenshots; an opaque icon layer is noted once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "display/monitors.h"
#include "main_dlg_fixture.h"
#include "mainwindow/main_dlg.h"
#include "platform/desktop/top_window.h"
#include "platform/system/process_tree.h"
#include "players/player_proxy.h"
#include "players/protocol.h"
#include "ui_support.h"
// Xlib last: its macros would clash with the test framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace maindlg_test;
namespace fs = std::filesystem;

namespace {

constexpr auto kApplyTimeout = 40s;

class ApplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        Server();
        fs::create_directories(m_dir / "wallpapers");
        MakeTheme(m_dir / "wallpapers", "a_red", "红色", "#c03030");
        MakeTheme(m_dir / "wallpapers", "b_green", "绿色", "#30a040");
        m_places = ui_test::PlacesUnder(m_dir.path(), m_dir / "wallpapers");
        m_logMark = LogSize();
    }

    void TearDown() override {
        // Every player must be gone once the window is.
        m_dlg.reset();
        EXPECT_TRUE(PumpUntil([] { return RunningPlayerPids().empty(); }, 10s));
    }

    CMainDlg& MakeDialog() {
        m_dlg = std::make_unique<CMainDlg>(m_places);
        // Themes in a fixed order (the scan follows the directory's order).
        std::sort(m_dlg->m_themes.begin(), m_dlg->m_themes.end(),
                  [](const ThemeInfo& a, const ThemeInfo& b) { return a.folderName < b.folderName; });
        return *m_dlg;
    }

    CMainDlg& MakeShownDialog() {
        MakeDialog();
        EXPECT_TRUE(m_dlg->Create());
        std::sort(m_dlg->m_themes.begin(), m_dlg->m_themes.end(),
                  [](const ThemeInfo& a, const ThemeInfo& b) { return a.folderName < b.folderName; });
        // The window is not what these tests look at.
        m_dlg->Window()->Hide();
        return *m_dlg;
    }

    // Applies and waits for the run's result in the status line.
    bool ApplyAndWait(int idx) {
        m_dlg->ApplyTheme(idx);
        return PumpUntil(
            [&] {
                return m_dlg->StatusText().rfind("已应用", 0) == 0 || m_dlg->StatusText().rfind("应用失败", 0) == 0;
            },
            kApplyTimeout);
    }

    std::vector<int> PlayerPids() {
        std::vector<int> pids;
        for (const auto& p : m_dlg->CopyPlayers()) pids.push_back(static_cast<int>(p->pid()));
        return pids;
    }

    std::set<int> PlayerPidSet() {
        auto v = PlayerPids();
        return {v.begin(), v.end()};
    }

    testing_support::TempDir m_dir;
    MainDlgPlaces m_places;
    std::unique_ptr<CMainDlg> m_dlg;
    size_t m_logMark = 0;
};

}  // namespace

TEST_F(ApplyTest, OneMonitorOnePlayerOverTheScreen) {
    SetMonitors(1);
    CMainDlg& dlg = MakeShownDialog();
    ASSERT_TRUE(ApplyAndWait(0));
    EXPECT_EQ(dlg.StatusText(), "已应用:红色 (1 个显示器)");
    EXPECT_EQ(dlg.m_appliedIndex, 0);
    auto pids = PlayerPids();
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_EQ(RunningPlayerPids(), PlayerPidSet());
    EXPECT_TRUE(PumpUntil(
        [&] {
            auto g = WindowGeometriesOfPid(pids[0]);
            return std::find(g.begin(), g.end(), "1280x720+0+0") != g.end();
        },
        20s));
    // The first run that started a player turns mouse forwarding on.
    EXPECT_TRUE(dlg.MouseHookRunning());
    testing_support::TempDir shots;
    EXPECT_TRUE(WaitForColours({{100, "#c03030"}, {1200, "#c03030"}}, shots / "one.png"));
    fs::copy_file(shots / "one.png", testing_support::ShotPath("maindlg_apply_one.png"),
                  fs::copy_options::overwrite_existing);

    std::string log = LogSince(m_logMark);
    EXPECT_NE(log.find("ApplyTheme idx=0 title='红色' dir='" + m_places.wallpapersDir + "/a_red'"), std::string::npos);
    EXPECT_NE(log.find("  htmlPath='" + m_places.wallpapersDir + "/a_red/index.html' exists=1"), std::string::npos);
    EXPECT_NE(log.find("  monitors total=1, targets=1"), std::string::npos);
}

TEST_F(ApplyTest, TwoMonitorsThenReuseThenSwitchTarget) {
    SetMonitors(2);
    CMainDlg& dlg = MakeShownDialog();
    ASSERT_TRUE(ApplyAndWait(0));
    EXPECT_EQ(dlg.StatusText(), "已应用:红色 (2 个显示器)");
    auto first = PlayerPids();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(RunningPlayerPids(), PlayerPidSet());
    // Each player's window on its own monitor.
    EXPECT_TRUE(PumpUntil(
        [&] {
            auto a = WindowGeometriesOfPid(first[0]);
            auto b = WindowGeometriesOfPid(first[1]);
            return std::find(a.begin(), a.end(), "640x720+0+0") != a.end() &&
                   std::find(b.begin(), b.end(), "640x720+640+0") != b.end();
        },
        20s));
    testing_support::TempDir shots;
    EXPECT_TRUE(WaitForColours({{100, "#c03030"}, {1200, "#c03030"}}, shots / "two.png"));
    fs::copy_file(shots / "two.png", testing_support::ShotPath("maindlg_apply_two.png"),
                  fs::copy_options::overwrite_existing);

    // Same monitors, another theme: the same processes switch their pages.
    dlg.SetStatusText("");
    ASSERT_TRUE(ApplyAndWait(1));
    EXPECT_EQ(dlg.StatusText(), "已应用:绿色 (2 个显示器)");
    EXPECT_EQ(PlayerPids(), first) << "the running players are reused";
    EXPECT_EQ(RunningPlayerPids(), PlayerPidSet());
    EXPECT_TRUE(WaitForColours({{100, "#30a040"}, {1200, "#30a040"}}, shots / "reuse.png"));
    fs::copy_file(shots / "reuse.png", testing_support::ShotPath("maindlg_apply_reuse.png"),
                  fs::copy_options::overwrite_existing);

    // Monitor 1 only: its player switches, monitor 2 keeps its wallpaper,
    // and no process starts or stops.
    dlg.m_monitorTarget = 0;
    dlg.SetStatusText("");
    ASSERT_TRUE(ApplyAndWait(0));
    EXPECT_EQ(dlg.StatusText(), "已应用:红色 (显示器 1)");
    EXPECT_EQ(PlayerPids(), first);
    EXPECT_TRUE(WaitForColours({{100, "#c03030"}, {1200, "#30a040"}}, shots / "per_monitor.png"));
    fs::copy_file(shots / "per_monitor.png", testing_support::ShotPath("maindlg_apply_per_monitor.png"),
                  fs::copy_options::overwrite_existing);

    // Then monitor 2: its player switches too.
    dlg.m_monitorTarget = 1;
    dlg.SetStatusText("");
    ASSERT_TRUE(ApplyAndWait(0));
    EXPECT_EQ(dlg.StatusText(), "已应用:红色 (显示器 2)");
    EXPECT_EQ(PlayerPids(), first);
    EXPECT_EQ(dlg.CopyPlayers()[1]->monitorRect(), (Rect{640, 0, 1280, 720}));
    EXPECT_TRUE(WaitForColours({{100, "#c03030"}, {1200, "#c03030"}}, shots / "both_red.png"));

    // A target beyond the list falls back to the first monitor.
    dlg.m_monitorTarget = 7;
    dlg.SetStatusText("");
    ASSERT_TRUE(ApplyAndWait(1));
    EXPECT_EQ(PlayerPids(), first);
    EXPECT_TRUE(WaitForColours({{100, "#30a040"}, {1200, "#c03030"}}, shots / "beyond.png"));
    EXPECT_EQ(RunningPlayerPids(), PlayerPidSet());
}

TEST_F(ApplyTest, VanishedEntryPageLeavesPlayersAlone) {
    SetMonitors(1);
    CMainDlg& dlg = MakeShownDialog();
    ASSERT_TRUE(ApplyAndWait(0));
    auto before = PlayerPids();
    ASSERT_EQ(before.size(), 1u);

    fs::remove(m_places.wallpapersDir + "/b_green/index.html");
    m_logMark = LogSize();
    dlg.ApplyTheme(1);
    EXPECT_EQ(dlg.StatusText(), "找不到主题入口 HTML");
    EXPECT_EQ(dlg.m_appliedIndex, 0);
    Pump(1500ms);
    EXPECT_EQ(PlayerPids(), before);
    EXPECT_EQ(RunningPlayerPids(), PlayerPidSet());
    EXPECT_NE(LogSince(m_logMark).find("exists=0"), std::string::npos);

    // Out of range: nothing at all happens.
    dlg.ApplyTheme(5);
    dlg.ApplyTheme(-1);
    EXPECT_EQ(dlg.StatusText(), "找不到主题入口 HTML");
    EXPECT_EQ(LogSince(m_logMark).find("ApplyTheme idx=5"), std::string::npos);
}

TEST_F(ApplyTest, OverlappingAppliesAndApplyRacingStop) {
    SetMonitors(2);
    // Players that take two seconds to connect keep every run in its
    // starting phase long enough for the overlapping request to land there,
    // however fast or loaded the machine is (a loaded one can take most of a
    // second to let this thread see the spawn).
    testing_support::TempDir bin;
    const std::string slowPlayer = bin / "slow-player";
    testing_support::WriteFile(slowPlayer,
                               "#!/bin/sh\nsleep 2\nexec '" + testing_support::ScreenBinary() + "' \"$@\"\n");
    ASSERT_EQ(chmod(slowPlayer.c_str(), 0755), 0);
    PlayerProxy::SetPlayerProgram(slowPlayer);
    struct Restore {
        ~Restore() { PlayerProxy::SetPlayerProgram(testing_support::ScreenBinary()); }
    } restore;
    CMainDlg& dlg = MakeShownDialog();
    auto spawnedSince = [&](size_t mark) { return LogSince(mark).find("spawned PID=") != std::string::npos; };

    // A second apply while the first run is starting its player: the first
    // run's player must not survive outside m_players.
    size_t mark = LogSize();
    dlg.m_monitorTarget = 0;
    dlg.ApplyTheme(0);
    ASSERT_TRUE(PumpUntil([&] { return spawnedSince(mark); }, 20s));
    dlg.m_monitorTarget = -1;
    dlg.ApplyTheme(1);
    ASSERT_TRUE(PumpUntil([&] { return dlg.StatusText() == "已应用:绿色 (2 个显示器)"; }, kApplyTimeout))
        << dlg.StatusText();
    EXPECT_NE(LogSince(mark).find("ApplyWorker idx=0 superseded, stopping 1 new player(s)"), std::string::npos)
        << LogSince(mark);
    EXPECT_EQ(dlg.CopyPlayers().size(), 2u);
    EXPECT_TRUE(PumpUntil([&] { return RunningPlayerPids() == PlayerPidSet(); }, 10s));

    // The same back to back, before the first run has even begun: the first
    // does nothing, the second switches monitor 1's page.
    const auto pidsBefore = PlayerPids();
    dlg.m_monitorTarget = 1;
    dlg.ApplyTheme(0);
    dlg.m_monitorTarget = 0;
    dlg.ApplyTheme(1);
    ASSERT_TRUE(PumpUntil([&] { return dlg.StatusText() == "已应用:绿色 (显示器 1)"; }, kApplyTimeout))
        << dlg.StatusText();
    EXPECT_EQ(PlayerPids(), pidsBefore);
    EXPECT_TRUE(PumpUntil([&] { return RunningPlayerPids() == PlayerPidSet(); }, 10s));

    // A stop while a run is starting its player: the stop wins.
    dlg.OnCommand(IDC_STOP);
    ASSERT_TRUE(PumpUntil([&] { return RunningPlayerPids().empty(); }, 20s));
    mark = LogSize();
    dlg.m_monitorTarget = 1;
    dlg.ApplyTheme(0);
    ASSERT_TRUE(PumpUntil([&] { return spawnedSince(mark); }, 20s));
    dlg.OnCommand(IDC_STOP);
    EXPECT_EQ(dlg.StatusText(), "已停止动态壁纸");
    EXPECT_EQ(dlg.m_appliedIndex, -1);
    ASSERT_TRUE(PumpUntil([&] { return LogSince(mark).find("superseded") != std::string::npos; }, 20s));
    EXPECT_TRUE(PumpUntil([&] { return RunningPlayerPids().empty(); }, 20s));
    Pump(500ms);
    EXPECT_TRUE(dlg.CopyPlayers().empty());
    EXPECT_EQ(dlg.StatusText(), "已停止动态壁纸") << "a late run must not report over the stop";
    EXPECT_FALSE(dlg.MouseHookRunning()) << "nor turn mouse forwarding back on";

    // And a stop right after the apply, before its run has begun.
    dlg.m_monitorTarget = -1;
    dlg.ApplyTheme(0);
    dlg.OnCommand(IDC_STOP);
    Pump(3s);
    EXPECT_TRUE(dlg.CopyPlayers().empty());
    EXPECT_TRUE(RunningPlayerPids().empty());
    EXPECT_EQ(dlg.StatusText(), "已停止动态壁纸");
}

// How often `needle` stands in `text`.
static size_t Occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

TEST_F(ApplyTest, StopKeepsTheWindowResponsiveAndEndsEveryPlayer) {
    SetMonitors(2);
    CMainDlg& dlg = MakeShownDialog();
    ASSERT_TRUE(ApplyAndWait(0));
    ASSERT_EQ(PlayerPids().size(), 2u);
    size_t mark = LogSize();
    auto t0 = std::chrono::steady_clock::now();
    dlg.StopAllPlayers();
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, 200ms) << "players are stopped on the stop thread";
    EXPECT_TRUE(dlg.CopyPlayers().empty());
    EXPECT_TRUE(PumpUntil([&] { return RunningPlayerPids().empty(); }, 10s));
    // Each was asked to leave with the exit command before anything else
    // (a player still busy after the grace time is then ended by force,
    // which a loaded machine may need).
    EXPECT_EQ(Occurrences(LogSince(mark), "exit cmd received"), 2u) << LogSince(mark);
}

TEST_F(ApplyTest, AFailedStartLeavesTheOtherMonitorsWallpaper) {
    SetMonitors(2);
    CMainDlg& dlg = MakeShownDialog();
    dlg.m_monitorTarget = 0;
    ASSERT_TRUE(ApplyAndWait(0));
    const auto onA = PlayerPids();
    ASSERT_EQ(onA.size(), 1u);

    // A player program that ends at once never connects.
    PlayerProxy::SetPlayerProgram("/bin/false");
    dlg.m_monitorTarget = 1;
    dlg.SetStatusText("");
    bool done = ApplyAndWait(1);
    PlayerProxy::SetPlayerProgram(testing_support::ScreenBinary());
    ASSERT_TRUE(done);
    EXPECT_EQ(dlg.StatusText(), "应用失败:player 子进程启动失败");
    EXPECT_EQ(PlayerPids(), onA) << "monitor 1 keeps its wallpaper";
    EXPECT_TRUE(PumpUntil([&] { return RunningPlayerPids() == PlayerPidSet(); }, 10s));

    // The stop command ends every player and forwarding too.
    EXPECT_TRUE(dlg.MouseHookRunning());
    dlg.OnCommand(IDC_STOP);
    EXPECT_FALSE(dlg.MouseHookRunning());
    EXPECT_TRUE(dlg.CopyPlayers().empty());
}

TEST_F(ApplyTest, BundledThemeOnTwoMonitors) {
    SetMonitors(2);
    m_places.wallpapersDir = testing_support::SourceDir() + "/wallpapers";
    CMainDlg& dlg = MakeShownDialog();
    ASSERT_FALSE(dlg.m_themes.empty()) << "the bundled library is found";
    int idx = 0;
    for (size_t i = 0; i < dlg.m_themes.size(); ++i)
        if (dlg.m_themes[i].folderName == "aurora-palette") idx = static_cast<int>(i);
    size_t mark = LogSize();
    ASSERT_TRUE(ApplyAndWait(idx));
    EXPECT_EQ(dlg.StatusText(), "已应用:" + dlg.m_themes[idx].title + " (2 个显示器)");
    auto pids = PlayerPids();
    ASSERT_EQ(pids.size(), 2u);
    // Both pages have loaded, each sized to its own monitor.
    EXPECT_TRUE(PumpUntil(
        [&] {
            std::string log = LogSince(mark);
            size_t n = 0;
            for (size_t at = log.find("[wp-page] DCL|sz=640x720"); at != std::string::npos;
                 at = log.find("[wp-page] DCL|sz=640x720", at + 1))
                ++n;
            return n >= 2;
        },
        30s));
    Pump(1500ms);
    testing_support::TempDir shots;
    ASSERT_TRUE(Server().Screenshot(shots / "bundled.png"));
    fs::copy_file(shots / "bundled.png", testing_support::ShotPath("maindlg_apply_bundled.png"),
                  fs::copy_options::overwrite_existing);
}

TEST_F(ApplyTest, ClosingHidesWhileWallpapersRunAndTrayExitEndsThem) {
    SetMonitors(1);
    CMainDlg& dlg = MakeShownDialog();
    dlg.Show();
    ASSERT_TRUE(ApplyAndWait(0));
    auto pids = PlayerPidSet();
    ASSERT_EQ(pids.size(), 1u);

    // The close button only hides the window: the wallpaper keeps running.
    dlg.OnCancel();
    EXPECT_FALSE(dlg.IsWindowVisible());
    EXPECT_TRUE(dlg.IsWindowCreated());
    Pump(2500ms);
    EXPECT_EQ(RunningPlayerPids(), pids);
    EXPECT_EQ(PlayerPidSet(), pids);

    // "退出" stops every wallpaper and ends the modal run.
    ASSERT_TRUE(dlg.Ref().Post(ID_TRAY_EXIT));
    size_t mark = LogSize();
    EXPECT_EQ(dlg.DoModal(), 0);
    EXPECT_EQ(dlg.ModalResult(), IDCANCEL);
    EXPECT_FALSE(dlg.IsWindowCreated());
    EXPECT_TRUE(dlg.CopyPlayers().empty());
    EXPECT_FALSE(dlg.MouseHookRunning());
    EXPECT_TRUE(PumpUntil([] { return RunningPlayerPids().empty(); }, 10s));
    EXPECT_EQ(Occurrences(LogSince(mark), "exit cmd received"), 1u) << LogSince(mark);
}

// A desktop whose icon program paints an opaque background (a 24-bit
// desktop-type window over the screen, as pcmanfm makes): the wallpaper must
// cover it to be seen, so the first apply tells the user in the status line
// and the log; later applies report as usual.
TEST_F(ApplyTest, AnOpaqueIconLayerIsNotedOnce) {
    SetMonitors(1);
    Display* d = XOpenDisplay(Server().display().c_str());
    ASSERT_TRUE(d);
    Window icons = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1280, 720, 0, 0, 0x204060);
    Atom desktop = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    XChangeProperty(d, icons, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&desktop), 1);
    XMapWindow(d, icons);
    XSync(d, False);

    CMainDlg& dlg = MakeShownDialog();
    dlg.ApplyTheme(0);
    ASSERT_TRUE(PumpUntil([&] { return dlg.StatusText() == kOpaqueIconsStatus; }, kApplyTimeout)) << dlg.StatusText();
    EXPECT_EQ(std::string(kOpaqueIconsStatus), "提示:桌面图标程序的背景不透明,壁纸会盖住桌面图标(点击桌面仍然有效)");
    const std::string line = "paints an opaque background: the wallpaper covers its icons, clicks still reach them";
    EXPECT_NE(LogSince(m_logMark).find(line), std::string::npos) << LogSince(m_logMark);

    ASSERT_TRUE(ApplyAndWait(1));
    EXPECT_EQ(dlg.StatusText(), "已应用:绿色 (1 个显示器)");
    const std::string log = LogSince(m_logMark);
    EXPECT_EQ(log.find(line), log.rfind(line)) << "said once";
    XDestroyWindow(d, icons);
    XCloseDisplay(d);
}

namespace {

size_t CountIn(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

void Xrandr(const std::string& args) {
    testing_support::Run("DISPLAY=" + Server().display() + " xrandr " + args + " >/dev/null 2>&1");
}

bool HasGeometry(int pid, const std::string& geometry) {
    auto g = WindowGeometriesOfPid(pid);
    return std::find(g.begin(), g.end(), geometry) != g.end();
}

}  // namespace

// A player killed from outside comes back on its monitor, three times within
// five minutes; the fourth time the status line says so and the monitor
// stays without wallpaper. The other monitor's player is never touched.
TEST_F(ApplyTest, AKilledPlayerIsRestartedThreeTimesThenGivenUp) {
    SetMonitors(2);
    CMainDlg& dlg = MakeShownDialog();
    ASSERT_TRUE(ApplyAndWait(0));
    ASSERT_EQ(dlg.StatusText(), "已应用:红色 (2 个显示器)");
    const int other = static_cast<int>(dlg.CopyPlayers()[1]->pid());
    for (int round = 1; round <= 4; ++round) {
        const int victim = static_cast<int>(dlg.CopyPlayers()[0]->pid());
        ASSERT_GT(victim, 0);
        ASSERT_EQ(kill(victim, SIGKILL), 0);
        const std::string ended = "player PID=" + std::to_string(victim) + " on (0,0 640x720) ended by itself";
        ASSERT_TRUE(PumpUntil([&] { return LogSince(m_logMark).find(ended) != std::string::npos; }, 20s))
            << LogSince(m_logMark);
        if (round <= 3) {
            ASSERT_TRUE(PumpUntil(
                [&] {
                    return CountIn(LogSince(m_logMark), "player on (0,0 640x720) restarted as PID=") == size_t(round);
                },
                kApplyTimeout))
                << LogSince(m_logMark);
            EXPECT_NE(static_cast<int>(dlg.CopyPlayers()[0]->pid()), victim);
            EXPECT_TRUE(PumpUntil([&] { return RunningPlayerPids() == PlayerPidSet(); }, 10s));
        }
    }
    EXPECT_TRUE(PumpUntil([&] { return dlg.StatusText() == "壁纸进程多次意外退出,已停止重启"; }, 10s))
        << dlg.StatusText();
    EXPECT_NE(LogSince(m_logMark).find("player on (0,0 640x720) ended 4 times within 5 minutes, not restarted"),
              std::string::npos);
    EXPECT_EQ(static_cast<int>(dlg.CopyPlayers()[1]->pid()), other);
    EXPECT_EQ(CountIn(LogSince(m_logMark), "on (640,0 640x720) ended by itself"), 0u);
}

// A player started again after it was killed says when it pauses, as the one
// it replaces did: its notes reach the window under its monitor's name.
TEST_F(ApplyTest, ARestartedPlayersPauseNotesReachTheWindow) {
    SetMonitors(2);
    CMainDlg& dlg = MakeShownDialog();
    std::mutex lock;
    std::vector<std::pair<std::string, bool>> notes;
    dlg.SetPauseListener([&](const std::string& monitor, bool paused) {
        std::lock_guard lk(lock);
        notes.emplace_back(monitor, paused);
    });
    const auto heard = [&](const std::string& monitor, bool paused) {
        return PumpUntil(
            [&] {
                std::lock_guard lk(lock);
                return std::find(notes.begin(), notes.end(), std::pair{monitor, paused}) != notes.end();
            },
            20s);
    };
    ASSERT_TRUE(ApplyAndWait(0));
    const std::string name = dlg.CopyPlayers()[0]->monitorName();
    ASSERT_FALSE(name.empty());
    const int victim = static_cast<int>(dlg.CopyPlayers()[0]->pid());
    ASSERT_EQ(kill(victim, SIGKILL), 0);
    ASSERT_TRUE(PumpUntil(
        [&] { return CountIn(LogSince(m_logMark), "player on (0,0 640x720) restarted as PID=") == 1u; }, kApplyTimeout))
        << LogSince(m_logMark);
    const auto restarted = dlg.CopyPlayers()[0];
    ASSERT_NE(static_cast<int>(restarted->pid()), victim);
    EXPECT_EQ(restarted->monitorName(), name);
    // A power hold pauses the wallpaper, and its release shows it again.
    restarted->SendCommand(BuildHoldCommand(1));
    EXPECT_TRUE(heard(name, true)) << LogSince(m_logMark);
    restarted->SendCommand(BuildHoldCommand(0));
    EXPECT_TRUE(heard(name, false)) << LogSince(m_logMark);
    dlg.SetPauseListener(nullptr);
}

// A player whose page keeps dying ends itself with its own code; it is not
// started again and the status line names the cause.
TEST_F(ApplyTest, APlayerWhosePageKeptEndingIsNotRestarted) {
    SetMonitors(1);
    CMainDlg& dlg = MakeShownDialog();
    ASSERT_TRUE(ApplyAndWait(0));
    const int player = static_cast<int>(dlg.CopyPlayers()[0]->pid());
    for (int round = 1; round <= 4; ++round) {
        // Each time once the page has loaded: a web process killed while
        // the engine still starts it takes the player down with it.
        ASSERT_TRUE(
            PumpUntil([&] { return CountIn(LogSince(m_logMark), "NavigationCompleted ok=1") >= size_t(round); }, 30s));
        std::vector<pid_t> web;
        ASSERT_TRUE(PumpUntil(
            [&] {
                web = platform::DescendantProcesses(player, "WebKitWebProces");
                return web.size() == 1;
            },
            20s));
        ASSERT_EQ(kill(web[0], SIGKILL), 0);
        const std::string line = round <= 3 ? "[Wallpaper] page restarted (" + std::to_string(round) + " of 3"
                                            : "not restarted again; the player ends";
        ASSERT_TRUE(PumpUntil([&] { return LogSince(m_logMark).find(line) != std::string::npos; }, 30s))
            << LogSince(m_logMark);
    }
    EXPECT_TRUE(
        PumpUntil([&] { return dlg.StatusText() == "壁纸页面反复崩溃或超出内存限制,已停止该显示器的壁纸"; }, 20s))
        << dlg.StatusText();
    EXPECT_NE(LogSince(m_logMark).find("player PID=" + std::to_string(player) +
                                       " on (0,0 1280x720) ended by itself, "
                                       "exit code 7"),
              std::string::npos);
    EXPECT_EQ(LogSince(m_logMark).find("restarted as PID="), std::string::npos);
}

// Target "all monitors": a monitor that goes takes its player with it, one
// that comes gets the current theme, one that moves has its wallpaper follow;
// the other monitor's player runs on untouched throughout.
TEST_F(ApplyTest, TheWallpapersFollowMonitorsThatComeGoAndMove) {
    SetMonitors(2);
    CMainDlg& dlg = MakeShownDialog();
    ASSERT_TRUE(ApplyAndWait(0));
    const auto first = PlayerPids();
    ASSERT_EQ(first.size(), 2u);
    testing_support::TempDir shots;
    ASSERT_TRUE(WaitForColours({{100, "#c03030"}, {1200, "#c03030"}}, shots / "before.png"));

    Xrandr("--delmonitor B");
    EXPECT_TRUE(PumpUntil([&] { return testing_support::ProcessGone(first[1]); }, 5s))
        << "the removed monitor's player ends within 5 s\n"
        << LogSince(m_logMark);
    EXPECT_EQ(PlayerPids(), std::vector<int>{first[0]});
    EXPECT_NE(LogSince(m_logMark).find("ApplyWorker: monitor 'B' is gone; its player PID=" + std::to_string(first[1])),
              std::string::npos);

    Xrandr("--setmonitor B 640/169x720/190+640+0 none");
    ASSERT_TRUE(PumpUntil([&] { return PlayerPids().size() == 2; }, 10s)) << LogSince(m_logMark);
    EXPECT_TRUE(WaitForColours({{100, "#c03030"}, {1200, "#c03030"}}, shots / "back.png", 10s))
        << "the new monitor shows the theme within 10 s";
    fs::copy_file(shots / "back.png", testing_support::ShotPath("maindlg_monitor_back.png"),
                  fs::copy_options::overwrite_existing);
    const auto back = PlayerPids();
    EXPECT_EQ(back[0], first[0]) << "the other monitor's player is reused";

    // B shrinks to the upper half: a player on the new rectangle, the lower
    // half is bare.
    Xrandr("--delmonitor B");
    Xrandr("--setmonitor B 640/169x360/95+640+0 none");
    ASSERT_TRUE(PumpUntil(
        [&] {
            const auto now = PlayerPids();
            return now.size() == 2 && now[1] != back[1] && HasGeometry(now[1], "640x360+640+0");
        },
        15s))
        << LogSince(m_logMark);
    EXPECT_EQ(PlayerPids()[0], first[0]);
    EXPECT_TRUE(PumpUntil([&] { return testing_support::ProcessGone(back[1]); }, 5s));
    EXPECT_EQ(dlg.StatusText(), "已应用:红色 (2 个显示器)") << "following is no news for the status line";
    // The store follows too.
    EXPECT_EQ(LoadLastWallpaper(m_places.settings).monitors.size(), 2u);
    EXPECT_EQ(LoadLastWallpaper(m_places.settings).monitors[1].rect, (Rect{640, 0, 1280, 360}));
}

// A single-monitor target that goes: the primary monitor takes the target and
// the wallpaper, and the status line says so.
TEST_F(ApplyTest, ASingleTargetThatGoesFallsBackToThePrimaryMonitor) {
    SetMonitors(2);
    CMainDlg& dlg = MakeShownDialog();
    dlg.SaveMonitorFromUi("{\"action\":\"save-monitor\",\"index\":1}");
    EXPECT_EQ(dlg.StatusText(), "目标:显示器 2");
    ASSERT_TRUE(ApplyAndWait(1));
    EXPECT_EQ(dlg.StatusText(), "已应用:绿色 (显示器 2)");
    const auto onB = PlayerPids();
    ASSERT_EQ(onB.size(), 1u);

    Xrandr("--delmonitor B");
    EXPECT_TRUE(PumpUntil([&] { return testing_support::ProcessGone(onB[0]); }, 5s)) << LogSince(m_logMark);
    EXPECT_EQ(dlg.StatusText(), "目标显示器已断开,已改用主显示器 (显示器 1)");
    EXPECT_EQ(dlg.m_monitorTarget, 0);
    ASSERT_TRUE(PumpUntil([&] { return PlayerPids().size() == 1 && PlayerPids()[0] != onB[0]; }, 10s));
    EXPECT_EQ(dlg.CopyPlayers()[0]->monitorRect(), (Rect{0, 0, 640, 720}));
    testing_support::TempDir shots;
    EXPECT_TRUE(WaitForColours({{100, "#30a040"}}, shots / "fallback.png", 10s));

    // B comes back: the target stays on the primary monitor, B stays bare.
    Xrandr("--setmonitor B 640/169x720/190+640+0 none");
    Pump(2s);
    EXPECT_EQ(PlayerPids().size(), 1u);
    EXPECT_EQ(dlg.m_monitorTarget, 0);
}

// Choosing a monitor in the picker aims the next theme at it: the current
// theme goes to a chosen monitor that shows nothing, and a monitor that shows
// its own wallpaper keeps it.
TEST_F(ApplyTest, ThePickerNeverOverwritesAMonitorsOwnWallpaper) {
    SetMonitors(2);
    CMainDlg& dlg = MakeShownDialog();
    dlg.SaveMonitorFromUi("{\"action\":\"save-monitor\",\"index\":0}");
    ASSERT_TRUE(ApplyAndWait(0));
    EXPECT_EQ(dlg.StatusText(), "已应用:红色 (显示器 1)");
    const auto onA = PlayerPids();
    ASSERT_EQ(onA.size(), 1u);

    // B shows nothing: choosing it brings the current theme there.
    dlg.SaveMonitorFromUi("{\"action\":\"save-monitor\",\"index\":1}");
    ASSERT_TRUE(PumpUntil([&] { return dlg.StatusText() == "已应用:红色 (显示器 2)"; }, kApplyTimeout));
    ASSERT_EQ(PlayerPids().size(), 2u);
    EXPECT_EQ(PlayerPids()[0], onA[0]);
    ASSERT_TRUE(ApplyAndWait(1));
    testing_support::TempDir shots;
    ASSERT_TRUE(WaitForColours({{100, "#c03030"}, {1200, "#30a040"}}, shots / "own.png"));
    const auto both = PlayerPids();

    // Back to A, then to all: each monitor keeps what it shows and no run
    // starts (a run would say "正在切换主题…" at once).
    for (const auto& [request, status] : {std::pair{"{\"action\":\"save-monitor\",\"index\":0}", "目标:显示器 1"},
                                          std::pair{"{\"action\":\"save-monitor\",\"index\":-1}", "目标:全部显示器"}}) {
        dlg.SaveMonitorFromUi(request);
        EXPECT_EQ(dlg.StatusText(), status);
        EXPECT_EQ(PlayerPids(), both);
        EXPECT_TRUE(WaitForColours({{100, "#c03030"}, {1200, "#30a040"}}, shots / "kept.png")) << request;
    }
    // The next theme goes where the picker aimed it: to every monitor.
    ASSERT_TRUE(ApplyAndWait(0));
    EXPECT_TRUE(WaitForColours({{100, "#c03030"}, {1200, "#c03030"}}, shots / "all.png"));
}

// Each monitor's wallpaper comes back at the next start on its own monitor;
// a monitor that is no longer there is skipped.
TEST_F(ApplyTest, EachMonitorsWallpaperComesBackOnItsMonitor) {
    SetMonitors(2);
    {
        CMainDlg& dlg = MakeShownDialog();
        ASSERT_TRUE(ApplyAndWait(0));  // both red
        dlg.m_monitorTarget = 1;
        ASSERT_TRUE(ApplyAndWait(1));  // B green
        testing_support::TempDir shots;
        ASSERT_TRUE(WaitForColours({{100, "#c03030"}, {1200, "#30a040"}}, shots / "applied.png"));
        m_dlg.reset();
        ASSERT_TRUE(PumpUntil([] { return RunningPlayerPids().empty(); }, 10s));
    }
    {
        size_t mark = LogSize();
        CMainDlg& dlg = MakeShownDialog();
        ASSERT_TRUE(PumpUntil([&] { return dlg.StatusText() == "已恢复上次的壁纸 (2 个显示器)"; }, kApplyTimeout))
            << dlg.StatusText() << LogSince(mark);
        EXPECT_EQ(dlg.m_monitorTarget, 1);
        EXPECT_EQ(dlg.m_appliedIndex, 1);
        testing_support::TempDir shots;
        EXPECT_TRUE(WaitForColours({{100, "#c03030"}, {1200, "#30a040"}}, shots / "restored.png"));
        fs::copy_file(shots / "restored.png", testing_support::ShotPath("maindlg_restored_per_monitor.png"),
                      fs::copy_options::overwrite_existing);
        m_dlg.reset();
        ASSERT_TRUE(PumpUntil([] { return RunningPlayerPids().empty(); }, 10s));
    }
    Xrandr("--delmonitor B");
    {
        size_t mark = LogSize();
        CMainDlg& dlg = MakeShownDialog();
        ASSERT_TRUE(PumpUntil([&] { return dlg.StatusText() == "已恢复上次的壁纸 (1 个显示器)"; }, kApplyTimeout))
            << dlg.StatusText() << LogSince(mark);
        EXPECT_NE(LogSince(mark).find("RestoreLastWallpaper monitor='B' theme='b_green' skipped: the monitor is no "
                                      "longer there"),
                  std::string::npos)
            << LogSince(mark);
        ASSERT_EQ(dlg.CopyPlayers().size(), 1u);
        EXPECT_EQ(dlg.CopyPlayers()[0]->monitorRect(), (Rect{0, 0, 640, 720}));
    }
}
