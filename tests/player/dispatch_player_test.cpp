// Command dispatch in a real player process under a real X server: the
// control side (PlayerHarness) sends commands, a small fixture page reports
// what it receives through console.error, which the page script turns into
// "[wp-page] CON|..." log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <thread>

#include "player/wallpaper_wnd.h"
#include "players/protocol.h"
#include "support/player_harness.h"

namespace {

using namespace std::chrono_literals;
using testing_support::PlayerHarness;
using testing_support::Sandbox;
using testing_support::TempDir;
using testing_support::WriteFile;
using testing_support::XServer;

// Every event and hook the player can reach, reported as "CON|TAG|...".
const char* const kReporterPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><style>body{background:BG;}</style></head><body>
<audio id="a1"></audio><video id="v1"></video>
<script>
function rep() { console.error(Array.prototype.join.call(arguments, '|')); }
window.livelyCurrentTrack = function(t) { rep('TRACK', JSON.stringify(t)); };
window.livelySystemInformation = function(s) {
  var keys = -1; try { keys = Object.keys(JSON.parse(s)).length; } catch (e) {}
  rep('SYS', typeof s, keys);
};
window.livelyMouseMove = function(x, y) { rep('HOOK', x, y); };
['mousemove', 'mousedown', 'mouseup', 'click', 'pointermove', 'pointerdown', 'pointerup'].forEach(function(n) {
  document.addEventListener(n, function(e) { rep('EV', n, e.clientX, e.clientY); });
});
window.livelyAudioListener = function(a) { rep('AUDIO', a.length, JSON.stringify(a.slice(0, 4))); };
function reportVolume(tag) {
  rep('VOL', tag, document.getElementById('a1').volume.toFixed(2), document.getElementById('v1').volume.toFixed(2));
}
</script></body></html>)";

// A theme folder holding the reporter page with the given background.
std::string MakeTheme(const TempDir& dir, const std::string& name, const std::string& background) {
    const std::string folder = dir / name;
    std::filesystem::create_directories(folder);
    std::string page = kReporterPage;
    page.replace(page.find("BG"), 2, background);
    WriteFile(folder + "/index.html", page);
    return folder + "/index.html";
}

class PlayerDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        m_x = std::make_unique<XServer>(1280, 720);
        m_box = std::make_unique<Sandbox>();
        m_player = std::make_unique<PlayerHarness>(*m_box);
        ASSERT_TRUE(m_player->Start());
    }
    void TearDown() override {
        m_player.reset();
        m_box.reset();
        m_x.reset();
    }
    PlayerHarness& P() { return *m_player; }

    // Starts the theme and waits for its page to load.
    void ShowTheme(const std::string& entry, int x = 0, int y = 0, int w = 1280, int h = 720) {
        ASSERT_TRUE(P().Send(BuildThemeCommand(entry, x, y, w, h)));
        ASSERT_TRUE(P().WaitForLog("[wp-page] DCL|", 60s)) << P().Log();
        ASSERT_TRUE(P().WaitForLog("NavigationCompleted ok=1", 20s)) << P().Log();
    }
    // Runs a script that reports `tag`, and waits for it: every command sent
    // before it has then been dispatched.
    void Barrier() {
        const std::string tag = "BARRIER" + std::to_string(++m_barriers);
        ASSERT_TRUE(P().Send(BuildExecCommand("console.error('" + tag + "')")));
        ASSERT_TRUE(P().WaitForLog("CON|" + tag, 20s)) << P().Log();
    }
    // The page's reports with this tag, without the log line's head.
    std::vector<std::string> Reports(const std::string& tag) {
        std::vector<std::string> out;
        for (const auto& line : P().LogLines("CON|" + tag + "|")) out.push_back(line.substr(line.find("CON|") + 4));
        return out;
    }

    TempDir m_themes;
    std::unique_ptr<XServer> m_x;
    std::unique_ptr<Sandbox> m_box;
    std::unique_ptr<PlayerHarness> m_player;
    int m_barriers = 0;
};

TEST_F(PlayerDispatch, VolumeClampsAndStringValuesArriveUnchanged) {
    ShowTheme(MakeTheme(m_themes, "t", "#246"));
    const struct {
        std::string command;
        const char* expected;
    } volumes[] = {
        {BuildVolumeCommand(35), "VOL|a|0.35|0.35"},
        {R"({"c":"volume"})", "VOL|b|1.00|1.00"},  // missing v: 100
        {BuildVolumeCommand(250), "VOL|c|1.00|1.00"},
        {BuildVolumeCommand(-5), "VOL|d|0.00|0.00"},
        {R"({"c":"volume","v":7})"
         "\r",
         "VOL|e|0.07|0.07"},  // a CR from a CR LF line
    };
    for (const auto& v : volumes) {
        ASSERT_TRUE(P().Send(v.command));
        const std::string tag(1, v.expected[4]);
        ASSERT_TRUE(P().Send(BuildExecCommand("reportVolume('" + tag + "')")));
        ASSERT_TRUE(P().WaitForLog(std::string("CON|") + v.expected, 20s)) << v.command << "\n" << P().Log();
    }

    // Track: a line break and quotes reach the hook as the same text; an
    // empty one as null.
    ASSERT_TRUE(P().Send(BuildTrackCommand("{\"title\":\"Say \\\"hi\\\"\",\n\"artist\":\"it's\"}")));
    ASSERT_TRUE(P().Send(BuildTrackCommand("")));
    // Scripts: a line break, a tab, a double quote and the control character
    // 0x01 travel escaped and arrive as themselves.
    ASSERT_TRUE(
        P().Send(BuildExecCommand("console.error(\"EXEC|\" +\n\t'a\tb\"'.length + '|' + '\x01'.charCodeAt(0))")));
    Barrier();
    EXPECT_EQ(Reports("TRACK"), (std::vector<std::string>{
                                    R"(TRACK|"{\"title\":\"Say \\\"hi\\\"\",\n\"artist\":\"it's\"}")", "TRACK|null"}));
    EXPECT_EQ(Reports("EXEC"), (std::vector<std::string>{"EXEC|4|1"}));
}

TEST_F(PlayerDispatch, AudioIsClampedAndAnEmptyArrayRunsNothing) {
    ShowTheme(MakeTheme(m_themes, "t", "#246"));
    ASSERT_TRUE(P().Send(R"({"c":"audio","f":[1.5,-0.2,0.25]})"));
    ASSERT_TRUE(P().Send(R"({"c":"audio","f":[]})"));
    ASSERT_TRUE(P().Send(R"({"c":"audio","f":"x"})"));  // no array: nothing
    std::array<float, kSpectrumBands> bands{};
    bands.fill(0.5f);
    bands[0] = 0.125f;
    ASSERT_TRUE(P().Send(BuildAudioCommand(bands)));
    Barrier();
    EXPECT_EQ(Reports("AUDIO"), (std::vector<std::string>{"AUDIO|3|[1,0,0.25]", "AUDIO|128|[0.125,0.5,0.5,0.5]"}));
}

TEST_F(PlayerDispatch, MouseNeedsInteractionIsThrottledAndStaysInTheWindow) {
    // The real pointer rests outside the window, so that only forwarded
    // events reach the page. The window covers the right half of the
    // screen: client x = screen x - 640.
    ASSERT_EQ(testing_support::Run("xdotool mousemove 5 5"), 0);
    ShowTheme(MakeTheme(m_themes, "t", "#246"), 640, 0, 640, 720);
    ASSERT_TRUE(P().Send(BuildMouseMoveCommand(700, 100)));  // interaction still off
    ASSERT_TRUE(P().Send(BuildMouseButtonCommand(kMouseLeftDown, 700, 100)));
    Barrier();
    EXPECT_TRUE(Reports("EV").empty());

    ASSERT_TRUE(P().Send(BuildInteractCommand(1)));
    // Two moves in one write: the second comes within 30 ms and waits; it
    // goes out as the trailing move once the 30 ms have passed.
    ASSERT_TRUE(
        P().SendRaw(FrameCommand(BuildMouseMoveCommand(700, 100)) + FrameCommand(BuildMouseMoveCommand(701, 101))));
    Barrier();
    EXPECT_EQ(Reports("HOOK"), (std::vector<std::string>{"HOOK|60|100"})) << "the second waits";
    ASSERT_TRUE(P().WaitForLog("CON|HOOK|61|101", 10s)) << P().Log();
    std::this_thread::sleep_for(60ms);
    ASSERT_TRUE(P().Send(BuildMouseMoveCommand(650, 5)));  // later than 30 ms: taken
    Barrier();
    std::this_thread::sleep_for(60ms);
    ASSERT_TRUE(P().Send(BuildMouseMoveCommand(100, 5)));  // left of the window: dropped
    Barrier();
    std::this_thread::sleep_for(60ms);
    ASSERT_TRUE(P().Send(BuildMouseMoveCommand(1280, 5)));  // one past the right edge: dropped
    Barrier();
    EXPECT_EQ(Reports("EV"),
              (std::vector<std::string>{"EV|mousemove|60|100", "EV|pointermove|60|100", "EV|mousemove|61|101",
                                        "EV|pointermove|61|101", "EV|mousemove|10|5", "EV|pointermove|10|5"}));
    EXPECT_EQ(Reports("HOOK"), (std::vector<std::string>{"HOOK|60|100", "HOOK|61|101", "HOOK|10|5"}));

    // A fresh second of the page's console allowance for what follows.
    std::this_thread::sleep_for(1100ms);
    // Buttons are not throttled; a release also clicks.
    ASSERT_TRUE(P().SendRaw(FrameCommand(BuildMouseButtonCommand(kMouseLeftDown, 740, 200)) +
                            FrameCommand(BuildMouseButtonCommand(kMouseLeftUp, 741, 201))));
    Barrier();
    const auto events = Reports("EV");
    ASSERT_EQ(events.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(events.begin() + 6, events.end()),
              (std::vector<std::string>{"EV|mousedown|100|200", "EV|pointerdown|100|200", "EV|mouseup|101|201",
                                        "EV|pointerup|101|201", "EV|click|101|201"}));

    // Interaction off again: nothing reaches the page.
    ASSERT_TRUE(P().Send(BuildInteractCommand(0)));
    std::this_thread::sleep_for(60ms);
    ASSERT_TRUE(P().Send(BuildMouseMoveCommand(700, 100)));
    ASSERT_TRUE(P().Send(BuildMouseButtonCommand(kMouseLeftUp, 700, 100)));
    Barrier();
    EXPECT_EQ(Reports("EV").size(), 11u) << P().Log();
}

// A fast sweep across the window: the throttle lets through at most one move
// per 30 ms, and the page ends where the pointer came to rest.
TEST_F(PlayerDispatch, AFastSweepEndsWhereThePointerRests) {
    // The page keeps what it sees and says it once at the end (its console
    // lines are limited per second): the moves it got, the last point, and
    // how often that point came.
    const std::string folder = m_themes / "sweep";
    std::filesystem::create_directories(folder);
    WriteFile(folder + "/index.html", R"(<!doctype html><html><body><script>
window.__moves = 0; window.__last = ''; window.__same = 0;
window.livelyMouseMove = function(x, y) {
  var p = x + '|' + y;
  window.__moves++; window.__same = (p === window.__last) ? window.__same + 1 : 1; window.__last = p;
};
</script></body></html>)");
    ShowTheme(folder + "/index.html");
    ASSERT_TRUE(P().Send(BuildInteractCommand(1)));
    Barrier();
    // 160 moves, 8 per write, a few milliseconds apart: far faster than one
    // per 30 ms. The last point is the resting point.
    int sent = 0;
    for (int burst = 0; burst < 20; ++burst) {
        std::string bytes;
        for (int i = 0; i < 8; ++i, ++sent) bytes += FrameCommand(BuildMouseMoveCommand(40 + sent * 7, 300 + sent % 7));
        ASSERT_TRUE(P().SendRaw(bytes));
        std::this_thread::sleep_for(4ms);
    }
    const std::string rest = std::to_string(40 + (sent - 1) * 7) + "|" + std::to_string(300 + (sent - 1) % 7);
    // Well past the last 30 ms: a trailing move has gone out by now.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(
        P().Send(BuildExecCommand("console.error('SWEEP|' + window.__last + '|' + window.__same + '|' + "
                                  "(window.__moves < 40 ? 'few' : 'many'))")));
    ASSERT_TRUE(P().WaitForLog("CON|SWEEP|", 10s)) << P().Log();
    EXPECT_EQ(Reports("SWEEP"), (std::vector<std::string>{"SWEEP|" + rest + "|1|few"}))
        << "the page ends at the resting point, once, after at most one move per 30 ms";
}

TEST_F(PlayerDispatch, SystemInformationEvery1500MsUntilSwitchedOff) {
    ShowTheme(MakeTheme(m_themes, "t", "#246"));
    ASSERT_TRUE(P().Send(BuildSysinfoCommand(1)));
    ASSERT_TRUE(P().WaitForLogCount("CON|SYS|", 2, 10s)) << P().Log();
    for (const auto& r : Reports("SYS")) EXPECT_EQ(r, "SYS|string|10");
    ASSERT_TRUE(P().Send(BuildSysinfoCommand(0)));
    Barrier();
    const size_t count = Reports("SYS").size();
    std::this_thread::sleep_for(3500ms);
    EXPECT_EQ(Reports("SYS").size(), count);
}

TEST_F(PlayerDispatch, ASecondThemeReusesTheWindowAndExitRemovesIt) {
    const std::string first = MakeTheme(m_themes, "first", "#246");
    const std::string second = MakeTheme(m_themes, "sec'ond \"x\"", "#642");
    ShowTheme(first);
    EXPECT_EQ(P().CountLog("  CreateOnDesktop -> 1"), 1u);
    EXPECT_EQ(P().CountLog("  theme html=" + first + " rect=(0,0 1280x720)"), 1u);
    const std::string windows = [] {
        std::string out;
        testing_support::Run("xwininfo -root -tree", &out);
        return out;
    }();
    EXPECT_NE(windows.find("\"Korvessa\""), std::string::npos) << windows;

    const size_t attachLines = P().CountLog("[Wallpaper]");
    ASSERT_TRUE(P().Send(BuildThemeCommand(second, 5, 5, 10, 10)));  // the rectangle is not used
    ASSERT_TRUE(P().WaitForLogCount("[wp-page] DCL|", 2, 60s)) << P().Log();
    EXPECT_EQ(P().CountLog("  CreateOnDesktop -> "), 1u);
    EXPECT_GE(P().CountLog(WallpaperHostName(m_themes / "sec'ond \"x\"")), 1u);
    EXPECT_EQ(P().CountLog("[Wallpaper]"), attachLines);  // no second attachment
    EXPECT_NE(P().LogLines("[wp-page] DCL|").back().find("sz=1280x720"), std::string::npos) << P().Log();

    ASSERT_TRUE(P().Send(BuildExitCommand()));
    EXPECT_EQ(P().WaitExit(15s), 0);
    std::string after;
    testing_support::Run("xwininfo -root -tree", &after);
    EXPECT_EQ(after.find("\"Korvessa\""), std::string::npos) << after;
    const std::string log = P().Log();
    EXPECT_LT(log.find("  exit cmd received"), log.find("message loop exited"));
}

// The start-up order of the control process, all in one write before the
// page exists: the settings still reach the page once it has loaded.
TEST_F(PlayerDispatch, TheStartUpSequenceInOneWrite) {
    const std::string entry = MakeTheme(m_themes, "t", "#246");
    std::string burst;
    for (const std::string& c :
         {BuildThemeCommand(entry, 0, 0, 1280, 720), BuildInteractCommand(1), BuildVolumeCommand(35),
          BuildAutopauseCommand(0), BuildPausefocusCommand(0), BuildSysinfoCommand(1)}) {
        burst += FrameCommand(c);
    }
    ASSERT_TRUE(P().SendRaw(burst));
    ASSERT_TRUE(P().WaitForLog("NavigationCompleted ok=1", 60s)) << P().Log();
    ASSERT_TRUE(P().Send(BuildExecCommand("reportVolume('s')")));
    ASSERT_TRUE(P().WaitForLog("CON|VOL|s|0.35|0.35", 20s)) << P().Log();
    ASSERT_TRUE(P().WaitForLog("CON|SYS|string|10", 10s)) << P().Log();
    std::this_thread::sleep_for(60ms);
    ASSERT_TRUE(P().Send(BuildMouseMoveCommand(3, 4)));
    ASSERT_TRUE(P().WaitForLog("CON|HOOK|3|4", 20s)) << P().Log();
}

TEST_F(PlayerDispatch, ABrokenPipeRemovesTheWindowToo) {
    ShowTheme(MakeTheme(m_themes, "t", "#246"));
    P().ClosePipe();
    EXPECT_EQ(P().WaitExit(15s), 0);
    EXPECT_TRUE(P().WaitForLog("pipe disconnected, quitting", 1s));
    std::string after;
    testing_support::Run("xwininfo -root -tree", &after);
    EXPECT_EQ(after.find("\"Korvessa\""), std::string::npos) << after;
}

}  // namespace

// An exit that comes while the player is still starting (the rendering
// probe loading the OpenGL driver on its thread, the page's environment and
// content filter under way on the engine's) ends the player cleanly with 0,
// whichever step it meets: it once ended in a double free when the process
// ran its destructors under the probe's loading thread.
TEST(PlayerEarlyExit, AnExitDuringTheStartEndsWith0) {
    XServer x(1280, 720);
    TempDir themes;
    const std::string entry = MakeTheme(themes, "t", "#246");
    for (const char* after :
         {"at once", "", "  web process memory limit", "  CreateCoreWebView2EnvironmentWithOptions returned",
          "  EnvCallback: hr=0x00000000", "  CtrlCallback: hr=0x00000000"}) {
        Sandbox box;
        PlayerHarness player(box);
        ASSERT_TRUE(player.Start());
        if (std::string(after) == "at once") {
            ASSERT_TRUE(player.SendRaw(FrameCommand(BuildExitCommand()) + FrameCommand(BuildExitCommand())));
        } else if (*after == '\0') {
            ASSERT_TRUE(player.SendRaw(FrameCommand(BuildThemeCommand(entry, 0, 0, 1280, 720)) +
                                       FrameCommand(BuildExitCommand())));
        } else {
            ASSERT_TRUE(player.Send(BuildThemeCommand(entry, 0, 0, 1280, 720)));
            ASSERT_TRUE(player.WaitForLog(after, 30s)) << player.Log();
            ASSERT_TRUE(player.Send(BuildExitCommand()));
        }
        EXPECT_EQ(player.WaitExit(20s), 0) << "exit after '" << after << "'\n" << player.Log();
    }
}
