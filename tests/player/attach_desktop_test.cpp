// Desktop attachment on a real X server, with real window managers and icon
// programs: openbox alone (its root menu still opens on a right click over
// the wallpaper), pcmanfm's and xfdesktop's opaque icon windows (the
// wallpaper lies directly above them, stays there after desktop clicks and a
// restart of the icon program, their own menus open over it), a transparent
// 32-bit icon window (the wallpaper lies directly beneath it), a wallpaper
// that other windows cover completely (hidden until it shows again), and no
// window manager at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/log.h"
#include "platform/desktop/desktop_window.h"
#include "platform/x11/desktop_x11.h"
#include "player/run_player.h"
#include "player/wallpaper_wnd.h"
#include "support/harness.h"
#include "support/session_services.h"
#include "wallpaper_test_env.h"
// Xlib last: its macros would clash with the test framework's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace std::chrono_literals;
using testing_support::PixelAt;
using testing_support::Process;
using testing_support::Pump;
using testing_support::PumpUntil;
using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

const std::string kProbe = std::string(SCREEN_SOURCE_DIR) + "/tests/player/fixtures/probe/index.html";
const std::string kProbeBlue = "srgb(30,90,168)";

int IndexOf(const std::vector<platform::WindowId>& order, platform::WindowId w) {
    auto it = std::find(order.begin(), order.end(), w);
    return it == order.end() ? -1 : static_cast<int>(it - order.begin());
}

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
        m_icons.reset();
    }
    std::string Log() const { return ReadFile(LogFilePath()); }
    size_t CountLog(const std::string& needle) const {
        const std::string log = Log();
        size_t n = 0;
        for (size_t p = log.find(needle); p != std::string::npos; p = log.find(needle, p + 1)) ++n;
        return n;
    }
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
        ConnectWallpaperWindow(*m_wnd);
        ASSERT_TRUE(m_wnd->CreateOnDesktop(kProbe, r));
        ASSERT_TRUE(PumpUntil([&] { return Log().find("[wp-page] DCL|") != std::string::npos; }, 20s)) << Log();
        ASSERT_EQ(m_wnd->m_attached, 1);
    }
    // The page of tests/player/fixtures/second reported its host.
    bool WaitForSecondPage() {
        const std::string host = WallpaperHostName(std::string(SCREEN_SOURCE_DIR) + "/tests/player/fixtures/second");
        return PumpUntil([&] { return Log().find("HOST|" + host + "|second") != std::string::npos; }, 20s);
    }
    std::string Shot(const std::string& name) {
        Pump(400ms);  // let the page paint
        std::string path = testing_support::ShotPath(name);
        EXPECT_TRUE(m_x->Screenshot(path));
        return path;
    }
    void Xdotool(const std::string& args) {
        testing_support::Run("DISPLAY=" + m_x->display() + " xdotool " + args + " >/dev/null 2>&1");
    }

    // An icon program (pcmanfm --desktop, xfdesktop) as a user runs it: a
    // HOME with a few files on its Desktop and a session bus of its own.
    // Waits until its desktop window covers the screen.
    platform::DesktopFacts StartIconProgram(const std::vector<std::string>& argv) {
        if (!m_home) {
            m_home = std::make_unique<TempDir>();
            for (const char* f : {"Desktop/Projects/.keep", "Desktop/notes.txt", "Desktop/photo.png"}) {
                std::filesystem::create_directories(std::filesystem::path(*m_home / f).parent_path());
                testing_support::WriteFile(*m_home / f, "x");
            }
            m_bus = std::make_unique<testing_support::SessionBus>();
            EXPECT_TRUE(m_bus->Start());
        }
        m_icons = std::make_unique<Process>(argv,
                                            std::map<std::string, std::string>{
                                                {"HOME", m_home->path()},
                                                {"XDG_CONFIG_HOME", *m_home / "config"},
                                                {"XDG_DATA_HOME", *m_home / "data"},
                                                {"XDG_CACHE_HOME", *m_home / "cache"},
                                                {"DBUS_SESSION_BUS_ADDRESS", m_bus->address()},
                                                {"NO_AT_BRIDGE", "1"},
                                                {"DISPLAY", m_x->display()},
                                            },
                                            *m_home / "icons.out");
        platform::DesktopFacts facts;
        EXPECT_TRUE(PumpUntil(
            [&] {
                facts = platform::QueryDesktop(Rect{0, 0, 1280, 720});
                return facts.iconWindow != 0;
            },
            20s))
            << argv[0] << " made no desktop window";
        return facts;
    }

    // The wallpaper is directly above (+1) or beneath (-1) `other` in the
    // server's stacking of viewable windows, within a frame's worth of time.
    bool WaitNextTo(platform::WindowId other, int side) {
        return PumpUntil(
            [&] {
                auto order = platform::RootStackingOrder();
                const int wall = IndexOf(order, m_wnd->Native()->Xid());
                return wall >= 0 && wall == IndexOf(order, other) + side;
            },
            3s);
    }
    bool WaitLowest() {
        return PumpUntil([&] { return IndexOf(platform::RootStackingOrder(), m_wnd->Native()->Xid()) == 0; }, 3s);
    }

    std::unique_ptr<testing_support::XServer> m_x;
    std::unique_ptr<TempDir> m_dir;
    std::unique_ptr<TempDir> m_home;
    std::unique_ptr<testing_support::SessionBus> m_bus;
    std::unique_ptr<Process> m_icons;
    std::unique_ptr<CWallpaperWnd> m_wnd;
};

TEST_F(AttachTest, DirectlyAboveAnOpaqueIconWindowAndBelowNormalWindows) {
    Start(true);
    platform::DesktopFacts facts = StartIconProgram({"pcmanfm", "--desktop"});
    ASSERT_NE(facts.iconWindow, 0u);
    EXPECT_FALSE(facts.iconWindowHasAlpha);
    Process other({"xmessage", "-geometry", "300x100+50+50", "another application"}, {{"DISPLAY", m_x->display()}});
    Pump(800ms);

    OpenWallpaper(Rect{0, 0, 1280, 720});
    const std::string log = Log();
    char want[200];
    snprintf(want, sizeof want, "[Wallpaper] parent=0x%lx isWorkerW=1 ParentClient=(0,0)-(1280,720)", facts.iconWindow);
    EXPECT_NE(log.find(want), std::string::npos) << log;
    snprintf(want, sizeof want,
             "[Wallpaper] attached: DefView=0x%lx insertAfter=0x%lx wanted=(0,0 1280x720) "
             "actualWindowRect=(0,0)-(1280,720)",
             facts.iconWindow, facts.iconWindow);
    EXPECT_NE(log.find(want), std::string::npos) << log;
    EXPECT_NE(log.find("case=above opaque icon window"), std::string::npos);

    ASSERT_TRUE(WaitNextTo(facts.iconWindow, +1)) << "directly above the opaque icon window\n" << StackingReport();
    std::string xmessage;
    testing_support::Run("DISPLAY=" + m_x->display() + " xdotool search --class xmessage | head -n 1", &xmessage);
    auto order = platform::RootStackingOrder();
    EXPECT_LT(IndexOf(order, m_wnd->Native()->Xid()), IndexOf(order, std::stoul(xmessage)))
        << "below the normal window\n"
        << StackingReport();

    // What a person sees: the wallpaper's blue where pcmanfm painted its own
    // background, the other application's window still in front.
    std::string shot = Shot("attach-opaque.png");
    EXPECT_EQ(PixelAt(shot, 900, 500), kProbeBlue);
    EXPECT_NE(PixelAt(shot, 200, 100), kProbeBlue);

    // A left click on the desktop goes to pcmanfm, which the window manager
    // raises: the wallpaper is put back directly above it.
    Xdotool("mousemove 900 500 click 1");
    ASSERT_TRUE(PumpUntil([&] { return Log().find("restacked=1") != std::string::npos; }, 3s)) << StackingReport();
    EXPECT_TRUE(WaitNextTo(facts.iconWindow, +1)) << StackingReport();
    EXPECT_EQ(PixelAt(Shot("attach-opaque-clicked.png"), 900, 500), kProbeBlue);

    // A right click opens pcmanfm's own menu, over the wallpaper.
    const size_t before = platform::RootStackingOrder().size();
    Xdotool("mousemove 900 500 click 3");
    ASSERT_TRUE(PumpUntil([&] { return platform::RootStackingOrder().size() > before; }, 5s)) << StackingReport();
    shot = Shot("attach-opaque-menu.png");
    EXPECT_NE(PixelAt(shot, 930, 515), kProbeBlue) << "the menu shows beside the pointer";
    EXPECT_EQ(PixelAt(shot, 600, 300), kProbeBlue);
    Xdotool("key Escape");
    EXPECT_TRUE(WaitNextTo(facts.iconWindow, +1)) << StackingReport();

    // The icon program ends and starts again: the wallpaper goes to the
    // bottom, then directly above the new icon window.
    m_icons.reset();
    ASSERT_TRUE(PumpUntil([&] { return Log().find("case=bottom (no icon window)") != std::string::npos; }, 5s))
        << Log();
    EXPECT_TRUE(WaitLowest()) << StackingReport();
    const size_t aboveBefore = CountLog("kept in place: window=");
    facts = StartIconProgram({"pcmanfm", "--desktop"});
    ASSERT_TRUE(PumpUntil([&] { return CountLog("kept in place: window=") > aboveBefore; }, 5s)) << Log();
    EXPECT_TRUE(WaitNextTo(facts.iconWindow, +1)) << StackingReport();
    EXPECT_EQ(PixelAt(Shot("attach-opaque-restarted.png"), 900, 500), kProbeBlue);

    m_wnd->Close();
    order = platform::RootStackingOrder();
    EXPECT_EQ(IndexOf(order, facts.iconWindow), 0);
    EXPECT_NE(Log().find("[Wallpaper] detached: window="), std::string::npos);
    other.Kill();
}

TEST_F(AttachTest, XfdesktopsOpaqueIconWindowToo) {
    Start(true);
    const platform::DesktopFacts facts = StartIconProgram({"xfdesktop", "--disable-wm-check"});
    ASSERT_NE(facts.iconWindow, 0u);
    EXPECT_FALSE(facts.iconWindowHasAlpha);
    OpenWallpaper(Rect{0, 0, 1280, 720});
    EXPECT_NE(Log().find("case=above opaque icon window"), std::string::npos) << Log();
    ASSERT_TRUE(WaitNextTo(facts.iconWindow, +1)) << StackingReport();
    EXPECT_EQ(PixelAt(Shot("attach-xfdesktop.png"), 700, 400), kProbeBlue);
    for (int button : {1, 3, 1}) {
        Xdotool("mousemove 700 400 click " + std::to_string(button));
        Pump(300ms);
        Xdotool("key Escape");
        EXPECT_TRUE(WaitNextTo(facts.iconWindow, +1)) << "after button " << button << "\n" << StackingReport();
    }
    EXPECT_EQ(PixelAt(Shot("attach-xfdesktop-clicked.png"), 700, 400), kProbeBlue);
}

// Two monitors and pcmanfm: each wallpaper lies above the icon window of its
// own monitor, and neither pushes the other away.
TEST_F(AttachTest, TwoMonitorsAbovePcmanfm) {
    Start(true, 2);
    ASSERT_NE(StartIconProgram({"pcmanfm", "--desktop"}).iconWindow, 0u);
    // pcmanfm makes one desktop window per monitor, one after the other.
    platform::DesktopFacts left, right;
    ASSERT_TRUE(PumpUntil(
        [&] {
            left = platform::QueryDesktop(Rect{0, 0, 640, 720});
            right = platform::QueryDesktop(Rect{640, 0, 1280, 720});
            return left.iconWindow && right.iconWindow;
        },
        20s))
        << StackingReport();
    OpenWallpaper(Rect{0, 0, 640, 720});
    auto second = std::make_unique<CWallpaperWnd>();
    ConnectWallpaperWindow(*second);
    ASSERT_TRUE(second->CreateOnDesktop(std::string(SCREEN_SOURCE_DIR) + "/tests/player/fixtures/second/index.html",
                                        Rect{640, 0, 1280, 720}));
    ASSERT_TRUE(WaitForSecondPage()) << Log();
    EXPECT_EQ(CountLog("case=above opaque icon window"), 2u) << Log();
    Xdotool("mousemove 300 300 click 1");
    Pump(300ms);
    Xdotool("mousemove 1000 300 click 1");
    const auto mattersBetween = [&](platform::WindowId icons, platform::WindowId wall) {
        auto order = platform::RootStackingOrder();
        const int i = IndexOf(order, icons), w = IndexOf(order, wall);
        if (i < 0 || w <= i) return true;
        for (int k = i + 1; k < w; ++k)
            if (order[static_cast<size_t>(k)] != m_wnd->Native()->Xid() &&
                order[static_cast<size_t>(k)] != second->Native()->Xid())
                return true;
        return false;
    };
    EXPECT_TRUE(PumpUntil(
        [&] {
            return !mattersBetween(left.iconWindow, m_wnd->Native()->Xid()) &&
                   !mattersBetween(right.iconWindow, second->Native()->Xid());
        },
        3s))
        << StackingReport();
    const std::string shot = Shot("two-monitors-pcmanfm.png");
    EXPECT_EQ(PixelAt(shot, 320, 600), kProbeBlue);
    EXPECT_EQ(PixelAt(shot, 1000, 600), "srgb(192,57,43)");
    // Settled: no restacking back and forth.
    const size_t restacks = CountLog("restacked=1");
    Pump(1s);
    EXPECT_EQ(CountLog("restacked=1"), restacks);
    second->Close();
}

// openbox frames even desktop-type windows, and a frame takes the clicks its
// window would let through. The wallpaper has none: a right click over it
// reaches the root window, where openbox opens its menu.
TEST_F(AttachTest, RightClickOverTheWallpaperOpensTheWindowManagersMenu) {
    Start(true);
    OpenWallpaper(Rect{0, 0, 1280, 720});
    EXPECT_TRUE(WaitLowest()) << StackingReport();
    const size_t before = platform::RootStackingOrder().size();
    Xdotool("mousemove 600 400 click 3");
    ASSERT_TRUE(PumpUntil([&] { return platform::RootStackingOrder().size() > before; }, 5s)) << "no menu window\n"
                                                                                              << StackingReport();
    const std::string shot = Shot("attach-openbox-menu.png");
    EXPECT_NE(PixelAt(shot, 620, 410), kProbeBlue) << "openbox's menu beside the pointer";
    EXPECT_EQ(PixelAt(shot, 300, 600), kProbeBlue);
    Xdotool("key Escape");
    EXPECT_TRUE(WaitLowest()) << StackingReport();
}

// A desktop-icon window with a 32-bit visual, as a compositing desktop's
// icon view has: the icons are drawn over transparency.
platform::WindowId MakeIconWindow(Display* d, int w, int h, int depth) {
    XVisualInfo vi{};
    if (!XMatchVisualInfo(d, DefaultScreen(d), depth, TrueColor, &vi)) return 0;
    XSetWindowAttributes a{};
    a.colormap = XCreateColormap(d, DefaultRootWindow(d), vi.visual, AllocNone);
    a.background_pixel = 0;
    a.border_pixel = 0;
    Window win = XCreateWindow(d, DefaultRootWindow(d), 0, 0, w, h, 0, depth, InputOutput, vi.visual,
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
    platform::WindowId icons = MakeIconWindow(d, 1280, 720, 32);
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
    EXPECT_TRUE(WaitNextTo(icons, -1)) << "directly beneath the icon window\n" << StackingReport();
    // The icon window covers it by design: that is no reason to hide it.
    Pump(800ms);
    EXPECT_EQ(m_wnd->m_covered, 0);
    // The icon program lowers its window to the bottom: the wallpaper follows
    // beneath it.
    XLowerWindow(d, icons);
    XSync(d, False);
    EXPECT_TRUE(WaitNextTo(icons, -1)) << StackingReport();
    m_wnd->Close();
    XCloseDisplay(d);
}

// Another window covering the whole wallpaper (a window manager raised it
// over everything), or two windows covering a half each: the page is
// hidden, as a paused one, and shown again as soon as a part of the
// wallpaper shows. A window over part of it changes nothing. The same holds
// under a compositing manager, where the server counts every window as
// unobscured.
class CoverTest : public AttachTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CoverTest, AFullyCoveredWallpaperIsHiddenUntilItShowsAgain) {
    Start(false);
    Display* d = XOpenDisplay(m_x->display().c_str());
    ASSERT_TRUE(d);
    std::unique_ptr<Process> compositor;
    if (GetParam()) {
        compositor = std::make_unique<Process>(std::vector<std::string>{"xcompmgr"},
                                               std::map<std::string, std::string>{{"DISPLAY", m_x->display()}});
        const Atom selection = XInternAtom(d, "_NET_WM_CM_S0", False);
        ASSERT_TRUE(testing_support::WaitUntil([&] { return XGetSelectionOwner(d, selection) != None; }, 10s))
            << "xcompmgr took the compositing manager's selection";
    }
    OpenWallpaper(Rect{0, 0, 1280, 720});
    const platform::WindowId part = MakeIconWindow(d, 600, 400, 24);
    Pump(800ms);
    EXPECT_EQ(m_wnd->m_covered, 0);
    EXPECT_TRUE(m_wnd->m_controller->IsVisible());

    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = 0x808080;
    auto makeWindow = [&](int x, int width) {
        const Window w = XCreateWindow(d, DefaultRootWindow(d), x, 0, width, 720, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(d, w);
        XSync(d, False);
        return w;
    };
    const Window cover = makeWindow(0, 1280);
    ASSERT_TRUE(PumpUntil([&] { return m_wnd->m_covered == 1; }, 5s)) << Log();
    EXPECT_FALSE(m_wnd->m_controller->IsVisible());
    EXPECT_TRUE(PumpUntil([&] { return Log().find("VIS|hidden") != std::string::npos; }, 5s));
    EXPECT_NE(Log().find("[Wallpaper] covered by other windows, hidden"), std::string::npos);

    XMoveWindow(d, cover, 200, 0);  // a strip of the wallpaper shows again
    XSync(d, False);
    ASSERT_TRUE(PumpUntil([&] { return m_wnd->m_covered == 0; }, 5s)) << Log();
    EXPECT_TRUE(m_wnd->m_controller->IsVisible());
    EXPECT_TRUE(PumpUntil([&] { return Log().find("VIS|visible") != std::string::npos; }, 5s));

    // Two halves together cover it as well.
    XUnmapWindow(d, cover);
    const Window left = makeWindow(0, 640), right = makeWindow(640, 640);
    ASSERT_TRUE(PumpUntil([&] { return m_wnd->m_covered == 1; }, 5s)) << Log();
    XDestroyWindow(d, left);
    XDestroyWindow(d, right);
    XSync(d, False);
    ASSERT_TRUE(PumpUntil([&] { return m_wnd->m_covered == 0; }, 5s)) << Log();

    // Paused by the pause policy meanwhile: being uncovered does not show it.
    XMapRaised(d, cover);
    XMoveWindow(d, cover, 0, 0);
    XSync(d, False);
    ASSERT_TRUE(PumpUntil([&] { return m_wnd->m_covered == 1; }, 5s));
    m_wnd->m_paused = 1;
    XUnmapWindow(d, cover);
    XSync(d, False);
    ASSERT_TRUE(PumpUntil([&] { return m_wnd->m_covered == 0; }, 5s));
    EXPECT_FALSE(m_wnd->m_controller->IsVisible());
    XDestroyWindow(d, part);
    XCloseDisplay(d);
}

INSTANTIATE_TEST_SUITE_P(Compositing, CoverTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "UnderACompositor" : "WithoutCompositor"; });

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
    EXPECT_EQ(PixelAt(shot, 400, 450), kProbeBlue);
    EXPECT_NE(PixelAt(shot, 500, 450), kProbeBlue);
}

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
        Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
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

// Two monitors side by side under a window manager: each wallpaper lies
// exactly over its own monitor.
TEST_F(AttachTest, TwoMonitorsUnderAWindowManager) {
    Start(true, 2);
    OpenWallpaper(Rect{0, 0, 640, 720});
    auto right = std::make_unique<CWallpaperWnd>();
    ConnectWallpaperWindow(*right);
    ASSERT_TRUE(right->CreateOnDesktop(std::string(SCREEN_SOURCE_DIR) + "/tests/player/fixtures/second/index.html",
                                       Rect{640, 0, 1280, 720}));
    ASSERT_TRUE(WaitForSecondPage()) << Log();
    const std::string log = Log();
    EXPECT_NE(log.find("wanted=(0,0 640x720) actualWindowRect=(0,0)-(640,720)"), std::string::npos) << log;
    EXPECT_NE(log.find("wanted=(640,0 640x720) actualWindowRect=(640,0)-(1280,720)"), std::string::npos) << log;
    std::string shot = Shot("two-monitors-openbox.png");
    EXPECT_EQ(PixelAt(shot, 320, 600), kProbeBlue);
    EXPECT_EQ(PixelAt(shot, 639, 719), kProbeBlue);
    EXPECT_EQ(PixelAt(shot, 640, 719), "srgb(192,57,43)");
    EXPECT_EQ(PixelAt(shot, 1279, 0), "srgb(192,57,43)");
    // Both are the lowest windows; neither pushes the other away.
    Pump(500ms);
    EXPECT_EQ(CountLog("restacked=1"), 0u) << log;
    right->Close();
}

}  // namespace
