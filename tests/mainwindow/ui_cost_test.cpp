// What the interface costs while nobody looks at it: a window hidden or
// minimised for the release delay gives up its web view (the page and the
// engine's processes go), and showing it again brings the gallery back on
// the tab and at the scroll position it had. A start by the autostart entry
// that keeps the window in the tray makes no web view until the window
// first shows. Real window, real web view, real tray host on a private bus.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "main_dlg_fixture.h"
#include "mainwindow/main_dlg.h"
#include "mainwindow/tray_host.h"
#include "mainwindow/ui_support.h"
#include "platform/desktop/top_window.h"
#include "platform/web/webview.h"

namespace {

using namespace std::chrono_literals;
using maindlg_test::MakeTheme;
using maindlg_test::PumpUntil;

std::optional<std::string> Evaluate(CMainDlg& dlg, const std::string& script) {
    std::optional<std::string> result;
    bool done = false;
    if (!dlg.m_uiWebView) return std::nullopt;
    dlg.m_uiWebView->ExecuteScript(script, [&](const std::optional<std::string>& json) {
        result = json;
        done = true;
    });
    PumpUntil([&] { return done; }, 10s);
    return result;
}

// The engine's web processes among this process's descendants.
int WebProcessesBelowUs() {
    std::map<int, int> parentOf;
    std::map<int, std::string> nameOf;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            const int pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            std::ifstream f("/proc/" + std::string(e->d_name) + "/stat");
            std::string stat;
            std::getline(f, stat);
            const size_t open = stat.find('('), close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            nameOf[pid] = stat.substr(open + 1, close - open - 1);
            int ppid = 0;
            char state = 0;
            if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2) parentOf[pid] = ppid;
        }
        closedir(d);
    }
    int count = 0;
    for (auto& [pid, name] : nameOf) {
        if (name.rfind("WebKitWebProces", 0) != 0) continue;
        for (int p = parentOf[pid]; p > 1; p = parentOf[p]) {
            if (p == getpid()) {
                ++count;
                break;
            }
        }
    }
    return count;
}

bool ReadyWithTiles(CMainDlg& dlg, size_t tiles) {
    return PumpUntil([&] { return dlg.m_uiReady; }, 60s) &&
           PumpUntil(
               [&] { return Evaluate(dlg, "document.querySelectorAll('.tile').length") == std::to_string(tiles); },
               20s);
}

TEST(UiCost, AHiddenWindowReleasesItsViewAndShowsTheGalleryAsItWas) {
    maindlg_test::Server();
    testing_support::TempDir dir;
    constexpr int kThemes = 48;
    for (int i = 0; i < kThemes; ++i) {
        const std::string name = "theme" + std::to_string(100 + i);
        MakeTheme(dir / "wallpapers", name, "主题 " + std::to_string(i), "#306090");
    }
    const size_t mark = maindlg_test::LogSize();
    MainDlgHooks hooks;
    hooks.uiReleaseDelayMs = 400;
    CMainDlg dlg(ui_test::PlacesUnder(dir.path(), dir / "wallpapers"), &hooks);
    ASSERT_TRUE(dlg.Create());
    ASSERT_TRUE(ReadyWithTiles(dlg, kThemes)) << maindlg_test::LogSince(mark);
    // Xvfb's GL is a software rasteriser (or none): the interface renders
    // without accelerated compositing, as the players do.
    EXPECT_NE(maindlg_test::LogSince(mark).find("UI rendering: accelerated compositing off (auto: "), std::string::npos)
        << maindlg_test::LogSince(mark);

    // Scrolled down the gallery, then on to the store tab.
    Evaluate(dlg, "document.getElementById('gallery-scroll').scrollTop = 300");
    ASSERT_TRUE(PumpUntil([&] { return Evaluate(dlg, "Ui.captureState().scroll['gallery-scroll']") == "300"; }, 5s));
    Evaluate(dlg, "document.querySelector('.tab[data-view=\"store\"]').click()");

    // Minimised: released after the delay, the web processes go with it.
    ASSERT_TRUE(maindlg_test::MinimizeAndWait(dlg));
    ASSERT_TRUE(PumpUntil([&] { return !dlg.m_uiWebView; }, 20s)) << maindlg_test::LogSince(mark);
    EXPECT_FALSE(dlg.m_uiReady);
    EXPECT_TRUE(PumpUntil([] { return WebProcessesBelowUs() == 0; }, 20s)) << WebProcessesBelowUs();

    // Shown again: the store tab is open and the gallery where it was.
    dlg.Show();
    ASSERT_TRUE(ReadyWithTiles(dlg, kThemes)) << maindlg_test::LogSince(mark);
    EXPECT_EQ(Evaluate(dlg, "document.querySelector('.tab.active').dataset.view"), "\"store\"");
    Evaluate(dlg, "document.querySelector('.tab[data-view=\"gallery\"]').click()");
    EXPECT_EQ(Evaluate(dlg, "document.getElementById('gallery-scroll').scrollTop"), "300");

    // Closed to the tray (the first close without a tray icon only says
    // how to quit): released again; a show within the delay keeps the view.
    dlg.OnCancel();
    dlg.OnCancel();
    ASSERT_FALSE(dlg.IsWindowVisible());
    dlg.Show();
    testing_support::Pump(800ms);
    EXPECT_TRUE(dlg.m_uiWebView) << "a window shown again before the delay keeps its view";
    dlg.OnCancel();
    ASSERT_TRUE(PumpUntil([&] { return !dlg.m_uiWebView; }, 20s));
    dlg.Show();
    ASSERT_TRUE(ReadyWithTiles(dlg, kThemes));
    EXPECT_EQ(Evaluate(dlg, "document.querySelector('.tab.active').dataset.view"), "\"gallery\"");
    EXPECT_EQ(Evaluate(dlg, "document.getElementById('gallery-scroll').scrollTop"), "300");
}

TEST(UiCost, AnAutostartStartInTheTrayMakesTheViewOnlyWhenShown) {
    maindlg_test::Server();
    tray_test::PrivateBus bus;
    ASSERT_FALSE(bus.address.empty());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
    tray_test::FakeWatcher watcher(bus.address);
    ASSERT_TRUE(watcher.ok());

    testing_support::TempDir dir;
    MakeTheme(dir / "wallpapers", "only", "唯一", "#308030");
    CMainDlg dlg(ui_test::PlacesUnder(dir.path(), dir / "wallpapers"));
    dlg.m_startedByAutostart = true;
    ASSERT_TRUE(dlg.Create());
    ASSERT_TRUE(dlg.m_trayAdded);
    EXPECT_FALSE(dlg.IsWindowVisible());
    testing_support::Pump(1500ms);
    EXPECT_FALSE(dlg.m_uiWebView);
    EXPECT_FALSE(dlg.UiCreating());
    EXPECT_EQ(WebProcessesBelowUs(), 0);

    dlg.OnCommand(ID_TRAY_SHOW);
    ASSERT_TRUE(ReadyWithTiles(dlg, 1));
    testing_support::UseOwnSessionBus();  // none launched for the display
}

}  // namespace
