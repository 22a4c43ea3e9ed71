// CWallpaperWnd in this process against a real X server and real web views:
// the creation order and its log lines, host names across a theme switch
// with a single attachment, starting values with awkward names and texts,
// the page script's reports, volume, track and system-information pushes.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/log.h"
#include "platform/x11/desktop_x11.h"
#include "player/run_player.h"
#include "player/wallpaper_wnd.h"
#include "support/harness.h"
#include "themes/theme_properties.h"
#include "wallpaper_test_env.h"

using namespace std::chrono_literals;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Each test drives a CWallpaperWnd and then watches two things: the log file, which receives both
// the window's own steps and the page's reports, and the page itself, asked through Eval. Web view
// work finishes on this thread's main loop, so waiting goes through Pump, PumpUntil or WaitLog,
// which run that loop; a plain sleep would hold everything up. The server, temporary folder and
// GTK binding are shared by the suite, while the window and log offset belong to one test. Eval
// needs an existing web view, so a test first waits for a log line that proves it.
const std::string kFixtures = std::string(SCREEN_SOURCE_DIR) + "/tests/player/fixtures";

using testing_support::Pump;
using testing_support::PumpUntil;

class WallpaperWindowTest : public ::testing::Test {
protected:
    // The order matters: the server must be up before GTK opens the display, and the folder
    // variables must be set before GTK starts, because GLib remembers the user data folder from
    // its first use.
    static void SetUpTestSuite() {
        s_x = new testing_support::XServer(1024, 600);
        s_dir = new TempDir();
        testing_support::RemoveAtExit(s_dir->path());
        setenv("TEMP", s_dir->path().c_str(), 1);
        setenv("XDG_DATA_HOME", (s_dir->path() + "/data").c_str(), 1);
        s_gtk = wallpaper_test::InitGtkOnCurrentDisplay();
    }

    void SetUp() override {
        if (!s_gtk) GTEST_SKIP() << "GTK is bound to another suite's X server; run this suite alone";
        // Tests run in one process may share a log file, so each remembers where its own part
        // begins.
        m_logStart = Log().size();
    }
    // Runs after a skipped SetUp as well, when there is no window. The short pump at the end lets
    // callbacks still queued on the main loop run before the next test starts.
    void TearDown() override {
        if (m_wnd) {
            m_wnd->Close();
            m_wnd.reset();
        }
        Pump(50ms);
    }

    static std::string Log() { return ReadFile(LogFilePath()); }
    // The log written since this test began.
    std::string NewLog() const {
        std::string all = Log();
        // The size check keeps substr from throwing if the file is shorter than the remembered
        // offset.
        return all.size() > m_logStart ? all.substr(m_logStart) : std::string();
    }
    // Reads the file again on each call, so the number is current and PumpUntil can poll it.
    size_t Count(const std::string& needle) const {
        std::string log = NewLog();
        size_t n = 0;
        for (size_t p = log.find(needle); p != std::string::npos; p = log.find(needle, p + 1)) ++n;
        return n;
    }
    // The count is a minimum, so a test that needs an exact number calls Count afterwards.
    bool WaitLog(const std::string& needle, std::chrono::milliseconds t = 20s, size_t count = 1) {
        return PumpUntil([&] { return Count(needle) >= count; }, t);
    }
    // Turns the asynchronous script call into a blocking one by running the main loop until the
    // callback sets done. The result is JSON text, so a string comes back with its quotes, as in
    // "\"hidden\"", and a boolean as "true". No answer within 10 seconds gives an empty optional,
    // the same as a script without a result.
    std::optional<std::string> Eval(const std::string& js) {
        bool done = false;
        std::optional<std::string> out;
        m_wnd->m_webview->ExecuteScript(js, [&](const std::optional<std::string>& r) {
            out = r;
            done = true;
        });
        PumpUntil([&] { return done; }, 10s);
        return out;
    }
    // The assertions need a void function, and a failing one leaves only this helper, not the test
    // that called it.
    void Open(const std::string& theme, Rect rect = Rect{0, 0, 640, 480}) {
        m_wnd = std::make_unique<CWallpaperWnd>();
        ConnectWallpaperWindow(*m_wnd);
        ASSERT_TRUE(m_wnd->CreateOnDesktop(kFixtures + "/" + theme + "/index.html", rect));
        ASSERT_TRUE(WaitLog("NavigationCompleted ok=1")) << NewLog();
    }

    static testing_support::XServer* s_x;
    static TempDir* s_dir;
    static inline bool s_gtk = false;
    // Offset in bytes into the log file, not a line number.
    size_t m_logStart = 0;
    std::unique_ptr<CWallpaperWnd> m_wnd;
};

testing_support::XServer* WallpaperWindowTest::s_x = nullptr;
TempDir* WallpaperWindowTest::s_dir = nullptr;

// Follows one window from creation to a theme switch. The waits come first, so the log already
// holds the steps when their order is checked.
TEST_F(WallpaperWindowTest, CreatesAttachesNavigatesAndSwitchesHosts) {
    const std::string hostA = WallpaperHostName(kFixtures + "/probe");
    const std::string hostB = WallpaperHostName(kFixtures + "/second");
    m_wnd = std::make_unique<CWallpaperWnd>();
    ConnectWallpaperWindow(*m_wnd);
    ASSERT_TRUE(m_wnd->CreateOnDesktop(kFixtures + "/probe/index.html", Rect{0, 0, 640, 480}));
    EXPECT_FALSE(m_wnd->m_webview) << "the web view is made later, on the main loop";
    ASSERT_TRUE(WaitLog("[wp-page] DCL|sz=640x480 dpr=1")) << NewLog();
    ASSERT_TRUE(WaitLog("[wp-page] CON|HOST|" + hostA + "|kvs:")) << NewLog();
    ASSERT_TRUE(WaitLog("NavigationCompleted ok=1 errStatus=0 uri=kvs://" + hostA + "/index.html"));
    EXPECT_EQ(m_wnd->m_hostName, hostA);
    EXPECT_EQ(m_wnd->m_attached, 1);
    EXPECT_EQ(m_wnd->m_navigating, 0);

    // The creation lines, in the order of the asynchronous steps.
    const std::string order[] = {"[Wallpaper] popup created rect=(0,0 640x480)",
                                 "InitWebView2 (own env)",
                                 "  CreateCoreWebView2EnvironmentWithOptions returned hr=0x00000000",
                                 "  EnvCallback: hr=0x00000000",
                                 "  CtrlCallback: hr=0x00000000",
                                 "  m_webview=0x",
                                 "[Wallpaper] parent=0x",
                                 ("[Wallpaper] attached: DefView=0x0 insertAfter=0x0 wanted=(0,0 640x480) "
                                  "actualWindowRect=(0,0)-(640,480)"),
                                 "  NotifyParentWindowPositionChanged hr=0x00000000",
                                 "  put_Bounds rc=(0,0)-(640,480) hr=0x00000000",
                                 "  put_IsVisible(TRUE) hr=0x00000000",
                                 "  SetVirtualHostNameToFolderMapping(" + hostA + " -> ",
                                 "  Navigate(kvs://" + hostA + "/index.html) hr=0x00000000"};
    std::string log = NewLog();
    size_t pos = 0;
    for (const std::string& step : order) {
        // The search starts at the previous step's position, so a step logged too early is
        // reported like a missing one.
        size_t at = log.find(step, pos);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << step << "\n" << log;
        pos = at;
    }
    // The page script's style is in the head although the page asks for
    // scroll bars, and it comes back after the page removes it.
    EXPECT_EQ(Eval("getComputedStyle(document.body).overflow"), std::optional<std::string>("\"hidden\""));
    // Removal and check share one script because the page cannot run other code in between; a
    // second Eval might already find the style restored.
    EXPECT_EQ(Eval("document.getElementById('__kvs_ns').remove(); document.getElementById('__kvs_ns') === null"),
              std::optional<std::string>("true"));
    // The trailing 1 is the script's result; without it the value would be the appended element,
    // which does not compare simply as JSON.
    EXPECT_EQ(Eval("document.body.appendChild(document.createElement('i')); 1"), std::optional<std::string>("1"));
    EXPECT_TRUE(PumpUntil(
        [&] { return Eval("!!document.getElementById('__kvs_ns')") == std::optional<std::string>("true"); }, 3s));

    // A second theme: same window, the second folder's host, no second attachment.
    ASSERT_TRUE(m_wnd->SwitchTheme(kFixtures + "/second/index.html"));
    ASSERT_TRUE(WaitLog("[wp-page] CON|HOST|" + hostB + "|second")) << NewLog();
    EXPECT_EQ(Count("SwitchTheme: remap " + hostB + " -> "), 1u);
    EXPECT_EQ(Count("SwitchTheme: Navigate(kvs://" + hostB + "/index.html) hr=0x00000000"), 1u);
    // Counted over the whole test, creation included, so one means that the switch added none.
    EXPECT_EQ(Count("[Wallpaper] attached"), 1u);
    EXPECT_EQ(Count("[Wallpaper] popup created"), 1u);
    // The old host no longer serves anything.
    EXPECT_EQ(Eval("fetch('kvs://" + hostA + "/index.html').then(()=>1,()=>0); 5"), std::optional<std::string>("5"));
    // Neither path has a separator to split at. Both are refused before the host name changes, so
    // the current theme stays in place.
    ASSERT_FALSE(m_wnd->SwitchTheme("no-separator.html"));
    ASSERT_FALSE(m_wnd->SwitchTheme(""));
    EXPECT_EQ(m_wnd->m_hostName, hostB);
}

TEST_F(WallpaperWindowTest, StartingValuesReachThePageExactly) {
    std::vector<ThemeProperty> props;
    ASSERT_TRUE(LoadThemeProperties(kFixtures + "/props/LivelyProperties.json", props));
    ASSERT_EQ(props.size(), 10u);
    ASSERT_EQ(props[7].name, "say \"hi\"") << "fixture relies on the properties reader decoding names";

    Open("props");
    // The 10 counts every property read, the label included, while the page gets only nine calls.
    ASSERT_TRUE(WaitLog("  InjectThemeDefaults: 10 props from " + kFixtures + "/props/LivelyProperties.json"))
        << NewLog();
    // Each entry is the name and value as the page printed them in JSON, in the order of the
    // properties file. The last one is an ordinary literal because raw strings have no hex
    // escapes, and it is cut before "b" so that the escape ends there.
    const char* expected[] = {
        R"(CON|PROP|["speed",0.5])",
        R"(CON|PROP|["show",true])",
        R"(CON|PROP|["mode",2])",
        R"(CON|PROP|["tint","#FF0000"])",
        R"(CON|PROP|["pic","img/a.jpg"])",
        R"(CON|PROP|["it's",false])",
        R"(CON|PROP|["say \"hi\"","#00FF00\""])",
        R"(CON|PROP|["back\\slash","it's \"x\"\\y.jpg"])",
        ("CON|PROP|[\"line\",\"a\xE2\x80\xA8"
         "b</script>\"]"),
    };
    // This is the last value delivered, so once it is logged the copy taken next holds the earlier
    // ones too.
    ASSERT_TRUE(WaitLog("CON|PROP|[\"line\"")) << NewLog();
    std::string log = NewLog();
    size_t pos = 0;
    for (const char* e : expected) {
        size_t at = log.find(e, pos);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << e << "\n" << log;
        pos = at;
    }
    EXPECT_EQ(Count("CON|PROP|"), 9u) << "the label has no starting value";
    EXPECT_EQ(Count("livelyProp err"), 0u);
}

TEST_F(WallpaperWindowTest, HookDefinedThreeSecondsLateStillGetsValues) {
    Open("late");
    ASSERT_TRUE(WaitLog("CON|LATE|defined", 10s));
    ASSERT_TRUE(WaitLog(R"(CON|LATE|["tint","#123456"])", 3s)) << NewLog();
    // Exactly one call shows that the retries stop once the hook has been found.
    EXPECT_EQ(Count(R"(CON|LATE|["speed",7.25])"), 1u);
}

TEST_F(WallpaperWindowTest, HookDefinedAfterSixSecondsGetsNothing) {
    Open("later");
    ASSERT_TRUE(WaitLog("CON|LATER|defined", 10s));
    // Absence cannot be waited for, so a fixed second gives a late delivery time to show up.
    Pump(1s);
    EXPECT_EQ(Count("CON|LATER|["), 0u) << "the retries end after about six seconds";
}

TEST_F(WallpaperWindowTest, PageReportsVolumeTrackSysinfoAndErrors) {
    m_wnd = std::make_unique<CWallpaperWnd>();
    ConnectWallpaperWindow(*m_wnd);
    // Set before the window exists, so the first page must pick it up without a call to
    // ApplyVolume: 35 percent becomes 0.35.
    m_wnd->m_volume = 35;
    ASSERT_TRUE(m_wnd->CreateOnDesktop(kFixtures + "/hooks/index.html", Rect{0, 0, 320, 240}));
    ASSERT_TRUE(WaitLog("NavigationCompleted ok=1"));
    ASSERT_TRUE(PumpUntil(
        [&] { return Eval("document.getElementById('a1').volume") == std::optional<std::string>("0.35"); }, 5s));
    EXPECT_EQ(Eval("document.getElementById('v1').volume"), std::optional<std::string>("0.35"));
    // Changing the field is followed by ApplyVolume to bring the new value to the open page; 100
    // becomes 1, the largest volume a media element takes.
    m_wnd->m_volume = 100;
    m_wnd->ApplyVolume();
    EXPECT_TRUE(
        PumpUntil([&] { return Eval("document.getElementById('a1').volume") == std::optional<std::string>("1"); }, 5s));

    // The text holds escaped quotes, an escaped backslash and a raw line break, which JSON does
    // not allow inside a string. It still has to reach the page unchanged, as one string that
    // nobody has parsed on the way.
    const std::string track = "{\"title\":\"He said \\\"hi\\\"\nnext\",\"artist\":\"A\\\\B\"}";
    m_wnd->PushCurrentTrack(track);
    // An empty string and a missing track both arrive as null, hence the wait for two such lines.
    m_wnd->PushCurrentTrack(std::string());
    m_wnd->PushCurrentTrack(std::nullopt);
    // JSON.stringify of the string the page received.
    ASSERT_TRUE(WaitLog("CON|TRACK|null", 5s, 2)) << NewLog();
    EXPECT_EQ(Count(R"(CON|TRACK|"{\"title\":\"He said \\\"hi\\\"\nnext\",\"artist\":\"A\\\\B\"}")"), 1u) << NewLog();

    m_wnd->m_sysInfo = 1;
    // At 1500 ms a tick, two reports take about 3 seconds, which leaves room within the 6 second
    // limit.
    m_wnd->SetTimer(SYSINFO_TIMER_ID, 1500);
    ASSERT_TRUE(WaitLog("CON|SYS|string|true", 6s, 2)) << NewLog();
    m_wnd->KillTimer(SYSINFO_TIMER_ID);

    EXPECT_EQ(m_wnd->ExecScript(std::nullopt), platform::kE_FAIL);
    // The error is thrown from a timer, so it reaches the page's error handler and not the caller.
    // ExecScript still returns kS_OK, which therefore does not mean that the script ran without
    // errors.
    EXPECT_EQ(m_wnd->ExecScript(std::string("setTimeout(function(){ throw new Error('boom'); }, 0);")),
              platform::kS_OK);
    ASSERT_TRUE(WaitLog("[wp-page] ERR|", 5s)) << NewLog();
    EXPECT_NE(NewLog().find("boom @ "), std::string::npos);
    // No handler is attached to the promise, so it is reported as an unhandled rejection with its
    // own REJ tag.
    m_wnd->ExecScript(std::string("Promise.reject(new Error('nope'));"));
    ASSERT_TRUE(WaitLog("[wp-page] REJ|nope", 5s)) << NewLog();
    // The arguments are turned into strings and joined with spaces, so an object loses its
    // contents and becomes [object Object].
    m_wnd->ExecScript(std::string("console.error('a', 1, {b:2}, null);"));
    ASSERT_TRUE(WaitLog("[wp-page] CON|a 1 [object Object] null", 5s)) << NewLog();
}

TEST_F(WallpaperWindowTest, CloseDetachesAndScriptsBecomeNoOps) {
    // The rectangle holds edges, not a size: from 100 to 400 and from 50 to 300 makes the 300x250
    // in the log.
    Open("probe", Rect{100, 50, 400, 300});
    // Kept in a variable because the native window is gone after Close, when the id is needed
    // again.
    platform::WindowId xid = m_wnd->Native()->Xid();
    auto stacking = platform::RootStackingOrder();
    // Looks for the top-level ancestor because the window itself may sit inside another one.
    EXPECT_NE(std::find(stacking.begin(), stacking.end(), platform::TopLevelAncestor(xid)), stacking.end());
    EXPECT_NE(NewLog().find("wanted=(100,50 300x250) actualWindowRect=(100,50)-(400,300)"), std::string::npos)
        << NewLog();
    m_wnd->Close();
    EXPECT_FALSE(m_wnd->HasNativeWindow());
    EXPECT_FALSE(m_wnd->m_webview);
    EXPECT_FALSE(m_wnd->m_controller);
    EXPECT_EQ(Count("[Wallpaper] detached: window="), 1u);
    stacking = platform::RootStackingOrder();
    EXPECT_EQ(std::find(stacking.begin(), stacking.end(), xid), stacking.end());
    EXPECT_EQ(m_wnd->ExecScript(std::string("1")), platform::kE_FAIL);
    // These two return nothing to compare; the check is that they get through without a web view.
    m_wnd->PushCurrentTrack(std::string("x"));
    m_wnd->ApplyVolume();
    m_wnd->Close();  // twice is harmless
}

}  // namespace
