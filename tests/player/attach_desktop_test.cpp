// Desktop attachment on a real X server: against pcmanfm's opaque desktop
// window (directly above it, below normal windows), against a transparent
// 32-bit desktop-icon window (directly beneath it), and without any window
// manager at a rectangle that starts left of the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "app/log.h"
#include "platform/desktop_x11.h"
#include "player/wallpaper_wnd.h"
#include "support/harness.h"
#include "wallpaper_test_env.h"
// Xlib last: its macros would clash with the test framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace std::chrono_literals;
using testing_support::PixelAt;
using testing_support::Process;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::Pump;
using testing_support::PumpUntil;

namespace {

const std::string kProbe = std::string(SCREEN_SOURCE_DIR) + "/tests/player/fixtures/probe/index.html";

int IndexOf(const std::vector<platform::WindowId>& order, platform::WindowId w) {
    auto it = std::find(order.begin(), order.end(), w);
    return it == order.end() ? -1 : static_cast<int>(it - order.begin());
}

// The colour of one pixel of a screenshot, as ImageMagick names it.
class AttachTest : public ::testing::Test {
protected:
    void Start(bool windowManager, int monitors = 1) {
        m_x = std::make_unique<testing_support::XServer>(1280, 720, monitors);
        if (windowManager) {
            EXPECT_TRUE(m_x->StartWindowManager()) << "openbox never managed the screen";
        }
        m_dir = std::make_unique<TempDir>();
        setenv("TEMP", m_dir->path().c_str(), 1);
        setenv("XDG_DATA_HOME", (m_dir->path() + "/data").c_str(), 1);
        if (!wallpaper_test::InitGtkOnCurrentDisplay()) GTEST_SKIP() << "run this suite alone (ctest does)";
    }
    void TearDown() override {
        if (m_wnd) m_wnd->Close();
        m_wnd.reset();
    }
    std::string Log() const { return ReadFile(LogFilePath()); }
    // What the window manager and the server think the stacking is, for a failure message.
    std::string StackingReport() const {
        std::string out;
        testing_support::Run("DISPLAY=" + m_x->display() + " xprop -root _NET_CLIENT_LIST_STACKING; DISPLAY=" +
                                 m_x->display() + " xwininfo -root -children",
                             &out);
        return out;
    }
    void OpenWallpaper(const Rect& r) {
        m_wnd = std::make_unique<CWallpaperWnd>();
        ASSERT_TRUE(m_wnd->CreateOnDesktop(kProbe, r));
        ASSERT_TRUE(PumpUntil([&] { return Log().find("[wp-page] DCL|") != std::string::npos; }, 20s)) << Log();
        ASSERT_EQ(m_wnd->m_attached, 1);
    }
    std::string Shot(const std::string& name) {
        std::string path = m_dir->path() + "/" + name;
        Pump(400ms);  // let the page paint
        EXPECT_TRUE(m_x->Screenshot(path));
        // Kept for a person to look at.
        testing_support::Run("cp '" + path + "' '" + testing_support::ShotPath("wallwnd-" + name) + "'");
        return path;
    }

    std::unique_ptr<testing_support::XServer> m_x;
    std::unique_ptr<TempDir> m_dir;
    std::unique_ptr<CWallpaperWnd> m_wnd;
};

TEST_F(AttachTest, DirectlyAboveAnOpaqueIconWindowAndBelowNormalWindows) {
    Start(true);
    TempDir home;
    Process pcmanfm({"pcmanfm", "--desktop"},
                    {{"HOME", home.path()}, {"XDG_CONFIG_HOME", home / "config"}, {"DISPLAY", m_x->display()}},
                    home / "pcmanfm.out");
    platform::DesktopFacts facts;
    ASSERT_TRUE(PumpUntil(
        [&] {
            facts = platform::QueryDesktop(Rect{0, 0, 1280, 720});
            return facts.iconWindow != 0;
        },
        15s))
        << "pcmanfm made no desktop window";
    EXPECT_FALSE(facts.iconWindowHasAlpha);
    Process other({"xmessage", "-geometry", "300x100+50+50", "another application"}, {{"DISPLAY", m_x->display()}});
    Pump(800ms);

    OpenWallpaper(Rect{0, 0, 1280, 720});
    const std::string log = Log();
    char want[160];
    snprintf(want, sizeof want, "[Wallpaper] parent=0x%lx isWorkerW=1 ParentClient=(0,0)-(1280,720)", facts.iconWindow);
    EXPECT_NE(log.find(want), std::string::npos) << log;
    snprintf(want, sizeof want,
             "[Wallpaper] attached: DefView=0x%lx insertAfter=0x%lx wanted=(0,0 1280x720) "
             "actualWindowRect=(0,0)-(1280,720)",
             facts.iconWindow, facts.iconWindow);
    EXPECT_NE(log.find(want), std::string::npos) << log;
    EXPECT_NE(log.find("case=above opaque icon window"), std::string::npos);

    auto order = platform::RootStackingOrder();
    const int wall = IndexOf(order, m_wnd->Native()->Xid());
    const int icons = IndexOf(order, facts.iconWindow);
    ASSERT_GE(wall, 0);
    ASSERT_GE(icons, 0);
    EXPECT_EQ(wall, icons + 1) << "directly above the opaque icon window";
    EXPECT_EQ(wall, static_cast<int>(order.size()) - 2) << "below the normal window";

    // What a person sees: the wallpaper's blue where pcmanfm painted its own
    // background, the other application's window still in front.
    std::string shot = Shot("attach-opaque.png");
    EXPECT_EQ(PixelAt(shot, 900, 500), "srgb(30,90,168)");
    EXPECT_NE(PixelAt(shot, 200, 100), "srgb(30,90,168)");

    m_wnd->Close();
    order = platform::RootStackingOrder();
    EXPECT_EQ(IndexOf(order, facts.iconWindow), 0);
    EXPECT_NE(Log().find("[Wallpaper] detached: window="), std::string::npos);
    other.Kill();
    pcmanfm.Kill();
}

// A desktop-icon window with a 32-bit visual, as a compositing desktop's
// icon view has: the icons are drawn over transparency.
platform::WindowId MakeTransparentIconWindow(Display* d, int w, int h) {
    XVisualInfo vi{};
    if (!XMatchVisualInfo(d, DefaultScreen(d), 32, TrueColor, &vi)) return 0;
    XSetWindowAttributes a{};
    a.colormap = XCreateColormap(d, DefaultRootWindow(d), vi.visual, AllocNone);
    a.background_pixel = 0;
    a.border_pixel = 0;
    Window win = XCreateWindow(d, DefaultRootWindow(d), 0, 0, w, h, 0, 32, InputOutput, vi.visual,
                               CWColormap | CWBackPixel | CWBorderPixel, &a);
    Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
    Atom desktop = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    XChangeProperty(d, win, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&desktop), 1);
    XMapWindow(d, win);
    XSync(d, False);
    return win;
}

TEST_F(AttachTest, DirectlyBeneathATransparentIconWindow) {
    Start(true);
    Display* d = XOpenDisplay(m_x->display().c_str());
    ASSERT_TRUE(d);
    platform::WindowId icons = MakeTransparentIconWindow(d, 1280, 720);
    ASSERT_NE(icons, 0u);
    platform::DesktopFacts facts;
    ASSERT_TRUE(PumpUntil(
        [&] {
            facts = platform::QueryDesktop(Rect{0, 0, 1280, 720});
            return facts.iconWindow == icons;
        },
        30s))
        << "found 0x" << std::hex << facts.iconWindow << " instead of 0x" << icons << "\n"
        << StackingReport();
    EXPECT_TRUE(facts.iconWindowHasAlpha);

    OpenWallpaper(Rect{0, 0, 1280, 720});
    EXPECT_NE(Log().find("case=beneath transparent icon window"), std::string::npos) << Log();
    auto order = platform::RootStackingOrder();
    const int wall = IndexOf(order, m_wnd->Native()->Xid());
    ASSERT_GE(wall, 0);
    EXPECT_EQ(wall + 1, IndexOf(order, icons)) << "directly beneath the icon window";
    m_wnd->Close();
    XCloseDisplay(d);
}

TEST_F(AttachTest, WithoutWindowManagerCoversARectangleLeftOfTheScreen) {
    Start(false);
    OpenWallpaper(Rect{-200, 100, 440, 500});
    const std::string log = Log();
    EXPECT_NE(log.find("isWorkerW=0"), std::string::npos);
    EXPECT_NE(log.find("wanted=(-200,100 640x400) actualWindowRect=(-200,100)-(440,500)"), std::string::npos) << log;
    EXPECT_NE(log.find("case=bottom (no icon window)"), std::string::npos);
    EXPECT_NE(log.find("[wp-page] DCL|sz=640x400 dpr=1"), std::string::npos);
    auto order = platform::RootStackingOrder();
    EXPECT_EQ(IndexOf(order, m_wnd->Native()->Xid()), 0) << "lowest of all";
    std::string shot = Shot("attach-negative.png");
    EXPECT_EQ(PixelAt(shot, 400, 450), "srgb(30,90,168)");
    EXPECT_NE(PixelAt(shot, 500, 450), "srgb(30,90,168)");
}

}  // namespace

namespace {

// A click over the wallpaper belongs to the desktop below it: the root window
// gets it, the page sees no native event, with interaction on or off.
TEST_F(AttachTest, ClicksFallThroughToTheDesktop) {
    Start(false);
    OpenWallpaper(Rect{0, 0, 1280, 720});
    Display* d = XOpenDisplay(m_x->display().c_str());
    ASSERT_TRUE(d);
    XSelectInput(d, DefaultRootWindow(d), ButtonPressMask);
    XSync(d, False);
    auto clickAndCount = [&](int x, int y) {
        testing_support::Run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
        int presses = 0;
        PumpUntil(
            [&] {
                while (XPending(d)) {
                    XEvent ev;
                    XNextEvent(d, &ev);
                    if (ev.type == ButtonPress) ++presses;
                }
                return presses > 0;
            },
            3s);
        return presses;
    };
    EXPECT_EQ(clickAndCount(300, 300), 1) << "the root window gets the click";
    m_wnd->Native()->SetInputTransparent(false);  // interaction on: still the desktop's click
    EXPECT_EQ(clickAndCount(600, 400), 1);
    Pump(500ms);
    EXPECT_EQ(Log().find("NATIVE|mousedown"), std::string::npos) << "the page saw a native click";
    XCloseDisplay(d);
}

}  // namespace

namespace {

// Two monitors side by side under a window manager: each wallpaper lies
// exactly over its own monitor.
TEST_F(AttachTest, TwoMonitorsUnderAWindowManager) {
    Start(true, 2);
    OpenWallpaper(Rect{0, 0, 640, 720});
    auto right = std::make_unique<CWallpaperWnd>();
    ASSERT_TRUE(right->CreateOnDesktop(std::string(SCREEN_SOURCE_DIR) + "/tests/player/fixtures/second/index.html",
                                       Rect{640, 0, 1280, 720}));
    ASSERT_TRUE(PumpUntil(
        [&] {
            return Log().find("HOST|" +
                              WallpaperHostName(std::string(SCREEN_SOURCE_DIR) + "/tests/player/fixtures/second") +
                              "|second") != std::string::npos;
        },
        20s))
        << Log();
    const std::string log = Log();
    EXPECT_NE(log.find("wanted=(0,0 640x720) actualWindowRect=(0,0)-(640,720)"), std::string::npos) << log;
    EXPECT_NE(log.find("wanted=(640,0 640x720) actualWindowRect=(640,0)-(1280,720)"), std::string::npos) << log;
    std::string shot = Shot("two-monitors-openbox.png");
    EXPECT_EQ(PixelAt(shot, 320, 600), "srgb(30,90,168)");
    EXPECT_EQ(PixelAt(shot, 639, 719), "srgb(30,90,168)");
    EXPECT_EQ(PixelAt(shot, 640, 719), "srgb(192,57,43)");
    EXPECT_EQ(PixelAt(shot, 1279, 0), "srgb(192,57,43)");
    right->Close();
}

}  // namespace
