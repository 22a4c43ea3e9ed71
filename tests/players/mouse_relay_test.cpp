// Mouse forwarding end to end: XTest moves and xdotool clicks on a two-monitor
// Xvfb go through the hook thread, a main-window mailbox and the relay to two
// real players (build/screen --player), and only the page of the monitor
// under the pointer reports them (its console lines in the shared log).
#include <glib.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <thread>

#include "display/monitors.h"
#include "mainwindow/messages.h"
#include "platform/system/post.h"
#include "players/mouse_forwarding.h"
#include "players/player_proxy.h"
#include "players/protocol.h"
#include "support/harness.h"
#include "support/proxy_harness.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

const char* kPage = R"(<!doctype html><html><body style="margin:0;background:#203040">
<script>
function livelyMouseMove(x, y) { console.error('MOVE ' + x + ',' + y); }
// Only the forwarded (synthetic) events: with interaction on and no icon
// window above it, the wallpaper also gets the X server's own clicks.
document.addEventListener('mousedown', function(e) { if (!e.isTrusted) console.error('DOWN ' + e.clientX + ',' + e.clientY); });
document.addEventListener('mouseup', function(e) { if (!e.isTrusted) console.error('UP ' + e.clientX + ',' + e.clientY); });
</script></body></html>)";

// The main window's part: the two mouse messages relayed to every player
// of `players` (which outlives the handler).
platform::Mailbox::Handler RelayTo(const std::vector<std::shared_ptr<PlayerProxy>>& players) {
    return [&players](platform::Message& m) {
        if (m.id == WM_APP_MOUSE_MOVE) {
            const Point p = TakeMouseMove();
            ForwardMouseEventTo(players, kMouseMoveMessage, p.x, p.y);
        } else if (m.id == WM_APP_MOUSE_BUTTON) {
            const Point p = UnpackMousePoint(m.lparam);
            ForwardMouseEventTo(players, static_cast<uint32_t>(m.wparam), p.x, p.y);
        }
    };
}

class MouseRelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseSandboxEnvironment(m_box);
        PlayerProxy::SetPlayerProgram(ScreenBinary());
        testing_support::Run("mkdir -p '" + (m_box.dir() / "theme") + "'");
        m_page = m_box.dir() / "theme/index.html";
        WriteFile(m_page, kPage);
        m_context = g_main_context_new();
        m_mailbox = std::make_unique<platform::Mailbox>(RelayTo(m_players), m_context);
        m_dpy = XOpenDisplay(m_x.display().c_str());
    }
    void TearDown() override {
        StopMouseForwarding(m_hook);
        for (auto& p : m_players) p->StopPlayer();
        m_mailbox.reset();
        g_main_context_unref(m_context);
        if (m_dpy) XCloseDisplay(m_dpy);
        PlayerProxy::SetPlayerProgram("");
    }

    // The console lines of one player's page, in order.
    std::vector<std::string> PageLines(uint32_t pid) const {
        std::vector<std::string> out;
        const std::string who = "pid " + std::to_string(pid) + "]";
        const std::string tag = "[wp-page] CON|";
        for (const std::string& line : m_box.LogLines(tag))
            if (line.find(who) != std::string::npos) out.push_back(line.substr(line.find(tag) + tag.size()));
        return out;
    }
    bool PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
        return testing_support::PumpUntil(cond, timeout, m_context);
    }
    void Pump(std::chrono::milliseconds d) { testing_support::Pump(d, m_context); }
    static bool Has(const std::vector<std::string>& lines, const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }

    XServer m_x{1280, 720, 2};
    Sandbox m_box;
    std::string m_page;
    GMainContext* m_context = nullptr;
    std::unique_ptr<platform::Mailbox> m_mailbox;
    std::vector<std::shared_ptr<PlayerProxy>> m_players;
    std::shared_ptr<MouseHookThread> m_hook;
    Display* m_dpy = nullptr;
};

}  // namespace

TEST_F(MouseRelayTest, OnlyThePageUnderThePointerSeesMovesAndLeftClicks) {
    ASSERT_NE(m_dpy, nullptr);
    const auto monitors = EnumerateMonitors();
    ASSERT_EQ(monitors.size(), 2u);
    for (const auto& m : monitors) {
        auto p = std::make_shared<PlayerProxy>();
        ASSERT_TRUE(p->StartPlayer(m_page, m.rect));
        p->SendCommand(BuildInteractCommand(1));
        m_players.push_back(p);
    }
    // A player forwards the pointer to its page once the page's navigation
    // has completed, which comes after the page's DOMContentLoaded line.
    ASSERT_TRUE(m_box.WaitForLogCount("NavigationCompleted ok=1", 2, 30s)) << m_box.ReadLog();
    const uint32_t left = m_players[0]->pid();
    const uint32_t right = m_players[1]->pid();
    ASSERT_EQ(monitors[0].rect.left, 0);
    ASSERT_EQ(monitors[1].rect.left, 640);

    m_hook = StartMouseForwarding(m_mailbox->Ref());
    ASSERT_TRUE(m_hook->WaitUntilReading(5s));

    XTestFakeMotionEvent(m_dpy, -1, 900, 300, CurrentTime);
    XFlush(m_dpy);
    ASSERT_TRUE(PumpUntil([&] { return Has(PageLines(right), "MOVE 260,300"); }, 10s)) << m_box.ReadLog();
    // The player passes one move per 30 ms: the next comes later (a pause of
    // a set length, which a loaded machine can only make longer).
    std::this_thread::sleep_for(100ms);
    XTestFakeMotionEvent(m_dpy, -1, 100, 50, CurrentTime);
    XFlush(m_dpy);
    ASSERT_TRUE(PumpUntil([&] { return Has(PageLines(left), "MOVE 100,50"); }, 10s)) << m_box.ReadLog();

    ASSERT_EQ(testing_support::Run("DISPLAY=" + m_x.display() + " xdotool mousemove 1000 400 click 1"), 0);
    ASSERT_TRUE(PumpUntil([&] { return Has(PageLines(right), "UP 360,400"); }, 10s)) << m_box.ReadLog();
    EXPECT_TRUE(Has(PageLines(right), "DOWN 360,400"));

    // Right button and wheel: nothing reaches any page.
    ASSERT_EQ(testing_support::Run("DISPLAY=" + m_x.display() + " xdotool click 3 click 4 click 5"), 0);
    Pump(800ms);

    // Each page saw only what happened over its own monitor.
    const auto l = PageLines(left), r = PageLines(right);
    EXPECT_EQ(l, (std::vector<std::string>{"MOVE 100,50"}));
    EXPECT_EQ(r, (std::vector<std::string>{"MOVE 260,300", "DOWN 360,400", "UP 360,400"}));
    EXPECT_TRUE(m_x.Screenshot(testing_support::ShotPath("mouse_relay.png")));
}

// The same relay with the test program's own recording players (see
// proxy_test.cpp) in place of the real ones: the hook thread, the owner
// thread's mailbox and each proxy's writer thread hand the events on, and
// every player reads each forwarded event once, in order. No real player
// program is needed, so the thread checker's build runs this one too.
TEST(MouseRelayThreads, HookMailboxAndWritersHandEveryEventToEachPlayerInOrder) {
    XServer x{1280, 720, 1};
    Sandbox box;
    UseSandboxEnvironment(box);
    TempDir records;
    ScopedEnv roles({{"SCREEN_TEST_PLAYER_ROLE", "obey"}, {"SCREEN_TEST_PLAYER_RECORD", records.path()}});
    auto lines = [&](uint32_t pid) {
        std::vector<std::string> out;
        std::istringstream in(ReadFile(records / (std::to_string(pid) + ".lines")));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    };
    std::vector<std::shared_ptr<PlayerProxy>> players;
    for (int i = 0; i < 2; ++i) {
        auto p = std::make_shared<PlayerProxy>();
        ASSERT_TRUE(p->StartPlayer("", Rect{0, 0, 1280, 720}));
        players.push_back(p);
    }
    for (auto& p : players) ASSERT_TRUE(WaitUntil([&] { return lines(p->pid()).size() == 1; }, 10s));

    const std::string last = BuildMouseMoveCommand(500, 250);
    const std::string up = BuildMouseButtonCommand(kMouseLeftUp, 500, 250);
    GMainContext* context = g_main_context_new();
    {
        platform::Mailbox mailbox(RelayTo(players), context);
        auto hook = StartMouseForwarding(mailbox.Ref(), x.display().c_str());
        ASSERT_TRUE(hook->WaitUntilReading(5s));
        // Moves the owner thread has not taken yet are folded into the
        // newest, so the players see the last point at least; the click
        // comes after every move.
        Display* d = XOpenDisplay(x.display().c_str());
        ASSERT_NE(d, nullptr);
        for (int i = 1; i <= 50; ++i) {
            XTestFakeMotionEvent(d, -1, 10 * i, 5 * i, CurrentTime);
            XFlush(d);
        }
        XCloseDisplay(d);
        ASSERT_TRUE(PumpUntil(
            [&] {
                const auto l = lines(players[0]->pid());
                return std::find(l.begin(), l.end(), last) != l.end();
            },
            10s, context));
        ASSERT_EQ(testing_support::Run("DISPLAY=" + x.display() + " xdotool click 1"), 0);
        ASSERT_TRUE(PumpUntil(
            [&] {
                for (auto& p : players) {
                    const auto l = lines(p->pid());
                    if (std::find(l.begin(), l.end(), up) == l.end()) return false;
                }
                return true;
            },
            10s, context));
        StopMouseForwarding(hook);
    }
    g_main_context_unref(context);

    for (auto& p : players) {
        const auto l = lines(p->pid());
        // connected, then moves whose points never go back (a point may come
        // twice when the pointer reports the same place again), then the
        // press and the release.
        ASSERT_GE(l.size(), 4u);
        EXPECT_EQ(l[0], "connected");
        int lastX = 0;
        for (size_t i = 1; i + 2 < l.size(); ++i) {
            int mx = 0, my = 0;
            ASSERT_EQ(sscanf(l[i].c_str(), "{\"c\":\"mmove\",\"x\":%d,\"y\":%d}", &mx, &my), 2) << l[i];
            EXPECT_GE(mx, lastX) << l[i];
            EXPECT_EQ(my * 2, mx) << l[i];
            lastX = mx;
        }
        EXPECT_EQ(lastX, 500);
        EXPECT_EQ(l[l.size() - 2], BuildMouseButtonCommand(kMouseLeftDown, 500, 250));
        EXPECT_EQ(l.back(), up);
    }
    for (auto& p : players) p->StopPlayer();
}
