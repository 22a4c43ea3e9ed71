// Real player processes over real sockets: exit codes, framing, endings.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "platform/ipc/pipe.h"
#include "player/run_player.h"
#include "players/protocol.h"
#include "support/player_harness.h"

namespace {

using namespace std::chrono_literals;
using testing_support::PlayerHarness;
using testing_support::Sandbox;

// Log lines of the player channel, in order, without their time stamps.
std::vector<std::string> PlayerLines(const PlayerHarness& h) {
    std::vector<std::string> out;
    // The tag "[player] " is nine characters long, so this cuts everything up to its end. Blanks
    // after it stay: the expected texts below rely on the two that indent "  exit cmd received".
    for (const auto& line : h.LogLines("[player] ")) out.push_back(line.substr(line.find("[player] ") + 9));
    return out;
}

// The exit code tells the stage that failed: 2 for a null or empty name, 3 when waiting for the
// pipe fails, 4 when something is found but cannot be opened as a pipe.
TEST(RunPlayerExit, ConnectionFailuresEndAtOnceWithTheirCodes) {
    struct Case {
        const char* what;
        std::function<std::string(PlayerHarness&)> prepare;  // returns the name argument
        int code;
        std::string logLine;
    };
    // The err values are Linux errno numbers: 2 is ENOENT, 22 is EINVAL and 88 is ENOTSOCK.
    const Case cases[] = {
        {"empty name", [](PlayerHarness&) { return std::string(); }, 2, "Run pipe="},
        {"no such pipe", [](PlayerHarness& h) { return h.pipeName(); }, 3, "WaitNamedPipe failed err=2"},
        {"a name that is no plain file name",
         [](PlayerHarness&) { return std::string("\\\\.\\pipe\\..\\..\\etc\\passwd"); }, 3,
         "WaitNamedPipe failed err=22"},
        {"not a pipe in the name's place",
         [](PlayerHarness& h) {
             // The path exists but holds an ordinary file, so the wait stage passes and the
             // failure comes from opening it.
             testing_support::WriteFile(h.socketPath(), "x");
             return h.pipeName();
         },
         4, "CreateFile pipe failed err=88"},
    };
    for (const auto& c : cases) {
        // A fresh sandbox for each case keeps the log lines of one player out of the next check.
        Sandbox box;
        PlayerHarness h(box, /*createServer=*/false);
        const std::string name = c.prepare(h);
        const auto started = std::chrono::steady_clock::now();
        h.Launch({"--player", name});
        EXPECT_EQ(h.WaitExit(10s), c.code) << c.what;
        // The limit lies below the 5 seconds a busy pipe is waited for, so a failure mistaken for
        // a busy pipe shows up here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << c.what;
        const auto lines = PlayerLines(h);
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ(lines.front(), "Run pipe=" + name) << c.what;
        EXPECT_EQ(lines.back(), c.logLine) << c.what;
        // The opening line plus at most one failure line. For the empty name the opening line is
        // also the last one.
        EXPECT_LE(lines.size(), 2u) << c.what;
    }
    // A missing name, in this process (its log line goes to a private TEMP).
    Sandbox box;
    {
        testing_support::ScopedEnv env("TEMP", box.temp());
        // Null gives the same code as an empty name but is logged as "<null>", which tells the two
        // apart.
        EXPECT_EQ(RunPlayer(nullptr), 2);
    }
    EXPECT_TRUE(box.WaitForLog("[player] Run pipe=<null>", 1s));
}

TEST(RunPlayerExit, ABusyPipeIsWaitedFor5SecondsThen3) {
    Sandbox box;
    PlayerHarness h(box);
    // Somebody else holds the one instance.
    platform::PipeConnectResult other;
    // The connect runs on its own thread while this one accepts it. The join has to come before
    // other is read, and other stays alive to the end of the test so that the pipe remains busy.
    std::thread t([&] { other = platform::ConnectPipe(h.pipeName(), h.socketFolder(), 2s); });
    ASSERT_TRUE(h.WaitConnected(2s));
    t.join();
    ASSERT_EQ(other.stage, platform::PipeConnectResult::Stage::Connected);

    const auto started = std::chrono::steady_clock::now();
    h.Launch();
    EXPECT_EQ(h.WaitExit(15s), 3);
    const auto took = std::chrono::steady_clock::now() - started;
    // A little under 5 seconds allows for timer tolerance; the upper limit leaves room for
    // starting and ending the process. Error 110 below is ETIMEDOUT.
    EXPECT_GE(took, 4900ms);
    EXPECT_LT(took, 8s);
    EXPECT_EQ(PlayerLines(h).back(), "WaitNamedPipe failed err=110");
}

TEST(RunPlayerExit, LinesInAnyCutRunOnceInOrderAndExitEndsWith0) {
    Sandbox box;
    PlayerHarness h(box);
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.WaitForLog("entering message loop", 10s));
    // Several per write, split inside a line and inside a UTF-8 character,
    // CR LF endings, empty lines, a line without "c" and commands that need
    // a wallpaper window before there is one (ignored without a word).
    const std::string stream =
        "{\"c\":\"one\"}\n{\"c\":\"two\"}\r\n\n\n{\"x\":\"no c\"}\n{\"c\":\"volume\",\"v\":5}\n"
        "{\"c\":\"thr\xE5\xA3\x81\"}\n{\"c\":\"\"}\n{\"c\":\"Exit\"}\n{\"c\":\"four\"}\r\n";
    // find gives the first of the character's three bytes. Cutting at inChar and at inChar + 1
    // therefore splits it into E5, A3 and 81, each in a different write. The last cut, at size -
    // 3, leaves "}\r\n" for the end.
    const size_t inChar = stream.find("\xE5\xA3\x81") + 1;
    ASSERT_TRUE(h.SendSplit(stream, {5, 30, inChar, inChar + 1, stream.size() - 3}, 120ms));
    ASSERT_TRUE(h.SendRaw(FrameCommand(BuildInteractCommand(1)) + "{\"c\":\"exit\"}\r\n"));
    EXPECT_EQ(h.WaitExit(10s), 0);
    // The comparison is exact, so a command run twice, lost or out of order fails. Command names
    // are case-sensitive: "Exit" is merely unknown and "four" still runs. An empty "c" is
    // reported, while a line without "c" leaves no trace.
    const std::vector<std::string> expected = {
        "  unknown cmd: one",  "  unknown cmd: two",  "  unknown cmd: thr\xE5\xA3\x81",
        "  unknown cmd: ",     "  unknown cmd: Exit", "  unknown cmd: four",
        "  exit cmd received", "message loop exited",
    };
    auto lines = PlayerLines(h);
    // Guards the indexing and the erase below, which need at least two lines.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Run pipe=" + h.pipeName());
    EXPECT_EQ(lines[1], "entering message loop");
    lines.erase(lines.begin(), lines.begin() + 2);
    EXPECT_EQ(lines, expected);
}

// Without a display there is no desktop to attach to: the window object
// stays without a page, later commands find it harmlessly, a second theme
// goes to SwitchTheme.
TEST(RunPlayerExit, WithoutADisplayThemesFailQuietly) {
    Sandbox box;
    PlayerHarness h(box);
    h.Launch({}, {{"DISPLAY", ""}});
    ASSERT_TRUE(h.WaitConnected(15s));
    std::string burst;
    // The raw literal is wrapped in std::string because all elements of a braced list in a
    // range-for must have the same type.
    for (const std::string& c :
         {BuildThemeCommand("/nowhere/index.html", -1280, 2, 1280, 1024), BuildVolumeCommand(5),
          BuildInteractCommand(1), BuildAutopauseCommand(1), BuildSysinfoCommand(1), BuildMouseMoveCommand(1, 1),
          BuildTrackCommand("x"), BuildExecCommand("1"), std::string(R"({"c":"audio","f":[0.5]})"),
          BuildThemeCommand("index.html", 0, 0, 1, 1), BuildExitCommand()}) {
        burst += FrameCommand(c);
    }
    // The whole burst goes out in one send, with exit last, so every other command is ahead of it
    // in the stream.
    ASSERT_TRUE(h.SendRaw(burst));
    EXPECT_EQ(h.WaitExit(15s), 0) << h.Output();
    const auto lines = PlayerLines(h);
    const std::vector<std::string> expected = {"  theme html=/nowhere/index.html rect=(-1280,2 1280x1024)",
                                               "  CreateOnDesktop -> 0", "  theme html=index.html rect=(0,0 1x1)",
                                               "  exit cmd received", "message loop exited"};
    ASSERT_GE(lines.size(), expected.size());
    // Only the last five lines are compared, but they must be adjacent: a log line from a command
    // between the two themes would break the match.
    EXPECT_EQ(std::vector<std::string>(lines.end() - expected.size(), lines.end()), expected);
}

TEST(RunPlayerExit, ABrokenPipeOrATerminationEndsWith0) {
    {
        Sandbox box;
        PlayerHarness h(box);
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.WaitForLog("entering message loop", 10s));
        h.ClosePipe();
        EXPECT_EQ(h.WaitExit(10s), 0);
        const auto lines = PlayerLines(h);
        ASSERT_GE(lines.size(), 2u);
        // Losing the pipe adds its own line, and the player still leaves through the message loop,
        // hence code 0.
        EXPECT_EQ(lines[lines.size() - 2], "pipe disconnected, quitting");
        EXPECT_EQ(lines.back(), "message loop exited");
    }
    {
        Sandbox box;
        PlayerHarness h(box);
        ASSERT_TRUE(h.Start());
        ASSERT_TRUE(h.WaitForLog("entering message loop", 10s));
        // Sent only after the loop is announced, since SIGTERM's default action would kill a
        // process that does not handle it yet, and there would be no exit code 0.
        h.process()->Signal(SIGTERM);
        EXPECT_EQ(h.WaitExit(10s), 0);
        EXPECT_EQ(PlayerLines(h).back(), "message loop exited");
    }
}

}  // namespace
