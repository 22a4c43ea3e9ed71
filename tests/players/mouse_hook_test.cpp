// Mouse forwarding's hook side against a real Xvfb: XTest pointer motion and
// xdotool clicks reach the hook and become the main window's messages; a
// warp, the right button and the wheel forward nothing; nothing is grabbed;
// stopping is quick; a failed post never blocks later moves.
#include <glib.h>
#include <gtest/gtest.h>
#include <chrono>
#include <thread>
#include <vector>

#include "mainwindow/messages.h"
#include "platform/desktop/pointer_hook.h"
#include "platform/system/post.h"
#include "players/mouse_forwarding.h"
#include "support/harness.h"

// Xlib's macros would break gtest's headers: last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

struct Received {
    uint32_t id;
    int64_t wparam;
    Point point;  // the button's packed point, or the move's point when it was handled
};

class MouseHookTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_context = g_main_context_new();
        m_mailbox = std::make_unique<platform::Mailbox>(
            [this](platform::Message& m) {
                Received r{m.id, m.wparam, {}};
                if (m.id == WM_APP_MOUSE_BUTTON) r.point = UnpackMousePoint(m.lparam);
                if (m.id == WM_APP_MOUSE_MOVE && m_takeMoves) r.point = TakeMouseMove();
                m_received.push_back(r);
            },
            m_context);
        m_dpy = XOpenDisplay(m_x.display().c_str());
        ASSERT_NE(m_dpy, nullptr);
    }
    void TearDown() override {
        StopMouseForwarding(m_hook);
        m_mailbox.reset();
        if (m_dpy) XCloseDisplay(m_dpy);
        g_main_context_unref(m_context);
    }

    void Start() {
        m_hook = StartMouseForwarding(m_mailbox->Ref());
        ASSERT_TRUE(m_hook);
        ASSERT_TRUE(m_hook->WaitUntilReading(5s));
    }
    // The owner thread's loop, handling what arrives.
    void Pump(std::chrono::milliseconds d) { testing_support::Pump(d, m_context); }
    bool PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
        return testing_support::PumpUntil(cond, timeout, m_context);
    }
    void FakeMotion(int x, int y) {
        XTestFakeMotionEvent(m_dpy, -1, x, y, CurrentTime);
        XFlush(m_dpy);
    }
    int Xdotool(const std::string& args) {
        return testing_support::Run("DISPLAY=" + m_x.display() + " xdotool " + args + " >/dev/null 2>&1");
    }
    size_t Count(uint32_t id) const {
        size_t n = 0;
        for (const auto& r : m_received) n += r.id == id;
        return n;
    }

    XServer m_x{1280, 720, 1};
    GMainContext* m_context = nullptr;
    std::unique_ptr<platform::Mailbox> m_mailbox;
    std::shared_ptr<MouseHookThread> m_hook;
    Display* m_dpy = nullptr;
    std::vector<Received> m_received;
    bool m_takeMoves = true;
};

}  // namespace

TEST_F(MouseHookTest, XTestMovesArriveCoalescedWithTheNewestPoint) {
    Start();
    FakeMotion(100, 200);
    ASSERT_TRUE(PumpUntil([&] { return Count(WM_APP_MOUSE_MOVE) >= 1; }, 3s));
    EXPECT_EQ(m_received.back().point, (Point{100, 200}));

    // A burst while the main window is busy: one move message is queued at
    // most, and handling it gives the last point.
    m_takeMoves = true;
    m_received.clear();
    for (int i = 1; i <= 200; ++i) FakeMotion(i * 5, 300 + i);
    XSync(m_dpy, False);
    // The hook sees them all meanwhile, however long a loaded machine keeps
    // it from running.
    ASSERT_TRUE(WaitUntil([] { return LatestMouseMove() == Point{1000, 500}; }, 10s));
    EXPECT_TRUE(MouseMovePending());
    Pump(200ms);
    // The hook may still be reading the burst's tail when its query already
    // gives the last point, and report it once more after the first message
    // was handled: a few messages at most, each with the newest point.
    EXPECT_GE(Count(WM_APP_MOUSE_MOVE), 1u);
    EXPECT_LE(Count(WM_APP_MOUSE_MOVE), 3u) << "200 moves coalesced";
    for (const auto& r : m_received) EXPECT_EQ(r.point, (Point{1000, 500}));
    EXPECT_TRUE(PumpUntil([] { return !MouseMovePending(); }, 2s));

    // A warp raises no raw event: nothing is forwarded.
    m_received.clear();
    ASSERT_EQ(Xdotool("mousemove 700 100"), 0);
    Pump(400ms);
    EXPECT_EQ(Count(WM_APP_MOUSE_MOVE), 0u);
}

TEST_F(MouseHookTest, LeftClickIsForwardedOtherButtonsAndTheWheelAreNot) {
    Start();
    ASSERT_EQ(Xdotool("mousemove 321 123"), 0);
    ASSERT_EQ(Xdotool("click 1"), 0);
    ASSERT_TRUE(PumpUntil([&] { return Count(WM_APP_MOUSE_BUTTON) >= 2; }, 3s));
    std::vector<Received> buttons;
    for (const auto& r : m_received)
        if (r.id == WM_APP_MOUSE_BUTTON) buttons.push_back(r);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0].wparam, WM_LBUTTONDOWN);
    EXPECT_EQ(buttons[1].wparam, WM_LBUTTONUP);
    EXPECT_EQ(buttons[0].point, (Point{321, 123}));
    EXPECT_EQ(buttons[1].point, (Point{321, 123}));

    m_received.clear();
    for (const char* other : {"click 3", "click 2", "click 4", "click 5", "click 6", "click 7"})
        ASSERT_EQ(Xdotool(other), 0) << other;
    Pump(500ms);
    EXPECT_TRUE(m_received.empty()) << m_received.size() << " messages for other buttons";
}

TEST_F(MouseHookTest, NothingIsGrabbedTheWindowUnderThePointerGetsEveryClick) {
    // A plain client window over the whole screen stands for the desktop.
    Window w = XCreateSimpleWindow(m_dpy, DefaultRootWindow(m_dpy), 0, 0, 1280, 720, 0, 0, 0);
    XSelectInput(m_dpy, w, ButtonPressMask | ButtonReleaseMask | ExposureMask);
    XMapRaised(m_dpy, w);
    XSync(m_dpy, False);
    Start();
    ASSERT_EQ(Xdotool("mousemove 640 360"), 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Xdotool("click 1"), 0);
    ASSERT_EQ(Xdotool("click 3"), 0);
    int presses = 0, releases = 0;
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end && presses + releases < 8) {
        while (XPending(m_dpy)) {
            XEvent ev;
            XNextEvent(m_dpy, &ev);
            presses += ev.type == ButtonPress;
            releases += ev.type == ButtonRelease;
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(presses, 4);
    EXPECT_EQ(releases, 4);
    ASSERT_TRUE(PumpUntil([&] { return Count(WM_APP_MOUSE_BUTTON) >= 6; }, 3s));
    EXPECT_EQ(Count(WM_APP_MOUSE_BUTTON), 6u);  // three left clicks, the right one not
    XDestroyWindow(m_dpy, w);
}

TEST_F(MouseHookTest, StopIsQuickAndEndsForwarding) {
    Start();
    const auto t0 = std::chrono::steady_clock::now();
    StopMouseForwarding(m_hook);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_FALSE(m_hook);
    FakeMotion(10, 10);
    ASSERT_EQ(Xdotool("click 1"), 0);
    Pump(400ms);
    EXPECT_TRUE(m_received.empty());
}

TEST_F(MouseHookTest, FailedMovePostDoesNotBlockLaterMoves) {
    m_takeMoves = false;  // the window never handles a move: only posts count
    Start();
    // The window goes away while forwarding runs: the post fails.
    platform::MailboxRef stale = m_mailbox->Ref();
    m_mailbox->Close();
    FakeMotion(50, 60);
    ASSERT_TRUE(WaitUntil([] { return TakeMouseMove() == Point{50, 60}; }, 3s));
    // Without the window nothing is queued, so nothing may stay pending (a
    // fixed pause: the check is that nothing stays).
    FakeMotion(70, 80);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(MouseMovePending());

    // Directly at the hook procedure: no target at all, then a working one.
    StopMouseForwarding(m_hook);
    platform::PointerEvent move;
    move.kind = platform::PointerEvent::Kind::Move;
    move.x = 5;
    move.y = 6;
    MouseHookProc(move);
    EXPECT_FALSE(MouseMovePending()) << "a failed post left the pending flag set";
}

TEST(MouseHookNoDisplay, HookThatCannotBeInstalledEndsItsThread) {
    GMainContext* ctx = g_main_context_new();
    {
        platform::Mailbox box([](platform::Message&) {}, ctx);
        auto hook = StartMouseForwarding(box.Ref(), ":59998");
        ASSERT_TRUE(hook);  // forwarding counts as started
        EXPECT_FALSE(hook->WaitUntilReading(3s));
        EXPECT_TRUE(hook->ended());
        EXPECT_EQ(hook->exitCode(), 1);
        EXPECT_NE(hook->id(), 0u);
        StopMouseForwarding(hook);
        EXPECT_FALSE(hook);
    }
    g_main_context_unref(ctx);
}

TEST(MousePoint, PackingKeepsNegativeCoordinates) {
    for (const Point p : {Point{0, 0}, Point{-1920, 1079}, Point{2559, -1}, Point{INT32_MIN, INT32_MAX}})
        EXPECT_EQ(UnpackMousePoint(PackMousePoint(p.x, p.y)), p);
}
