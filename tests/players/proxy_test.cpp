// PlayerProxy against real player processes over real sockets.
//
// In this test program "our own executable" is the test binary itself, so
// a proxy starts `test_players --player NAME`. Started that way the binary
// plays a player with the behaviour named in SCREEN_TEST_PLAYER_ROLE (obey,
// ignore the exit command, never connect, quit at once, stop reading) and
// records every line it reads. The real build/screen player is used where
// its own behaviour is the point (proxy_real_test.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/ipc/pipe.h"
#include "players/player_proxy.h"
#include "players/protocol.h"
#include "support/harness.h"
#include "support/proxy_harness.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

// Runs in the player process. The file is named after the process id, which is how a test finds
// the lines of the player whose pid the proxy reports.
void Record(const std::string& line) {
    const char* dir = std::getenv("SCREEN_TEST_PLAYER_RECORD");
    if (!dir) return;
    // Opened and closed on each call, so the line is in the file when Record returns: tests poll
    // the file while the player runs, and _exit would not flush a stream left open.
    std::ofstream out(std::string(dir) + "/" + std::to_string(::getpid()) + ".lines", std::ios::app);
    out << line << "\n";
}

// Never returns: each role ends in _exit or in an endless pause. A role without a branch of its
// own, or none at all, reads until the connection ends and then leaves with 0.
[[noreturn]] void PlayerRole(const std::string& pipeName) {
    const std::string role = std::getenv("SCREEN_TEST_PLAYER_ROLE") ? std::getenv("SCREEN_TEST_PLAYER_ROLE") : "";
    // _exit ends the process without running static destructors or exit handlers, which suits a
    // call made while globals are still being set up.
    if (role == "quit") ::_exit(3);
    if (role == "never") {
        // pause returns once a signal handler has run, hence the loop.
        for (;;) ::pause();
    }
    auto result = platform::ConnectPipe(pipeName, 5000ms);
    if (result.stage != platform::PipeConnectResult::Stage::Connected) ::_exit(4);
    // This is the first line of each record, so the line counts that tests wait for include it.
    Record("connected");
    // Keeps the connection open without reading, so the data sent to it piles up.
    if (role == "stall") {
        for (;;) ::pause();
    }
    // Holds the bytes after the last line feed until the rest of their command arrives, since one
    // read may end in the middle of a line.
    std::string pending;
    char buf[4096];
    for (;;) {
        const ssize_t n = result.connection.Read(buf, sizeof buf);
        // Zero is the end of the connection and a negative value an error; both end the reading.
        if (n <= 0) break;
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        // One read may bring several commands, so complete lines are taken out until none is left.
        while ((nl = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            Record(line);
            // The line is recorded before this check, so the exit command is the last line of an
            // obeying player. In the other roles reading goes on after it.
            if (line == BuildExitCommand() && role == "obey") ::_exit(0);
        }
    }
    Record("eof");
    // Stays alive even after the connection has closed, so that just a signal can end it.
    if (role == "ignore") {
        for (;;) ::pause();
    }
    ::_exit(0);
}

// The value is not used; the initializer matters. It runs before main, so a process started as a
// player takes its role and never gets to the tests. A normal test run does not have these three
// arguments and goes on.
const int kRole = [] {
    const auto args = OwnCommandLine();
    if (args.size() == 3 && args[1] == "--player") PlayerRole(args[2]);
    return 0;
}();

class ProxyTest : public ::testing::Test {
protected:
    // Players inherit these variables when they are started, so they must be set before
    // StartPlayer.
    void SetUp() override {
        UseSandboxEnvironment(m_box);
        setenv("SCREEN_TEST_PLAYER_RECORD", m_records.path().c_str(), 1);
        Role("obey");
    }
    void TearDown() override {
        unsetenv("SCREEN_TEST_PLAYER_ROLE");
        unsetenv("SCREEN_TEST_PLAYER_RECORD");
    }
    // A player reads its role once, at its start, so a change affects players started later and
    // not those already running.
    static void Role(const char* role) { setenv("SCREEN_TEST_PLAYER_ROLE", role, 1); }

    // The lines a player (by pid) has read so far.
    std::vector<std::string> Lines(uint32_t pid) const {
        std::vector<std::string> lines;
        // If the player has written nothing yet, the file does not open and the list stays empty,
        // so a test may start polling right away.
        std::ifstream in(m_records / (std::to_string(pid) + ".lines"));
        std::string l;
        while (std::getline(in, l)) lines.push_back(l);
        return lines;
    }
    // Reads the file anew on each try; `count` includes the "connected" line.
    bool WaitForLines(uint32_t pid, size_t count, std::chrono::milliseconds timeout) const {
        return WaitUntil([&] { return Lines(pid).size() >= count; }, timeout);
    }
    // The socket's file name is the pipe name without its namespace part.
    std::string SocketPath(const std::string& pipeName) const {
        return m_box.runtime() + "/Korvessalo/" + pipeName.substr(kPipeNamespace.size());
    }

    Sandbox m_box;
    TempDir m_records;
};

}  // namespace

TEST_F(ProxyTest, StartSendAndStopGracefully) {
    PlayerProxy proxy;
    EXPECT_EQ(proxy.pid(), 0u);
    // A monitor left of the primary one: the width sent is 0 - (-1920) = 1920, while x stays
    // negative.
    const Rect left{-1920, 0, 0, 1080};
    ASSERT_TRUE(proxy.StartPlayer("/themes/a b\\c/index.html", left));
    const uint32_t pid = proxy.pid();
    ASSERT_GT(pid, 0u);
    EXPECT_TRUE(IsPlayerPipeName(proxy.pipeName())) << proxy.pipeName();
    EXPECT_TRUE(proxy.running());

    proxy.SendCommand(BuildVolumeCommand(35));
    // Holds a line feed, quotes, a tab and a control character, yet must arrive as one line.
    EXPECT_TRUE(proxy.SendExec("a\n\"b\"\t\x01"));
    // A null script and an empty path are refused with false.
    EXPECT_FALSE(proxy.SendExec(nullptr));
    EXPECT_FALSE(proxy.SendTheme(""));
    // Four lines: connected, theme, volume and exec.
    ASSERT_TRUE(WaitForLines(pid, 4, 5s));
    const auto lines = Lines(pid);
    EXPECT_EQ(lines[0], "connected");
    // The theme command follows the connection at once, for this monitor.
    EXPECT_EQ(lines[1],
              "{\"c\":\"theme\",\"html\":\"\\/themes\\/a b\\\\c\\/index.html\",\"x\":-1920,\"y\":0,"
              "\"w\":1920,\"h\":1080}");
    EXPECT_EQ(lines[2], "{\"c\":\"volume\",\"v\":35}");
    EXPECT_EQ(lines[3], "{\"c\":\"exec\",\"js\":\"a\\n\\\"b\\\"\\t\\u0001\"}");

    const std::string socket = SocketPath(proxy.pipeName());
    struct stat st {};
    EXPECT_EQ(::lstat(socket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Just the owner may read and write the socket.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto t0 = std::chrono::steady_clock::now();
    proxy.StopPlayer();
    // Well under the grace time that a player ignoring the exit command uses up, so the stop must
    // notice the player's own exit.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
    EXPECT_EQ(Lines(pid).back(), "{\"c\":\"exit\"}");
    EXPECT_EQ(proxy.pid(), 0u);
    EXPECT_FALSE(proxy.running());
    EXPECT_NE(::lstat(socket.c_str(), &st), 0) << "socket file left behind";
    // Signal 0 tests for existence without sending anything. It also succeeds for a zombie, so a
    // failure here shows that the player was reaped too.
    EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0) << "player still there";
    proxy.StopPlayer();                        // nothing left to do
    proxy.SendCommand(BuildVolumeCommand(1));  // no pipe: nothing happens

    const std::string log = m_box.ReadLog();
    EXPECT_NE(log.find("[proxy] spawned PID=" + std::to_string(pid) + " pipe=" + proxy.pipeName()), std::string::npos)
        << log;
    EXPECT_NE(log.find("[proxy] player connected"), std::string::npos);
    EXPECT_EQ(log.find("did not exit gracefully"), std::string::npos);
}

TEST_F(ProxyTest, EveryStartHasItsOwnPipe) {
    PlayerProxy a, b;
    ASSERT_TRUE(a.StartPlayer("", Rect{0, 0, 640, 720}));
    ASSERT_TRUE(b.StartPlayer("", Rect{640, 0, 1280, 720}));
    EXPECT_NE(a.pipeName(), b.pipeName());
    // Kept as a copy, because the restart gives the same proxy a new name.
    const std::string first = a.pipeName();
    a.StopPlayer();
    ASSERT_TRUE(a.StartPlayer("", Rect{0, 0, 640, 720}));
    EXPECT_NE(a.pipeName(), first);
    // An empty entry path sends no theme command (a fixed pause: the check
    // is that no second line comes).
    ASSERT_TRUE(WaitForLines(a.pid(), 1, 5s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Lines(a.pid()).size(), 1u);
}

TEST_F(ProxyTest, PlayerThatNeverConnectsIsKilledWithinTheWait) {
    Role("never");
    PlayerProxy proxy;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(proxy.StartPlayer("/x/index.html", Rect{0, 0, 10, 10}));
    const auto took = std::chrono::steady_clock::now() - t0;
    // The lower bound shows that the proxy waits its full 5000 ms for a live player; the upper one
    // leaves room for ending it and cleaning up.
    EXPECT_GE(took, 4900ms);
    EXPECT_LT(took, 5600ms);
    EXPECT_EQ(proxy.pid(), 0u);
    EXPECT_FALSE(proxy.running());
    // The proxy already reports pid 0, so the player's pid has to come from the log.
    const auto spawned = SpawnedPids(m_box.ReadLog());
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return ProcessGone(spawned[0]); }, 1s)) << "player left running";
    struct stat st {};
    EXPECT_NE(::lstat(SocketPath(proxy.pipeName()).c_str(), &st), 0) << "socket left behind";
    const std::string log = m_box.ReadLog();
    EXPECT_NE(log.find("[proxy] ConnectNamedPipe timeout/err="), std::string::npos) << log;
    EXPECT_NE(log.find("[proxy] player did not connect, killing"), std::string::npos) << log;
    proxy.StopPlayer();  // nothing left to do
}

TEST_F(ProxyTest, PlayerThatQuitsBeforeConnectingEndsTheWaitEarly) {
    Role("quit");
    PlayerProxy proxy;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(proxy.StartPlayer("/x/index.html", Rect{0, 0, 10, 10}));
    // Far below the full wait of 5 s, so the proxy must have noticed that the process ended.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_NE(m_box.ReadLog().find("[proxy] player did not connect, killing"), std::string::npos);
}

TEST_F(ProxyTest, PlayerIgnoringExitIsTerminated) {
    Role("ignore");
    PlayerProxy proxy;
    ASSERT_TRUE(proxy.StartPlayer("/x/index.html", Rect{0, 0, 10, 10}));
    const uint32_t pid = proxy.pid();
    const auto t0 = std::chrono::steady_clock::now();
    proxy.StopPlayer();
    const auto took = std::chrono::steady_clock::now() - t0;
    // The lower bound shows that the player gets its grace time before it is ended by force.
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 3500ms);
    EXPECT_TRUE(ProcessGone(pid));
    // The exit command is the last line, so the player had recorded no "eof" by the time it was
    // ended.
    EXPECT_EQ(Lines(pid).back(), "{\"c\":\"exit\"}");
    EXPECT_NE(m_box.ReadLog().find("[proxy] PID=" + std::to_string(pid) + " did not exit gracefully, terminating"),
              std::string::npos);
}

// Three players that ignore the exit command each take the whole grace
// time: stopped together, the three take it once, not three times.
TEST_F(ProxyTest, PlayersStoppedTogetherWaitTheirGraceTimeAtOnce) {
    Role("ignore");
    std::vector<std::shared_ptr<PlayerProxy>> players;
    for (int i = 0; i < 3; ++i) {
        players.push_back(std::make_shared<PlayerProxy>());
        ASSERT_TRUE(players.back()->StartPlayer("/x/index.html", Rect{i * 10, 0, i * 10 + 10, 10}));
    }
    players.insert(players.begin() + 1, nullptr);  // a gap in the list is skipped
    // Collected before the stop, after which pid() returns 0.
    std::vector<uint32_t> pids;
    for (const auto& p : players)
        if (p) pids.push_back(p->pid());
    const auto t0 = std::chrono::steady_clock::now();
    StopPlayers(players);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 1900ms);
    // Waits one after another would take three times kExitTimeout; twice leaves room for a slow
    // machine and still tells the two apart.
    EXPECT_LT(took, 2 * PlayerProxy::kExitTimeout) << "the waits overlap";
    for (uint32_t pid : pids) {
        EXPECT_TRUE(ProcessGone(pid)) << pid;
        EXPECT_EQ(Lines(pid).back(), "{\"c\":\"exit\"}") << pid;
    }
    for (const auto& p : players) {
        if (p) {
            EXPECT_EQ(p->pid(), 0u);
        }
    }
}

TEST_F(ProxyTest, KilledPlayerIsReapedAndReportedOnce) {
    PlayerProxy proxy;
    ASSERT_TRUE(proxy.StartPlayer("", Rect{0, 0, 10, 10}));
    const uint32_t pid = proxy.pid();
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // Reaped without waiting for a send or a stop: no zombie stays behind.
    EXPECT_TRUE(WaitUntil([&] { return !ReadProcStat(static_cast<int>(pid)).has_value(); }, 5s))
        << "state " << ReadProcStat(static_cast<int>(pid)).value_or(ProcStat{}).state;
    // Must appear although nothing has been sent yet: the death alone triggers the report.
    const std::string needle = "[proxy] WriteFile broken pipe (PID=" + std::to_string(pid) + "),mark dead";
    EXPECT_TRUE(m_box.WaitForLog(needle, 5s)) << m_box.ReadLog();
    EXPECT_TRUE(proxy.dead());
    proxy.SendCommand(BuildVolumeCommand(10));
    proxy.SendCommand(BuildVolumeCommand(20));
    // True says that the script was accepted, not that a player received it.
    EXPECT_TRUE(proxy.SendExec("1"));
    EXPECT_EQ(m_box.CountLog(needle), 1u) << m_box.ReadLog();
    EXPECT_EQ(proxy.pid(), pid) << "the proxy stays as it was until it is stopped";
    proxy.StopPlayer();
    // A player that is already dead gets no grace time, so the stop logs no forced end.
    EXPECT_EQ(m_box.ReadLog().find("did not exit gracefully"), std::string::npos);
    EXPECT_EQ(proxy.pid(), 0u);
}

TEST_F(ProxyTest, ConcurrentSendersNeverInterleaveCommands) {
    PlayerProxy proxy;
    ASSERT_TRUE(proxy.StartPlayer("", Rect{0, 0, 10, 10}));
    const uint32_t pid = proxy.pid();
    // Commands far larger than one socket write, from four threads at once.
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&, t] {
            // Each thread repeats a letter of its own, so a piece of another thread's command
            // would show up as a foreign letter.
            const std::string script(300000, static_cast<char>('a' + t));
            for (int i = 0; i < 5; ++i) proxy.SendExec(script.c_str());
        });
    }
    for (auto& s : senders) s.join();
    // Four threads with five commands each, plus the "connected" line, make 21.
    ASSERT_TRUE(WaitForLines(pid, 21, 20s));
    const auto lines = Lines(pid);
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        // Guards the index 18 read next.
        ASSERT_GT(l.size(), 20u);
        // The text before the script is 18 characters long, so index 18 is the script's first
        // letter and tells which thread sent the line.
        const char c = l[18];
        const bool whole = l == "{\"c\":\"exec\",\"js\":\"" + std::string(300000, c) + "\"}";
        EXPECT_TRUE(whole) << "line " << i << " of " << l.size()
                           << " bytes is not one whole command: " << l.substr(0, 40);
    }
    proxy.StopPlayer();
}

TEST_F(ProxyTest, SendsNeverWaitForAPlayerThatStoppedReading) {
    Role("stall");
    auto proxy = std::make_shared<PlayerProxy>();
    ASSERT_TRUE(proxy->StartPlayer("", Rect{0, 0, 10, 10}));
    const uint32_t pid = proxy->pid();
    // Far more than the socket holds, from another thread, so that a send
    // that blocked fails the test instead of hanging it.
    std::atomic<int> stage{0};
    // The thread holds its own reference to the proxy but uses `stage` by reference, so it must be
    // joined before the test returns.
    std::thread sender([&, proxy] {
        const std::string big(4 << 20, 'x');
        proxy->SendExec(big.c_str());
        for (int i = 0; i < 1000; ++i) proxy->SendCommand(BuildVolumeCommand(i % 100));
        stage = 1;
        // Past the queue's bound the player counts as dead, reported once.
        const std::string more(1 << 20, 'y');
        // These 1 MiB sends alone add up to 2 MiB more than the queue's bound, whatever the socket
        // took from the earlier ones.
        for (size_t sent = 0; sent < PlayerProxy::kQueueBytes + (2u << 20); sent += more.size())
            proxy->SendExec(more.c_str());
        stage = 2;
    });
    EXPECT_TRUE(WaitUntil([&] { return stage.load() == 2; }, 10s)) << "a send waited for the player";
    // Has to come before the join, which would otherwise wait forever for a sender stuck in a
    // send.
    if (stage.load() != 2) proxy->StopPlayer();  // frees a blocked sender
    sender.join();
    const std::string needle = "[proxy] PID=" + std::to_string(pid) + " stopped reading its pipe, mark dead";
    // Several sends go past the bound, but just the first may log it.
    EXPECT_EQ(m_box.CountLog(needle), 1u) << m_box.ReadLog();
    EXPECT_TRUE(proxy->dead());
    EXPECT_FALSE(ProcessGone(pid)) << "a player that stopped reading is not killed for it";
    const auto t0 = std::chrono::steady_clock::now();
    proxy->StopPlayer();
    // This player never reads the exit command, so the stop has to end it by force and still
    // return in bounded time.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 6s);
    EXPECT_TRUE(ProcessGone(pid));
    EXPECT_EQ(m_box.CountLog("[proxy] WriteFile broken pipe"), 0u) << "a stop is no death to report";
}
