// The main window as a person meets it: its frame, closing and hiding,
// Enter and Escape, Show from the tray command, and the settings it starts
// with. A real Xvfb with openbox; CMainDlg runs in this process.
#include <gtest/gtest.h>

#include <filesystem>

#include "main_dlg_fixture.h"
#include "mainwindow/main_dlg.h"
#include "platform/desktop/top_window.h"
#include "platform/web/webview.h"
#include "ui_support.h"

using namespace maindlg_test;
namespace fs = std::filesystem;

namespace {

struct Places {
    testing_support::TempDir dir;
    MainDlgPlaces places;
    Places() {
        fs::create_directories(dir / "wallpapers");
        MakeTheme(dir / "wallpapers", "calm", "平静", "#2050a0");
        places = ui_test::PlacesUnder(dir.path(), dir / "wallpapers");
    }
};

std::string Xdo(const std::string& args) {
    std::string out;
    testing_support::Run("DISPLAY=" + Server().display() + " xdotool " + args + " 2>/dev/null", &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

std::string WindowId(const CMainDlg& dlg) {
    return std::to_string(dlg.Window()->NativeId());
}

// Gives our window the focus through the window manager and waits for it.
void Activate(const CMainDlg& dlg) {
    Xdo("windowactivate " + WindowId(dlg));
    PumpUntil([&] { return Xdo("getactivewindow") == WindowId(dlg); }, 3s);
}

// Runs `script` in the interface page until its JSON result is `want`.
bool PageSays(CMainDlg& dlg, const std::string& script, const std::string& want, std::chrono::seconds timeout) {
    return PumpUntil(
        [&] {
            std::optional<std::string> result;
            bool done = false;
            dlg.m_uiWebView->ExecuteScript(script, [&](const std::optional<std::string>& json) {
                result = json;
                done = true;
            });
            PumpUntil([&] { return done; }, 5s);
            return result == want;
        },
        timeout);
}

}  // namespace

TEST(MainDlgWindow, FrameAndFirstStartDefaults) {
    Server();
    Places p;
    CMainDlg dlg(p.places);
    ASSERT_TRUE(dlg.Create());
    ASSERT_TRUE(
        PumpUntil([&] { return dlg.IsWindowVisible() && !Xdo("search --onlyvisible --name Vantrel").empty(); }, 5s));

    // No config.ini yet: the first-run defaults, with the autostart entry written.
    EXPECT_EQ(dlg.m_settings.AutoStart, 1);
    EXPECT_TRUE(fs::exists(p.dir / "autostart/Korvessalo.desktop"));
    EXPECT_EQ(dlg.m_volumeSlider.GetPos(), 100);
    EXPECT_FALSE(dlg.m_mouseCheck.GetCheck());
    ASSERT_EQ(dlg.m_themes.size(), 1u);
    EXPECT_EQ(dlg.m_themes[0].title, "平静");
    EXPECT_EQ(dlg.m_appliedIndex, -1);
    EXPECT_EQ(dlg.m_monitorTarget, -1);
    EXPECT_FALSE(dlg.m_trayAdded);  // no session bus here, so no tray host

    std::string name;
    testing_support::Run("DISPLAY=" + Server().display() + " xprop -id " + WindowId(dlg) + " _NET_WM_NAME", &name);
    EXPECT_NE(name.find("Vantrel桌面 — Vantrel Desktop"), std::string::npos) << name;
    std::string geo = Xdo("getwindowgeometry --shell " + WindowId(dlg));
    EXPECT_NE(geo.find("WIDTH=930"), std::string::npos) << geo;
    EXPECT_NE(geo.find("HEIGHT=650"), std::string::npos) << geo;
    EXPECT_EQ(dlg.WebArea(), (Rect{0, 0, 930, 650}));

    // The whole client area shows the background until a web view covers it.
    Pump(300ms);
    testing_support::TempDir shots;
    ASSERT_TRUE(Server().Screenshot(shots / "window.png"));
    fs::copy_file(shots / "window.png", testing_support::ShotPath("maindlg_window.png"),
                  fs::copy_options::overwrite_existing);
}

TEST(MainDlgWindow, CloseHidesEnterAndEscapeDoNothingShowRestores) {
    Server();
    Places p;
    CMainDlg dlg(p.places);
    ASSERT_TRUE(dlg.Create());
    ASSERT_TRUE(PumpUntil([&] { return !Xdo("search --onlyvisible --name Vantrel").empty(); }, 5s));

    Activate(dlg);
    Xdo("key Return");
    Pump(400ms);
    EXPECT_TRUE(dlg.IsWindowVisible()) << "Enter must not close the window";

    // Escape is the page's (it closes a menu or a dialog there): the window
    // stays, with nothing open as with a tile menu open.
    ASSERT_TRUE(PumpUntil([&] { return dlg.m_uiReady; }, 20s)) << "the interface loads";
    Activate(dlg);
    Xdo("key Escape");
    // A right click on the first tile opens its menu (and gives the page the keys).
    ASSERT_TRUE(PageSays(dlg, "!!document.querySelector('.tile')", "true", 10s));
    std::optional<std::string> at;
    bool done = false;
    dlg.m_uiWebView->ExecuteScript(
        "(function(){const r=document.querySelector('.tile').getBoundingClientRect();"
        "return Math.round(r.x+r.width/2)+' '+Math.round(r.y+r.height/2);})()",
        [&](const std::optional<std::string>& json) {
            at = json;
            done = true;
        });
    ASSERT_TRUE(PumpUntil([&] { return done; }, 5s));
    ASSERT_TRUE(at && at->size() > 2);
    Xdo("mousemove --window " + WindowId(dlg) + " " + at->substr(1, at->size() - 2) + " click 3");
    ASSERT_TRUE(PageSays(dlg, "document.getElementById('tile-menu').hidden", "false", 10s)) << "the menu opens";
    Xdo("key Escape");
    EXPECT_TRUE(PageSays(dlg, "document.getElementById('tile-menu').hidden", "true", 5s))
        << "Escape closes the open menu";
    Pump(400ms);
    EXPECT_TRUE(dlg.IsWindowVisible()) << "Escape never hides the window";
    EXPECT_FALSE(dlg.CloseHintShown());

    // No tray icon here: the first close keeps the window and has the page
    // say how to get it back; from then on closing hides it. The window
    // manager's close: openbox's Alt+F4 sends WM_DELETE_WINDOW.
    Activate(dlg);
    Xdo("key alt+F4");
    ASSERT_TRUE(PumpUntil([&] { return dlg.CloseHintShown(); }, 3s));
    Pump(300ms);
    EXPECT_TRUE(dlg.IsWindowVisible()) << "the first close without a tray only explains";
    Activate(dlg);
    Xdo("key alt+F4");
    ASSERT_TRUE(PumpUntil([&] { return !dlg.IsWindowVisible(); }, 3s)) << "close hides the window";
    EXPECT_FALSE(dlg.ExitRequested());
    EXPECT_TRUE(dlg.IsWindowCreated());

    // A second copy of the program (or the tray) posts command 2301.
    ASSERT_TRUE(dlg.Ref().Post(ID_TRAY_SHOW));
    ASSERT_TRUE(PumpUntil([&] { return dlg.IsWindowVisible(); }, 3s));

    // Shown again from the minimised state: restored.
    ASSERT_TRUE(dlg.Ref().Post(ID_TRAY_SHOW));
    ASSERT_TRUE(PumpUntil([&] { return dlg.IsWindowVisible(); }, 3s));
    ASSERT_TRUE(MinimizeAndWait(dlg));
    // A left click on the tray icon arrives as WM_APP_TRAY with 514.
    ASSERT_TRUE(dlg.Ref().Post(WM_APP_TRAY, 0, 514));
    EXPECT_TRUE(PumpUntil([&] { return !dlg.Window()->IsMinimized() && dlg.IsWindowVisible(); }, 3s));
}

TEST(MainDlgWindow, StopWithNothingRunningAndExitEndsTheModalRun) {
    Server();
    Places p;
    CMainDlg dlg(p.places);

    // Posted before the run starts; handled in order once the loop runs.
    ASSERT_TRUE(dlg.Ref().Post(IDC_STOP));
    ASSERT_TRUE(dlg.Ref().Post(ID_TRAY_EXIT));
    int rc = dlg.DoModal();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(dlg.ModalResult(), IDCANCEL);
    EXPECT_TRUE(dlg.ExitRequested());
    EXPECT_EQ(dlg.m_appliedIndex, -1);
    EXPECT_EQ(dlg.StatusText(), "已停止动态壁纸");
    EXPECT_FALSE(dlg.IsWindowCreated());
    // The window is gone: posts fail and leave their payload with the sender.
    platform::Message m{WM_APP_TRACK, 0, 0, platform::Payload::Make(std::string("x"))};
    EXPECT_FALSE(dlg.Ref().Post(m));
    ASSERT_NE(m.payload.Get<std::string>(), nullptr);
}

TEST(MainDlgWindow, HiddenControlNoticesUpdateTheirHolders) {
    Server();
    Places p;
    CMainDlg dlg(p.places);
    ASSERT_TRUE(dlg.Create());
    // The slider reports its new position; the holder clamps it to 0..100.
    ASSERT_TRUE(dlg.Ref().Post(WM_HSCROLL, 40));
    ASSERT_TRUE(PumpUntil([&] { return dlg.m_volumeSlider.GetPos() == 40; }, 2s));
    ASSERT_TRUE(dlg.Ref().Post(WM_HSCROLL, 400));
    ASSERT_TRUE(PumpUntil([&] { return dlg.m_volumeSlider.GetPos() == 100; }, 2s));
    // The search box's change notice carries its text.
    platform::Message m{IDC_SEARCH_BOX, EN_CHANGE, 0, platform::Payload::Make(std::string("极光"))};
    ASSERT_TRUE(dlg.Ref().Post(m));
    ASSERT_TRUE(PumpUntil([&] { return dlg.SearchText() == "极光"; }, 2s));
    // The automatic check box toggles itself on each click.
    bool before = dlg.m_mouseCheck.GetCheck();
    ASSERT_TRUE(dlg.Ref().Post(IDC_MOUSE_CHECK));
    ASSERT_TRUE(PumpUntil([&] { return dlg.m_mouseCheck.GetCheck() != before; }, 2s));
    // Tray right clicks are the panel's business: nothing changes here.
    ASSERT_TRUE(dlg.Ref().Post(WM_APP_TRAY, 0, 517));
    ASSERT_TRUE(dlg.Ref().Post(WM_APP_TRAY, 0, 123));
    Pump(200ms);
    EXPECT_TRUE(dlg.IsWindowVisible());
}

// The wallpaper stored by the last session names a theme that has gone since
// (removed by hand, a library moved): the start skips it and says so.
TEST(MainDlgWindow, AStoredWallpaperThatIsGoneIsSkippedWithAStatusText) {
    Server();
    Places p;
    testing_support::WriteFile(p.places.settings.programDir + "/config.ini",
                               "[Wallpaper]\nLastTheme=\"gone\"\nLastTarget=0\n");
    CMainDlg dlg(p.places);
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(dlg.StatusText(), "上次的壁纸主题已不存在,未自动应用:gone");
    EXPECT_EQ(dlg.m_appliedIndex, -1);
    EXPECT_EQ(dlg.m_monitorTarget, -1);
    EXPECT_TRUE(dlg.CopyPlayers().empty());

    // Said before the page existed, the text reaches the page's status line
    // once it is ready; later texts replace it there.
    ASSERT_TRUE(PumpUntil([&] { return dlg.m_uiReady; }, 20s)) << "the interface loads";
    EXPECT_TRUE(PageSays(dlg, "document.getElementById('status-text').textContent",
                         "\"上次的壁纸主题已不存在,未自动应用:gone\"", 10s));
    Pump(500ms);
    ASSERT_TRUE(Server().Screenshot(testing_support::ShotPath("maindlg_status_line.png")));
    dlg.SetStatusText(kOpaqueIconsStatus);
    EXPECT_TRUE(PageSays(dlg, "document.getElementById('status-text').textContent",
                         "\"" + std::string(kOpaqueIconsStatus) + "\"", 10s));
    dlg.OnCommand(IDC_STOP);
    EXPECT_TRUE(PageSays(dlg, "document.getElementById('status-text').textContent", "\"已停止动态壁纸\"", 10s));
}
