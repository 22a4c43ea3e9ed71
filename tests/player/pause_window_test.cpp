// The pause check of a real wallpaper window under openbox: a maximised
// window of another application pauses the page (it sees document.hidden),
// a small one does not, and the page resumes when the desktop is back in
// front. With pause-on-focus a small window is enough.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/log.h"
#include "platform/desktop/foreground.h"
#include "player/pause_policy.h"
#include "player/run_player.h"
#include "player/wallpaper_wnd.h"
#include "support/harness.h"
#include "wallpaper_test_env.h"
#include "window_manager_requests.h"

using namespace std::chrono_literals;
using testing_support::Process;
using testing_support::Pump;
using testing_support::PumpUntil;
using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

const std::string kProbe = std::string(SCREEN_SOURCE_DIR) + "/tests/player/fixtures/probe/index.html";

class PauseWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_x = std::make_unique<testing_support::XServer>(1280, 720);
        m_x->StartWindowManager();
        m_dir = std::make_unique<TempDir>();
        setenv("TEMP", m_dir->path().c_str(), 1);
        setenv("XDG_DATA_HOME", (m_dir->path() + "/data").c_str(), 1);
        if (!wallpaper_test::InitGtkOnCurrentDisplay()) GTEST_SKIP() << "run this test alone (ctest does)";
        m_wnd = std::make_unique<CWallpaperWnd>();
        ConnectWallpaperWindow(*m_wnd);
        ASSERT_TRUE(m_wnd->CreateOnDesktop(kProbe, Rect{0, 0, 1280, 720}));
        ASSERT_TRUE(WaitLog("[wp-page] DCL|", 20s));
    }
    void TearDown() override {
        if (m_wnd) m_wnd->Close();
        m_wnd.reset();
    }
    size_t Count(const std::string& needle) const {
        std::string log = ReadFile(LogFilePath());
        size_t n = 0;
        for (size_t p = log.find(needle); p != std::string::npos; p = log.find(needle, p + 1)) ++n;
        return n;
    }
    bool WaitLog(const std::string& needle, std::chrono::milliseconds t, size_t count = 1) {
        return PumpUntil([&] { return Count(needle) >= count; }, t);
    }
    std::unique_ptr<Process> Other(const std::string& title, const std::string& geometry) {
        return std::make_unique<Process>(
            std::vector<std::string>{"xmessage", "-title", title, "-geometry", geometry, "another application"},
            std::map<std::string, std::string>{{"DISPLAY", m_x->display()}});
    }

    std::unique_ptr<testing_support::XServer> m_x;
    std::unique_ptr<TempDir> m_dir;
    std::unique_ptr<CWallpaperWnd> m_wnd;
};

TEST_F(PauseWindowTest, MaximisedWindowPausesSmallOneDoesNotDesktopRegains) {
    m_wnd->m_pauseOnMaximize = 1;
    m_wnd->SetTimer(PAUSE_TIMER_ID, 1000);

    auto editor = Other("editor", "300x120+40+40");
    Pump(2500ms);
    EXPECT_EQ(m_wnd->m_paused, 0) << "a small window in front does not pause";
    EXPECT_EQ(Count("CON|VIS|hidden"), 0u);

    ASSERT_TRUE(wallpaper_test::MaximiseByTitle(m_x->display(), "editor"));
    // The window covers the wallpaper whole, which hides the page even before
    // the pause check runs; the pause check then pauses it.
    ASSERT_TRUE(testing_support::PumpUntil([&] { return m_wnd->m_paused == 1; }, 4s))
        << "a maximised window pauses the page";
    EXPECT_TRUE(WaitLog("CON|VIS|hidden", 4s));
    // Paused means hidden: a screenshot shows the other window over the
    // desktop, not the page.
    EXPECT_FALSE(m_wnd->m_controller->IsVisible());

    editor->Kill();
    ASSERT_TRUE(WaitLog("CON|VIS|visible", 4s)) << "with the desktop in front again the page resumes";
    EXPECT_EQ(m_wnd->m_paused, 0);
    EXPECT_TRUE(m_wnd->m_controller->IsVisible());
}

TEST_F(PauseWindowTest, PauseOnFocusTakesAnyOtherApplication) {
    m_wnd->m_pauseOnFocus = 1;
    m_wnd->SetTimer(PAUSE_TIMER_ID, 1000);
    auto calc = Other("calculator", "200x100+900+500");
    ASSERT_TRUE(WaitLog("CON|VIS|hidden", 5s));
    EXPECT_EQ(m_wnd->m_paused, 1);
    calc->Kill();
    ASSERT_TRUE(WaitLog("CON|VIS|visible", 4s));
    // Timer stopped: nothing changes any more.
    m_wnd->KillTimer(PAUSE_TIMER_ID);
    auto again = Other("again", "200x100+900+500");
    Pump(2000ms);
    EXPECT_EQ(m_wnd->m_paused, 0);
}

}  // namespace

namespace {

// The monitor a window is compared with is its own: the one holding most of
// it, else the primary one (the monitor at 0,0 when none is marked).
TEST(PauseMonitors, TheWindowsOwnMonitorOfTwo) {
    testing_support::XServer x(1280, 720, 2);
    if (!wallpaper_test::InitGtkOnCurrentDisplay()) GTEST_SKIP() << "run this test alone (ctest does)";
    const Rect left{0, 0, 640, 720}, right{640, 0, 1280, 720};
    EXPECT_EQ(platform::MonitorRectFor(Rect{700, 10, 1270, 700}), right);
    EXPECT_EQ(platform::MonitorRectFor(Rect{600, 0, 1280, 720}), right) << "most of it";
    EXPECT_EQ(platform::MonitorRectFor(Rect{0, 0, 700, 720}), left);
    EXPECT_EQ(platform::MonitorRectFor(Rect{5000, 5000, 5100, 5100}), left) << "on none: the one at 0,0";
    // A full-screen window on the second monitor pauses by its own monitor.
    ForegroundFacts f;
    f.exists = true;
    f.className = "Mpv";
    f.windowRect = right;
    f.monitorRect = platform::MonitorRectFor(right);
    EXPECT_EQ(DecidePause(f, true, false), PauseDecision::Pause);
}

}  // namespace
