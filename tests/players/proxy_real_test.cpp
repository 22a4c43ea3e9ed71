// PlayerProxy with the real player program (build/screen --player) under a
// private Xvfb: a page reaches the screen through the proxy's theme command,
// the exit command ends the player on its own, a player that cannot reach
// its pipe is given up early, and no player outlives a control process that
// is killed with SIGKILL.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/system/paths.h"
#include "players/player_proxy.h"
#include "support/harness.h"
#include "support/proxy_harness.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

// Role of this test binary when started as "--proxy-test-control FILE PAGE":
// it plays the control process. An apply-like worker thread starts two real
// players through PlayerProxy and ends; the pids go to FILE; then it waits
// to be killed.
const int kControlRole = [] {
    const auto args = OwnCommandLine();
    if (args.size() == 4 && args[1] == "--proxy-test-control") {
        PlayerProxy::SetPlayerProgram(ScreenBinary());
        std::vector<std::shared_ptr<PlayerProxy>> players;
        std::thread([&] {
            for (int i = 0; i < 2; ++i) {
                auto p = std::make_shared<PlayerProxy>();
                if (p->StartPlayer(args[3], Rect{i * 640, 0, i * 640 + 640, 720})) players.push_back(p);
            }
        }).join();
        {
            std::ofstream out(args[2] + ".tmp");
            for (const auto& p : players) out << p->pid() << "\n";
        }
        ::rename((args[2] + ".tmp").c_str(), args[2].c_str());
        for (;;) ::pause();
    }
    return 0;
}();

// Every process below `root` (children, grandchildren, ...), from /proc.
std::vector<uint32_t> Descendants(uint32_t root) {
    std::vector<std::pair<uint32_t, uint32_t>> all;  // pid, parent
    for (int pid : testing_support::AllPids())
        if (const auto stat = testing_support::ReadProcStat(pid))
            all.emplace_back(static_cast<uint32_t>(pid), static_cast<uint32_t>(stat->ppid));
    std::vector<uint32_t> out{root};
    for (size_t i = 0; i < out.size(); ++i)
        for (const auto& [pid, ppid] : all)
            if (ppid == out[i]) out.push_back(pid);
    out.erase(out.begin());
    return out;
}

class RealPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseSandboxEnvironment(m_box);
        PlayerProxy::SetPlayerProgram(ScreenBinary());
        m_page = m_box.dir() / "theme";
        testing_support::Run("mkdir -p '" + m_page + "'");
        m_page += "/index.html";
        WriteFile(m_page,
                  "<!doctype html><html><body style='margin:0;background:#1060c0'>"
                  "<div style='font:40px sans-serif;color:white'>proxy</div></body></html>");
    }
    void TearDown() override { PlayerProxy::SetPlayerProgram(""); }

    XServer m_x{1280, 720, 1};
    Sandbox m_box;
    std::string m_page;
};

}  // namespace

TEST_F(RealPlayerTest, ThemeReachesThePageAndExitEndsThePlayer) {
    PlayerProxy proxy;
    ASSERT_TRUE(proxy.StartPlayer(m_page, Rect{0, 0, 1280, 720}));
    const uint32_t pid = proxy.pid();
    ASSERT_TRUE(m_box.WaitForLog("[wp-page] DCL|", 30s)) << m_box.ReadLog();
    // The page's colour shows on the monitor (the shot stays for a person to look at).
    const std::string shot = testing_support::ShotPath("proxy_real.png");
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::string pixel;
            return m_x.Screenshot(shot) &&
                   testing_support::Run("convert '" + shot + "' -crop 1x1+640+500 -format '%[hex:p]' info:", &pixel) ==
                       0 &&
                   pixel.find("1060C0") != std::string::npos;
        },
        15s));
    proxy.StopPlayer();
    EXPECT_TRUE(ProcessGone(pid));
    const std::string log = m_box.ReadLog();
    EXPECT_EQ(log.find("did not exit gracefully"), std::string::npos) << log;
    EXPECT_NE(log.find("[proxy] player connected"), std::string::npos);
}

TEST_F(RealPlayerTest, PlayerThatCannotReachItsPipeIsGivenUpEarly) {
    // The real player, looking for its pipe in another runtime folder, ends
    // at once ("waiting for the pipe failed"); the proxy does not wait the
    // full 5000 ms for it.
    const std::string wrapper = m_box.dir() / "elsewhere.sh";
    WriteFile(wrapper,
              "#!/bin/sh\nXDG_RUNTIME_DIR='" + (m_box.dir() / "other") + "' exec '" + ScreenBinary() + "' \"$@\"\n");
    ::chmod(wrapper.c_str(), 0700);
    testing_support::Run("mkdir -p '" + (m_box.dir() / "other") + "' && chmod 700 '" + (m_box.dir() / "other") + "'");
    PlayerProxy::SetPlayerProgram(wrapper);
    PlayerProxy proxy;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(proxy.StartPlayer(m_page, Rect{0, 0, 1280, 720}));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
    EXPECT_NE(m_box.ReadLog().find("[proxy] player did not connect, killing"), std::string::npos);
    EXPECT_EQ(proxy.pid(), 0u);
}

TEST_F(RealPlayerTest, KillingTheControlProcessLeavesNoPlayer) {
    const std::string pidFile = m_box.dir() / "players.pid";
    Process control({platform::ExecutablePath(), "--proxy-test-control", pidFile, m_page}, m_box.Env(),
                    m_box.dir() / "control.out");
    ASSERT_TRUE(WaitUntil([&] { return ::access(pidFile.c_str(), F_OK) == 0; }, 30s)) << m_box.ReadLog();
    std::vector<uint32_t> players;
    std::istringstream in(ReadFile(pidFile));
    for (uint32_t pid; in >> pid;) players.push_back(pid);
    ASSERT_EQ(players.size(), 2u) << m_box.ReadLog();
    // Both still run after the thread that started them has ended.
    for (uint32_t pid : players) EXPECT_FALSE(ProcessGone(pid)) << pid;

    // The players' own helpers (the web engine's processes) go with them.
    // On a busy machine a player may still be starting its web engine:
    // wait until the helpers are there before the kill.
    std::vector<uint32_t> helpers;
    EXPECT_TRUE(WaitUntil(
        [&] {
            helpers.clear();
            for (uint32_t pid : players)
                for (uint32_t h : Descendants(pid)) helpers.push_back(h);
            return !helpers.empty();
        },
        20s));

    control.Signal(SIGKILL);
    ASSERT_TRUE(control.Wait(2s).has_value());
    for (uint32_t pid : players) {
        EXPECT_TRUE(WaitUntil([&] { return ProcessGone(pid); }, 3s)) << "player " << pid << " outlived the control";
        if (!ProcessGone(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    for (uint32_t pid : helpers) {
        EXPECT_TRUE(WaitUntil([&] { return ProcessGone(pid); }, 3s)) << "helper " << pid << " of a player stayed";
        if (!ProcessGone(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}
