// Two monitors under openbox, a player on each: a window maximised on the
// second monitor pauses both players (or, with the covered-only rule, only
// the second), and the first monitor keeps showing its page's last frame
// instead of turning black. The pages still see the pause and the resume.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "players/protocol.h"
#include "support/player_harness.h"
#include "window_manager_requests.h"

namespace {

using namespace std::chrono_literals;
using testing_support::PixelAt;
using testing_support::PlayerHarness;
using testing_support::Process;
using testing_support::Sandbox;
using testing_support::TempDir;
using testing_support::WriteFile;
using testing_support::XServer;

struct Screen {
    const char* name;
    const char* colour;  // the page's background
    const char* pixel;   // as a screenshot reads it
    int left;
};
constexpr Screen kScreens[] = {{"left", "#c03020", "srgb(192,48,32)", 0}, {"right", "#2050c0", "srgb(32,80,192)", 640}};

class PausedFrame : public ::testing::Test {
protected:
    void SetUp() override {
        m_x = std::make_unique<XServer>(1280, 720, 2);
        ASSERT_TRUE(m_x->StartWindowManager());
        m_box = std::make_unique<Sandbox>();
        for (const Screen& s : kScreens) {
            const std::string folder = m_themes / s.name;
            std::filesystem::create_directories(folder);
            WriteFile(
                folder + "/index.html",
                std::string("<!doctype html><html><head><meta charset=\"utf-8\"></head><body style=\"background:") +
                    s.colour + "\"><p style=\"color:#fff;font:40px sans-serif\">" + s.name +
                    "</p><script>document.addEventListener('visibilitychange',function(){console.error('VIS|'+"
                    "document.visibilityState);});</script></body></html>");
            m_players.push_back(std::make_unique<PlayerHarness>(*m_box));
            ASSERT_TRUE(m_players.back()->Start());
            ASSERT_TRUE(m_players.back()->Send(BuildThemeCommand(folder + "/index.html", s.left, 0, 640, 720)));
        }
        ASSERT_TRUE(m_box->WaitForLogCount("NavigationCompleted ok=1", 2, 60s)) << m_box->ReadLog();
        ASSERT_TRUE(WaitForPicture({kScreens[0].pixel, kScreens[1].pixel}, "both-playing.png"));
    }
    void TearDown() override {
        m_windows.clear();
        for (auto& p : m_players) {
            p->Send(BuildExitCommand());
            p->WaitExit(15s);
        }
        m_players.clear();
        m_box.reset();
        m_x.reset();
    }

    // Lines of one player's log that hold `needle`.
    size_t Count(size_t player, const std::string& needle) const {
        const std::string tag = "pid " + std::to_string(m_players[player]->process()->pid()) + "]";
        size_t n = 0;
        for (const auto& line : m_box->LogLines(needle)) n += line.find(tag) != std::string::npos;
        return n;
    }
    bool WaitCount(size_t player, const std::string& needle, size_t count, std::chrono::milliseconds t) const {
        return testing_support::WaitUntil([&] { return Count(player, needle) >= count; }, t);
    }
    void SendAll(const std::string& command) {
        for (auto& p : m_players) ASSERT_TRUE(p->Send(command));
    }

    // Waits until the middle and the corners of each monitor read `want[i]`
    // (empty: anything but black); the last screenshot stays as `name`.
    bool WaitForPicture(const std::vector<std::string>& want, const std::string& name) {
        const std::string shot = testing_support::ShotPath("paused_frame/" + name);
        std::filesystem::create_directories(std::filesystem::path(shot).parent_path());
        m_seen.clear();
        return testing_support::WaitUntil(
            [&] {
                if (!m_x->Screenshot(shot)) return false;
                m_seen.clear();
                bool ok = true;
                for (size_t i = 0; i < want.size(); ++i) {
                    const int l = kScreens[i].left;
                    for (auto [x, y] : {std::pair{l + 320, 400}, std::pair{l + 2, 2}, std::pair{l + 637, 717}}) {
                        const std::string c = PixelAt(shot, x, y);
                        m_seen += std::to_string(x) + "," + std::to_string(y) + "=" + c + " ";
                        ok = ok && (want[i].empty() ? c != "srgb(0,0,0)" : c == want[i]);
                    }
                }
                return ok;
            },
            20s);
    }

    // A window of another program on the second monitor, maximised there.
    void MaximiseOnSecond() {
        m_windows.push_back(std::make_unique<Process>(
            std::vector<std::string>{"xmessage", "-geometry", "300x200+800+100", "-title", "big", "big"},
            std::map<std::string, std::string>{{"DISPLAY", m_x->display()}}, "/dev/null"));
        ASSERT_TRUE(
            testing_support::WaitUntil([&] { return wallpaper_test::MaximiseByTitle(m_x->display(), "big"); }, 10s));
    }

    TempDir m_themes;
    std::unique_ptr<XServer> m_x;
    std::unique_ptr<Sandbox> m_box;
    std::vector<std::unique_ptr<PlayerHarness>> m_players;
    std::vector<std::unique_ptr<Process>> m_windows;
    std::string m_seen;
};

TEST_F(PausedFrame, MaximisedOnTheSecondPausesBothAndTheFirstKeepsItsPicture) {
    SendAll(BuildAutopauseCommand(1));
    MaximiseOnSecond();
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(WaitCount(i, "[Wallpaper] paused, last frame kept", 1, 10s)) << m_box->ReadLog();
        EXPECT_TRUE(WaitCount(i, "CON|VIS|hidden", 1, 10s)) << "the page sees the pause: " << m_box->ReadLog();
    }
    // The first monitor still shows its page's colour; the second the
    // maximised window (anything but black).
    EXPECT_TRUE(WaitForPicture({kScreens[0].pixel, ""}, "paused-left-visible.png")) << m_seen;

    // Another theme applied while paused: the monitor shows the new page's
    // picture, not the old one's, and stays paused.
    const std::string green = m_themes / "green";
    std::filesystem::create_directories(green);
    WriteFile(
        green + "/index.html",
        "<!doctype html><html><body style=\"background:#30a040\"><script>document.addEventListener("
        "'visibilitychange',function(){console.error('VIS|'+document.visibilityState);});</script></body></html>");
    const size_t loaded = Count(0, "NavigationCompleted ok=1");
    ASSERT_TRUE(m_players[0]->Send(BuildThemeCommand(green + "/index.html", 0, 0, 640, 720)));
    EXPECT_TRUE(WaitCount(0, "NavigationCompleted ok=1", loaded + 1, 20s));
    EXPECT_TRUE(WaitForPicture({"srgb(48,160,64)", ""}, "paused-switched.png")) << m_seen;
    EXPECT_EQ(Count(0, "[Wallpaper] resumed"), 0u);

    m_windows.clear();  // the desktop is back in front
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(WaitCount(i, "[Wallpaper] resumed", 1, 10s)) << m_box->ReadLog();
        EXPECT_TRUE(WaitCount(i, "CON|VIS|visible", 1, 10s)) << m_box->ReadLog();
    }
    EXPECT_TRUE(WaitForPicture({"srgb(48,160,64)", kScreens[1].pixel}, "resumed.png")) << m_seen;
}

TEST_F(PausedFrame, CoveredOnlyPausesTheMonitorThatHoldsTheWindow) {
    SendAll(BuildAutopauseCommand(1));
    SendAll(BuildCoveredOnlyCommand(1));
    MaximiseOnSecond();
    ASSERT_TRUE(WaitCount(1, "[Wallpaper] paused, last frame kept", 1, 10s)) << m_box->ReadLog();
    std::this_thread::sleep_for(2500ms);  // more than two pause checks of the first player
    EXPECT_EQ(Count(0, "[Wallpaper] paused"), 0u) << m_box->ReadLog();
    EXPECT_EQ(Count(0, "CON|VIS|hidden"), 0u) << "the first page plays on";
    EXPECT_TRUE(WaitForPicture({kScreens[0].pixel, ""}, "covered-only.png")) << m_seen;

    // The rule switched off again: the next check pauses the first as well.
    SendAll(BuildCoveredOnlyCommand(0));
    EXPECT_TRUE(WaitCount(0, "[Wallpaper] paused, last frame kept", 1, 10s)) << m_box->ReadLog();
    EXPECT_TRUE(WaitForPicture({kScreens[0].pixel, ""}, "covered-only-off.png")) << m_seen;
}

}  // namespace
