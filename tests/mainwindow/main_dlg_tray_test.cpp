// The tray icon on a real session bus: a private dbus-daemon and a small
// StatusNotifierWatcher of the test's own (what a desktop panel provides).
// The test reads the item the window exports and clicks its menu entries
// through the item's menu interface, as a panel does.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "main_dlg_fixture.h"
#include "mainwindow/main_dlg.h"
#include "platform/desktop/top_window.h"
#include "tray_host.h"
#include "ui_support.h"

using namespace maindlg_test;
using tray_test::FakeWatcher;
using tray_test::Panel;
using tray_test::PrivateBus;

namespace {

// Runs `work` on a thread while this thread pumps the main context.
template <class F>
auto OffThread(F work) {
    auto fut = std::async(std::launch::async, work);
    PumpUntil([&] { return fut.wait_for(0s) == std::future_status::ready; }, 20s);
    return fut.get();
}

}  // namespace

TEST(MainDlgTray, IconTooltipMenuShowAndExit) {
    Server();
    PrivateBus bus;
    ASSERT_FALSE(bus.address.empty());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
    FakeWatcher watcher(bus.address);
    ASSERT_TRUE(watcher.ok());

    testing_support::TempDir dir;
    CMainDlg dlg(ui_test::PlacesUnder(dir.path(), dir / "wallpapers"));
    ASSERT_TRUE(dlg.Create());
    EXPECT_TRUE(dlg.m_trayAdded);
    ASSERT_TRUE(PumpUntil([&] { return !watcher.Item().first.empty(); }, 10s)) << "the item registers with the host";

    Panel panel(bus.address, watcher.Item());
    std::string title, menuPath, iconName, iconPath;
    std::vector<std::pair<std::string, int>> entries;
    OffThread([&] {
        if (GVariant* v = panel.ItemProperty("Title")) {
            title = g_variant_get_string(v, nullptr);
            g_variant_unref(v);
        }
        if (GVariant* v = panel.ItemProperty("IconName")) {
            iconName = g_variant_get_string(v, nullptr);
            g_variant_unref(v);
        }
        if (GVariant* v = panel.ItemProperty("Menu")) {
            menuPath = g_variant_get_string(v, nullptr);
            g_variant_unref(v);
        }
        if (!menuPath.empty()) entries = panel.MenuEntries(menuPath);
        return 0;
    });
    EXPECT_EQ(title, "动态壁纸");
    EXPECT_NE(iconName.find("app_icon"), std::string::npos) << iconName;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].first, "显示主窗口");
    EXPECT_EQ(entries[1].first, "-");
    EXPECT_EQ(entries[2].first, "退出");

    // Closing only hides; the tray's first entry brings the window back.
    dlg.OnCancel();
    ASSERT_FALSE(dlg.IsWindowVisible());
    EXPECT_TRUE(OffThread([&] { return panel.Click(menuPath, entries[0].second); }));
    EXPECT_TRUE(PumpUntil([&] { return dlg.IsWindowVisible(); }, 5s));

    // The primary click on the icon shows the window, and restores it when
    // minimised; the secondary (middle) click does too. The menu stays the
    // host's to show on the secondary click.
    for (const char* method : {"Activate", "SecondaryActivate"}) {
        dlg.OnCancel();
        ASSERT_FALSE(dlg.IsWindowVisible()) << method;
        EXPECT_TRUE(OffThread([&] { return panel.Activate(method); })) << method;
        EXPECT_TRUE(PumpUntil([&] { return dlg.IsWindowVisible(); }, 5s)) << method;
    }
    ASSERT_TRUE(MinimizeAndWait(dlg));
    EXPECT_TRUE(OffThread([&] { return panel.Activate("Activate"); }));
    EXPECT_TRUE(PumpUntil([&] { return !dlg.Window()->IsMinimized() && dlg.IsWindowVisible(); }, 5s));
    // Hosts that draw the icon from pictures get them too.
    size_t pixmaps = OffThread([&] {
        GVariant* v = panel.ItemProperty("IconPixmap");
        size_t n = v ? g_variant_n_children(v) : 0;
        if (v) g_variant_unref(v);
        return n;
    });
    EXPECT_GT(pixmaps, 0u);

    // "退出" ends the modal run and removes the icon.
    // The click comes once the modal run waits for events.
    const int modal = testing_support::ThreadId();
    std::thread clicker([&] {
        testing_support::WaitUntil([&] { return testing_support::ThreadBlocked(modal); }, 10s);
        panel.Click(menuPath, entries[2].second);
    });
    int rc = dlg.DoModal();
    clicker.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(dlg.ModalResult(), IDCANCEL);
    EXPECT_TRUE(dlg.ExitRequested());
    EXPECT_FALSE(dlg.m_trayAdded);
    std::string after = OffThread([&] {
        GVariant* v = panel.ItemProperty("Title");
        std::string s = v ? g_variant_get_string(v, nullptr) : "";
        if (v) g_variant_unref(v);
        return s;
    });
    EXPECT_EQ(after, "") << "the item is gone";
    testing_support::UseOwnSessionBus();
}

// An older panel with only an XEmbed notification area (trayer here) and no
// StatusNotifier host: the toolkit's status icon stands in; a left click on it
// shows the window, a right click pops up the same menu.
TEST(MainDlgTray, AnXEmbedTrayGetsAStatusIconWhoseClickShowsTheWindow) {
    Server();
    testing_support::UseOwnSessionBus();
    auto xdo = [](const std::string& args) {
        std::string out;
        testing_support::Run("DISPLAY=" + Server().display() + " xdotool " + args + " 2>/dev/null", &out);
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    };
    testing_support::Process trayer({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                     "--height", "32", "--expand", "false", "--transparent", "false"},
                                    {{"DISPLAY", Server().display()}});
    std::string panel;
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] { return !(panel = xdo("search --onlyvisible --name panel | head -n 1")).empty(); }, 10s))
        << "trayer runs";

    testing_support::TempDir dir;
    CMainDlg dlg(ui_test::PlacesUnder(dir.path(), dir / "wallpapers"));
    ASSERT_TRUE(dlg.Create());
    ASSERT_TRUE(dlg.m_trayAdded) << "the status icon stands in for the StatusNotifier item";
    Pump(1s);  // embedded into the panel
    const auto g = testing_support::WindowGeometry(Server().display(), panel);
    ASSERT_GT(g.width, 0);

    // With an icon to bring it back, closing hides at once.
    dlg.OnCancel();
    ASSERT_FALSE(dlg.IsWindowVisible());
    xdo("mousemove --window " + panel + " " + std::to_string(g.width / 2) + " " + std::to_string(g.height / 2) +
        " click 1");
    EXPECT_TRUE(PumpUntil([&] { return dlg.IsWindowVisible(); }, 5s)) << "a left click shows the window";
    testing_support::TempDir shots;
    xdo("mousemove --window " + panel + " " + std::to_string(g.width / 2) + " " + std::to_string(g.height / 2) +
        " click 3");
    Pump(700ms);
    ASSERT_TRUE(Server().Screenshot(testing_support::ShotPath("tray_xembed_menu.png")));
    xdo("key Escape");
    Pump(200ms);
}
