// The interface web view end to end, in this process: a real main window
// under Xvfb loads the program's own ui/ folder (found from this test
// program's place in the build tree) through the virtual hosts, the page's
// "ready" brings the themes of the bundled library, and a click on a tile
// applies that theme with real players (build/screen) behind the window.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "mainwindow/main_dlg.h"
#include "mainwindow/ui_support.h"
#include "mainwindow/ui_webview.h"
#include "platform/desktop/toolkit.h"
#include "platform/desktop/top_window.h"
#include "platform/system/paths.h"
#include "platform/web/webview.h"
#include "players/player_proxy.h"
#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Pump;
using testing_support::PumpUntil;
using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::ShotPath;

// Evaluates `script` in the interface page; the JSON text of its result.
std::optional<std::string> Evaluate(CMainDlg& dlg, const std::string& script) {
    std::optional<std::string> result;
    bool done = false;
    dlg.m_uiWebView->ExecuteScript(script, [&](const std::optional<std::string>& json) {
        result = json;
        done = true;
    });
    PumpUntil([&] { return done; }, 10s);
    return result;
}

TEST(UiFolder, SuffixSearch) {
    testing_support::TempDir root;
    fs::create_directories(root / "app/bin");
    fs::create_directories(root / "app/ui");
    // The second suffix finds app/ui, in canonical form.
    EXPECT_EQ(FindUiFolder(root / "app/bin"), platform::CanonicalPath(root / "app/ui"));
    // The first suffix wins when both exist.
    fs::create_directories(root / "app/bin/ui");
    EXPECT_EQ(FindUiFolder(root / "app/bin"), platform::CanonicalPath(root / "app/bin/ui"));
    fs::create_directories(root / "deep/a/b/c");
    fs::create_directories(root / "deep/ui");
    EXPECT_EQ(FindUiFolder(root / "deep/a/b/c"), platform::CanonicalPath(root / "deep/ui"));
    // A file named ui is no folder; nothing found: the first candidate as it is.
    testing_support::WriteFile(root / "none/x/ui", "");
    EXPECT_EQ(FindUiFolder(root / "none/x"), root / "none/x/ui");
    EXPECT_EQ(UiEntryAddress(), platform::VirtualHostUrl("ui.local", "/main.html"));
}

TEST(UiWebView, ReadyBringsTheGalleryAndATileClickApplies) {
    if (!ui_test::RunInOwnProcess()) return;
    testing_support::XServer x(1600, 900);
    x.StartWindowManager();
    testing_support::Sandbox box;
    ScopedEnv env(box.Env());
    ASSERT_TRUE(platform::InitToolkit(nullptr, nullptr));
    const std::string previousProgram = PlayerProxy::PlayerProgram();
    PlayerProxy::SetPlayerProgram(testing_support::ScreenBinary());

    MainDlgPlaces places = ui_test::PlacesUnder(box.dir().path(), testing_support::SourceDir() + "/wallpapers");
    {
        CMainDlg dlg(places);
        ASSERT_TRUE(dlg.Create());
        ASSERT_FALSE(dlg.m_themes.empty()) << "no bundled themes in " << places.wallpapersDir;

        // The page loads from ui.local and says ready.
        ASSERT_TRUE(PumpUntil([&] { return dlg.m_uiReady; }, 60s)) << box.ReadLog();
        const std::string log = box.ReadLog();
        EXPECT_NE(log.find("InitUiWebView: hOwner=0x"), std::string::npos) << log;
        EXPECT_NE(log.find("  UI EnvCallback hr=0x00000000"), std::string::npos) << log;
        EXPECT_NE(log.find("  UI CtrlCallback hr=0x00000000"), std::string::npos) << log;
        EXPECT_EQ(dlg.m_uiWebView->Source(), UiEntryAddress());

        // Every theme of the library became a tile.
        const std::string count = std::to_string(dlg.m_themes.size());
        EXPECT_TRUE(
            PumpUntil([&] { return Evaluate(dlg, "document.querySelectorAll('.tile').length") == count; }, 20s));
        // Thumbnails come from wallpapers.local.
        auto loaded = Evaluate(dlg,
                               "Array.from(document.querySelectorAll('img.tile-thumb')).filter(i => i.complete && "
                               "i.naturalWidth > 0).length");
        ASSERT_TRUE(loaded.has_value());
        Pump(1500ms);
        ASSERT_TRUE(x.Screenshot(ShotPath("ui_gallery.png")));

        // A theme's preview video plays from its wallpapers.local address.
        for (size_t i = 0; i < dlg.m_themes.size(); ++i) {
            if (!fs::exists(dlg.m_themes[i].folderPath + "/scene.mp4")) continue;
            const std::string address =
                platform::VirtualHostUrl("wallpapers.local", "/" + dlg.m_themes[i].folderName + "/scene.mp4");
            Evaluate(dlg,
                     "(function(){var v=document.createElement('video');v.muted=true;v.id='probe-video';"
                     "v.src='" +
                         address +
                         "';document.body.appendChild(v);v.play().catch(function(){});"
                         "return 1;})()");
            EXPECT_TRUE(PumpUntil(
                [&] { return Evaluate(dlg, "document.getElementById('probe-video').readyState >= 2") == "true"; }, 20s))
                << address << " "
                << Evaluate(dlg,
                            "(function(){var v=document.getElementById('probe-video');return [v.readyState,"
                            "v.networkState,v.error&&v.error.code,v.error&&v.error.message,v.currentSrc];})()")
                       .value_or("?");
            Evaluate(dlg, "document.getElementById('probe-video').remove()");
            break;
        }

        // Click the first tile's picture where it is on the screen.
        auto rect = Evaluate(dlg,
                             "(function(){var r=document.querySelector('.tile[data-idx=\"0\"] .tile-media')"
                             ".getBoundingClientRect();return [Math.round(r.left+r.width/2),"
                             "Math.round(r.top+r.height/2)];})()");
        ASSERT_TRUE(rect.has_value());
        int cx = 0, cy = 0;
        ASSERT_EQ(std::sscanf(rect->c_str(), "[%d,%d]", &cx, &cy), 2) << *rect;
        const auto g = testing_support::WindowGeometry("", std::to_string(dlg.Window()->NativeId()));
        const int wx = g.x, wy = g.y;
        ASSERT_TRUE(wx >= 0 && wy >= 0) << "window " << dlg.Window()->NativeId();
        testing_support::Run("xdotool mousemove " + std::to_string(wx + cx) + " " + std::to_string(wy + cy) +
                             " click 1");
        ASSERT_TRUE(PumpUntil([&] { return dlg.m_appliedIndex == 0; }, 10s)) << dlg.StatusText();
        ASSERT_TRUE(PumpUntil([&] { return dlg.StatusText().rfind("已应用:", 0) == 0; }, 30s)) << dlg.StatusText();
        EXPECT_EQ(dlg.CopyPlayers().size(), 1u);
        // The page marks the applied tile.
        EXPECT_TRUE(PumpUntil(
            [&] {
                return Evaluate(dlg, "document.querySelector('.tile[data-idx=\"0\"]').classList.contains('applied')") ==
                       std::string("true");
            },
            10s));
        EXPECT_TRUE(box.WaitForLog("[wp-page] DCL|", 30s));
        Pump(2500ms);
        ASSERT_TRUE(x.Screenshot(ShotPath("ui_applied.png")));

        // The host's views as the page draws them: settings, monitor picker,
        // about view and properties editor, each closed with Escape.
        auto closeView = [&] {
            Evaluate(dlg, "document.dispatchEvent(new KeyboardEvent('keydown',{key:'Escape',bubbles:true}))");
            Pump(400ms);
        };
        const std::pair<const char*, const char*> views[] = {
            {R"({"action":"settings"})", "ui_settings.png"},
            {R"({"action":"monitor"})", "ui_monitor.png"},
            {R"({"action":"menu","idx":0,"cmd":"about"})", "ui_about.png"},
            {R"({"action":"menu","idx":0,"cmd":"customize"})", "ui_properties.png"},
        };
        for (const auto& [request, shot] : views) {
            dlg.OnUiMessage(request);
            Pump(1200ms);
            ASSERT_TRUE(x.Screenshot(ShotPath(shot)));
            closeView();
        }
        // Closing the editor without saving cancels it.
        EXPECT_EQ(dlg.m_propsThemeIndex, -1);

        // The page must post its JSON text: an object is ignored, the same
        // request as a string stops the wallpaper.
        Evaluate(dlg, "window.chrome.webview.postMessage({action:'stop'}); 1");
        Pump(800ms);
        EXPECT_EQ(dlg.m_appliedIndex, 0);
        Evaluate(dlg, "window.chrome.webview.postMessage(JSON.stringify({action:'stop'})); 1");
        EXPECT_TRUE(PumpUntil([&] { return dlg.m_appliedIndex == -1; }, 5s));
        EXPECT_TRUE(dlg.CopyPlayers().empty());
    }
    PlayerProxy::SetPlayerProgram(previousProgram);
}

}  // namespace

namespace {

constexpr const char* kProbePage = R"(<!doctype html><html><body style="background:#123">
<script>
window.livelyPropertyListener = function (name, value) {
  console.error('PROP|' + JSON.stringify([name, value]));
};
</script></body></html>)";

constexpr const char* kProbeProps = R"({
  "tint": { "type": "color", "text": "Color", "value": "#112233" },
  "it's": { "type": "slider", "min": 0, "max": 10, "value": 1 },
  "pic": { "type": "folderDropdown", "folder": "imgs", "filter": "*.png", "value": "a.png" }
})";

// A property change reaches the wallpaper page exactly as typed, through
// the real pipe, the real player and its page.
TEST(UiWebView, LivePropertyValuesReachThePageExactly) {
    if (!ui_test::RunInOwnProcess()) return;
    testing_support::XServer x(1280, 720);
    testing_support::Sandbox box;
    ScopedEnv env(box.Env());
    ASSERT_TRUE(platform::InitToolkit(nullptr, nullptr));
    const std::string previousProgram = PlayerProxy::PlayerProgram();
    PlayerProxy::SetPlayerProgram(testing_support::ScreenBinary());

    const std::string wallpapers = box.dir() / "wallpapers";
    fs::create_directories(wallpapers + "/probe/imgs");
    testing_support::WriteFile(wallpapers + "/probe/LivelyInfo.json", R"({"Title":"探针","FileName":"index.html"})");
    testing_support::WriteFile(wallpapers + "/probe/index.html", kProbePage);
    testing_support::WriteFile(wallpapers + "/probe/LivelyProperties.json", kProbeProps);
    testing_support::WriteFile(wallpapers + "/probe/imgs/a.png", "");
    testing_support::WriteFile(wallpapers + "/probe/imgs/it's \"b\".png", "");
    MainDlgPlaces places = ui_test::PlacesUnder(box.dir().path(), wallpapers);
    {
        CMainDlg dlg(places);
        ASSERT_TRUE(dlg.Create());
        ASSERT_EQ(dlg.m_themes.size(), 1u);
        ASSERT_TRUE(PumpUntil([&] { return dlg.m_uiReady; }, 60s)) << box.ReadLog();
        dlg.OnUiMessage(R"({"action":"apply","idx":0})");
        ASSERT_TRUE(PumpUntil([&] { return dlg.StatusText().rfind("已应用:", 0) == 0; }, 30s)) << dlg.StatusText();
        ASSERT_TRUE(box.WaitForLog("[wp-page] DCL|", 30s)) << box.ReadLog();
        // The starting values have been handed over once the log says so.
        ASSERT_TRUE(box.WaitForLog("PROP|[\"pic\",\"imgs/a.png\"]", 20s)) << box.ReadLog();

        dlg.OnUiMessage(R"({"action":"menu","idx":0,"cmd":"customize"})");
        ASSERT_EQ(dlg.m_propsThemeIndex, 0);
        dlg.OnUiMessage(R"({"action":"prop-change","idx":0,"value":"#fff'); document.body.remove(); ('\\ \"x\""})");
        dlg.OnUiMessage(R"({"action":"prop-change","idx":1,"value":0.333333})");
        dlg.OnUiMessage(R"({"action":"prop-change","idx":2,"value":"it's \"b\".png"})");
        EXPECT_TRUE(box.WaitForLog(R"(PROP|["tint","#fff'); document.body.remove(); ('\\ \"x\""])", 20s))
            << box.ReadLog();
        EXPECT_TRUE(box.WaitForLog(R"(PROP|["it's",0.333333])", 20s)) << box.ReadLog();
        EXPECT_TRUE(box.WaitForLog(R"(PROP|["pic","imgs/it's \"b\".png"])", 20s)) << box.ReadLog();
        // The page is still whole: nothing of the values ran as script.
        EXPECT_EQ(box.ReadLog().find("[wp-page] ERR|"), std::string::npos) << box.ReadLog();
        dlg.OnUiMessage(R"({"action":"prop-cancel"})");

        // Removing the theme on the desktop stops its player and moves the
        // folder to this session's trash, where it can be restored.
        dlg.OnUiMessage(R"({"action":"menu","idx":0,"cmd":"remove"})");
        EXPECT_EQ(dlg.m_appliedIndex, -1);
        EXPECT_TRUE(dlg.m_themes.empty());
        EXPECT_EQ(dlg.StatusText(), "已删除主题(已移入回收站)。当前 0 个主题。");
        EXPECT_FALSE(fs::exists(wallpapers + "/probe"));
        EXPECT_TRUE(fs::exists(box.dir() / "data/Trash/files/probe/LivelyInfo.json"));
        EXPECT_TRUE(PumpUntil([&] { return dlg.CopyPlayers().empty(); }, 5s));
        EXPECT_TRUE(box.WaitForLog("OnMenuTileRemove: SHFileOperation rc=0 aborted=0 dir=" + wallpapers + "/probe", 5s))
            << box.ReadLog();
    }
    PlayerProxy::SetPlayerProgram(previousProgram);
}

// A remote page never replaces the interface: the view refuses to go there,
// whether the page itself or a link would take it, and the interface keeps
// working; outside addresses leave through open-url.
TEST(UiWebView, InterfaceRefusesARemoteNavigation) {
    if (!ui_test::RunInOwnProcess()) return;
    testing_support::XServer x(1280, 720);
    testing_support::Sandbox box;
    ScopedEnv env(box.Env());
    ASSERT_TRUE(platform::InitToolkit(nullptr, nullptr));
    testing_support::LoopbackSite remote(
        "<!doctype html><script>window.chrome.webview.postMessage("
        "'{\"action\":\"menu\",\"idx\":0,\"cmd\":\"remove\"}')</script>");
    MainDlgPlaces places = ui_test::PlacesUnder(box.dir().path(), testing_support::SourceDir() + "/wallpapers");
    {
        CMainDlg dlg(places);
        auto shell = std::make_unique<ui_test::RecordingShell>(box.dir() / "trash");
        dlg.m_shell = shell.get();
        ASSERT_TRUE(dlg.Create());
        const size_t themes = dlg.m_themes.size();
        ASSERT_GT(themes, 0u);
        ASSERT_TRUE(PumpUntil([&] { return dlg.m_uiReady; }, 60s)) << box.ReadLog();

        Evaluate(dlg, "location.href = '" + remote.Url("/evil.html") + "'; 0");
        // The log line comes from the main loop, which runs while this waits.
        const auto refusedInLog = [&](const std::string& path) {
            return PumpUntil(
                [&] {
                    return box.ReadLog().find("  UI navigation refused uri=" + remote.Url(path)) != std::string::npos;
                },
                10s);
        };
        ASSERT_TRUE(refusedInLog("/evil.html")) << box.ReadLog();
        Evaluate(dlg, "(function(){var a=document.createElement('a');a.href='" + remote.Url("/link.html") +
                          "';document.body.appendChild(a);a.click();return 0;})()");
        ASSERT_TRUE(refusedInLog("/link.html")) << box.ReadLog();
        Pump(500ms);
        ASSERT_TRUE(x.Screenshot(ShotPath("ui_navigation_refused.png")));
        EXPECT_EQ(dlg.m_uiWebView->Source(), UiEntryAddress());
        EXPECT_EQ(remote.Requests("/evil.html") + remote.Requests("/link.html"), 0);
        EXPECT_EQ(dlg.m_themes.size(), themes);
        EXPECT_TRUE(shell->trashed.empty());
        // Still the interface: its tiles are there and it still talks.
        EXPECT_EQ(Evaluate(dlg, "document.querySelectorAll('.tile').length"), std::to_string(themes));
        Evaluate(dlg, "window.chrome.webview.postMessage(JSON.stringify({action:'open-url',url:'" +
                          remote.Url("/page.html") + "'})); 0");
        EXPECT_TRUE(PumpUntil([&] { return !shell->opened.empty(); }, 10s));
        EXPECT_EQ(shell->opened, (std::vector<std::string>{remote.Url("/page.html")}));
    }
}

}  // namespace

// The interface saves no file either: a link to its own page with a
// download attribute is refused with its log line, and nothing lands in
// the home folder.
TEST(UiWebView, InterfaceSavesNoDownload) {
    if (!ui_test::RunInOwnProcess()) return;
    testing_support::XServer x(1280, 720);
    testing_support::Sandbox box;
    ScopedEnv env(box.Env());
    ASSERT_TRUE(platform::InitToolkit(nullptr, nullptr));
    fs::create_directories(box.home() + "/Downloads");
    MainDlgPlaces places = ui_test::PlacesUnder(box.dir().path(), testing_support::SourceDir() + "/wallpapers");
    {
        CMainDlg dlg(places);
        ASSERT_TRUE(dlg.Create());
        ASSERT_TRUE(PumpUntil([&] { return dlg.m_uiReady; }, 60s)) << box.ReadLog();
        Evaluate(dlg,
                 "(function(){var a=document.createElement('a');a.download='saved.html';a.href='main.html';"
                 "document.body.appendChild(a);a.click();return 0;})()");
        ASSERT_TRUE(PumpUntil(
            [&] {
                return box.ReadLog().find("  UI download refused uri=kvs://ui.local/main.html") != std::string::npos;
            },
            20s))
            << box.ReadLog();
        EXPECT_EQ(dlg.m_uiWebView->Source(), UiEntryAddress());
    }
    for (const auto& e : fs::recursive_directory_iterator(box.home()))
        EXPECT_EQ(e.path().filename().string().find("saved"), std::string::npos) << e.path();
}
