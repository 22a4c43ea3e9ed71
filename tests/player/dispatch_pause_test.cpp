// The pause switches and the starting values, seen from the control side: a
// real player under openbox with real windows of another program in front,
// and a theme whose page defines its property hook late.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "players/protocol.h"
#include "support/player_harness.h"

namespace {

using namespace std::chrono_literals;
using testing_support::PixelAt;
using testing_support::PlayerHarness;
using testing_support::Process;
using testing_support::Sandbox;
using testing_support::TempDir;
using testing_support::WriteFile;
using testing_support::XServer;

// Each change of visibility becomes a console.error line, which the player's log shows as
// CON|VIS|hidden or CON|VIS|visible. The state at load is not reported, so both counts start at 0.
const char* const kVisibilityPage = R"(<!doctype html>
<html><head><meta charset="utf-8"></head><body style="background:#357">
<script>
document.addEventListener('visibilitychange', function() { console.error('VIS|' + document.visibilityState); });
</script></body></html>)";

// Runs one player with a full-screen page on its own X server. The tests switch pause options, put
// windows in front, and judge the result only by the visibility lines in the log.
class PlayerPause : public ::testing::Test {
protected:
    void SetUp() override {
        m_x = std::make_unique<XServer>(1280, 720);
        m_x->StartWindowManager();
        m_box = std::make_unique<Sandbox>();
        m_player = std::make_unique<PlayerHarness>(*m_box);
        ASSERT_TRUE(m_player->Start());
        std::filesystem::create_directories(m_themes / "vis");
        WriteFile(m_themes / "vis/index.html", kVisibilityPage);
        ASSERT_TRUE(P().Send(BuildThemeCommand(m_themes / "vis/index.html", 0, 0, 1280, 720)));
        // The page must have loaded before a test goes on: its listener reports changes only, so a
        // pause that came earlier would leave no line to count.
        ASSERT_TRUE(P().WaitForLog("NavigationCompleted ok=1", 60s)) << P().Log();
    }
    void TearDown() override {
        // Reverse order of SetUp: the windows and the player go before the X server they are shown
        // on, and the player before the sandbox it was built with.
        m_windows.clear();
        m_player.reset();
        m_box.reset();
        m_x.reset();
    }
    PlayerHarness& P() { return *m_player; }

    // A window of another program, focused by the window manager.
    Process& OpenWindow(const std::string& geometry, const std::string& title) {
        // The vector holds pointers, so a reference returned earlier stays valid when a later
        // window makes the vector grow.
        m_windows.push_back(std::make_unique<Process>(
            std::vector<std::string>{"xmessage", "-geometry", geometry, "-title", title, title},
            std::map<std::string, std::string>{{"DISPLAY", m_x->display()}}, "/dev/null"));
        // The title goes unescaped into a shell command and a search pattern, so it must be a
        // plain word. EXPECT is used because ASSERT cannot return from a function with a result.
        EXPECT_TRUE(testing_support::WaitUntil(
            [&] { return testing_support::Run("xdotool search --name '^" + title + "$' >/dev/null 2>&1") == 0; }, 10s));
        return *m_windows.back();
    }
    size_t Hidden() { return P().CountLog("CON|VIS|hidden"); }
    size_t Visible() { return P().CountLog("CON|VIS|visible"); }

    TempDir m_themes;
    std::unique_ptr<XServer> m_x;
    std::unique_ptr<Sandbox> m_box;
    std::unique_ptr<PlayerHarness> m_player;
    std::vector<std::unique_ptr<Process>> m_windows;
};

TEST_F(PlayerPause, MaximisedPausesSmallDoesNotDesktopRegains) {
    ASSERT_TRUE(P().Send(BuildAutopauseCommand(1)));
    Process& small = OpenWindow("300x200+20+20", "small");
    std::this_thread::sleep_for(2500ms);  // more than two pause checks
    EXPECT_EQ(Hidden(), 0u) << P().Log();
    // The small window goes first, so that the hidden line awaited below can only come from the
    // big one.
    small.Kill();

    // The geometry equals the 1280x720 screen, so the window covers the whole page.
    Process& big = OpenWindow("1280x720+0+0", "big");
    ASSERT_TRUE(testing_support::Run("xdotool search --name '^big$' windowactivate --sync >/dev/null 2>&1") == 0);
    ASSERT_TRUE(P().WaitForLogCount("CON|VIS|hidden", 1, 5s)) << P().Log();
    big.Kill();  // the desktop is in front again
    ASSERT_TRUE(P().WaitForLogCount("CON|VIS|visible", 1, 5s)) << P().Log();
}

TEST_F(PlayerPause, PauseOnFocusAndBothSwitchedOffResumesAtOnce) {
    // Only pause-on-focus is switched on here, so a 200x100 window that covers little of the page
    // is enough to hide it.
    ASSERT_TRUE(P().Send(BuildPausefocusCommand(1)));
    OpenWindow("200x100+20+20", "calc");
    ASSERT_TRUE(P().WaitForLogCount("CON|VIS|hidden", 1, 5s)) << P().Log();
    // Switching both options off shows the page again without waiting for a
    // pause check (which no longer runs).
    ASSERT_TRUE(P().Send(BuildAutopauseCommand(0)));
    ASSERT_TRUE(P().Send(BuildPausefocusCommand(0)));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(P().WaitForLogCount("CON|VIS|visible", 1, 5s)) << P().Log();
    // The wait above would accept anything up to 5 s; this tighter limit is what proves that the
    // page did not wait for a later check.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 900ms);
    std::this_thread::sleep_for(2500ms);  // the small window is still in front: no pause
    // Still the single hidden line from before the switches went off.
    EXPECT_EQ(Hidden(), 1u);
}

// Starting values reach a hook that the page defines 3 s after loading,
// with names and texts that need escaping delivered exactly as stored.
TEST(PlayerStartingValues, ALateHookGetsEveryValueExactly) {
    XServer x(800, 600);
    Sandbox box;
    PlayerHarness player(box);
    ASSERT_TRUE(player.Start());
    TempDir themes;
    const std::string folder = themes / "props";
    std::filesystem::create_directories(folder);
    // The names hold an apostrophe, quotes, a backslash and a closing script tag, each able to
    // break a script that is put together without escaping.
    WriteFile(folder + "/LivelyProperties.json", R"({
  "speed": { "type": "slider", "text": "Speed", "min": 0, "max": 1, "step": 0.1, "value": 0.5 },
  "it's": { "type": "checkbox", "text": "Apostrophe", "value": true },
  "say \"hi\"": { "type": "color", "text": "Quote", "value": "#00FF00" },
  "back\\slash": { "type": "folderDropdown", "text": "Pic", "folder": "img", "value": "it's \"x\".jpg" },
  "</script>": { "type": "dropdown", "text": "Mode", "value": 2, "items": ["a", "b", "c"] },
  "info": { "type": "label", "value": "Hello" }
})");
    WriteFile(folder + "/index.html", R"(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
setTimeout(function() {
  window.livelyPropertyListener = function(k, v) { console.error('PROP|' + JSON.stringify([k, v])); };
}, 3000);
</script></body></html>)");
    ASSERT_TRUE(player.Send(BuildThemeCommand(folder + "/index.html", 0, 0, 800, 600)));
    ASSERT_TRUE(player.WaitForLogCount("CON|PROP|", 5, 30s)) << player.Log();
    std::vector<std::string> props;
    // Skips the five characters of "PROP|", which leaves the JSON array the page wrote.
    for (const auto& line : player.LogLines("CON|PROP|")) props.push_back(line.substr(line.find("PROP|") + 5));
    // Values arrive in file order and keep their JSON types. The folderDropdown value is joined to
    // its folder as img/..., the dropdown gives its index 2 rather than "c", and the label is not
    // delivered.
    EXPECT_EQ(props, (std::vector<std::string>{
                         R"(["speed",0.5])",
                         R"(["it's",true])",
                         R"(["say \"hi\"","#00FF00"])",
                         R"(["back\\slash","img/it's \"x\".jpg"])",
                         R"(["</script>",2])",
                     }));
    // The logged 6 counts the label too, although the hook gets five values.
    EXPECT_EQ(player.CountLog("  InjectThemeDefaults: 6 props from " + folder + "/LivelyProperties.json"), 1u);
}

// What a person sees: two players side by side, each theme exactly over its
// monitor (xrandr --setmonitor splits one screen).
TEST(PlayerScreens, TwoMonitorsSideBySide) {
    XServer x(1280, 720, 2);
    Sandbox box;
    TempDir themes;
    const struct {
        const char* name;
        const char* colour;
        int left;
    } screens[] = {{"left", "#ff0000", 0}, {"right", "#0000ff", 640}};
    std::vector<std::unique_ptr<PlayerHarness>> players;
    for (const auto& s : screens) {
        const std::string folder = themes / s.name;
        std::filesystem::create_directories(folder);
        // A body background fills the whole viewport, margins included, so even the corner pixel
        // at 640,0 must show the colour. The text sits near the top, away from the sampled points.
        WriteFile(folder + "/index.html", std::string("<!doctype html><html><body style=\"background:") + s.colour +
                                              "\"><p style=\"color:white;font:40px sans-serif\">" + s.name +
                                              "</p></body></html>");
        players.push_back(std::make_unique<PlayerHarness>(box));
        ASSERT_TRUE(players.back()->Start());
        ASSERT_TRUE(players.back()->Send(BuildThemeCommand(folder + "/index.html", s.left, 0, 640, 720)));
    }
    // Both players run in one sandbox and write to its log, so the first harness can wait for the
    // two page lines.
    ASSERT_TRUE(players[0]->WaitForLogCount("[wp-page] DCL|sz=640x720", 2, 60s)) << box.ReadLog();
    // Both pages paint: red to the last pixel of monitor A, blue from the
    // first of monitor B.
    const std::string shot = box.dir() / "two-monitors.png";
    const std::vector<std::string> expected = {"srgb(255,0,0)", "srgb(255,0,0)", "srgb(0,0,255)", "srgb(0,0,255)"};
    // The screen is sampled repeatedly for up to 20 s, since a loaded page need not have painted
    // yet.
    EXPECT_TRUE(testing_support::WaitForScreen(
        x, shot, {{320, 600}, {639, 719}, {640, 0}, {960, 600}},
        [&](const std::vector<std::string>& c) { return c == expected; }, 20s))
        << PixelAt(shot, 320, 600) << " " << PixelAt(shot, 639, 719) << " " << PixelAt(shot, 640, 0) << " "
        << PixelAt(shot, 960, 600);
    // The variable names a directory that must already exist, as copy_file does not create it.
    if (const char* keep = std::getenv("SCREEN_KEEP_SHOTS")) {
        std::filesystem::copy_file(shot, std::string(keep) + "/two-monitors.png",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    for (auto& p : players) {
        ASSERT_TRUE(p->Send(BuildExitCommand()));
        EXPECT_EQ(p->WaitExit(15s), 0);
    }
}

}  // namespace
