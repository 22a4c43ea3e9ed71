// Start-up of the real program: run modes and the single-instance rule.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <thread>
#include <vector>

#include "support/harness.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

bool MainWindowVisible(const std::string& display) {
    return testing_support::Run("DISPLAY=" + display + " xdotool search --onlyvisible --name 'Vantrel Desktop' >/dev/null 2>&1") == 0;
}

TEST(Startup, EmptyPlayerNameExitsWithCode2) {
    Sandbox box;
    Process p({ScreenBinary(), "--player", ""}, box.Env());
    EXPECT_EQ(p.Wait(10s), 2);
    EXPECT_NE(box.ReadLog().find("[player] Run pipe="), std::string::npos) << box.ReadLog();
    EXPECT_NE(box.ReadLog().find("[startup] DPI awareness: PMv2="), std::string::npos);
}

TEST(Startup, TenControlProcessesLeaveExactlyOne) {
    XServer x;
    Sandbox box;
    std::vector<std::unique_ptr<Process>> procs;
    for (int i = 0; i < 10; ++i) procs.push_back(std::make_unique<Process>(std::vector<std::string>{ScreenBinary()}, box.Env()));
    // Every copy but one ends with code 0; the survivor keeps running.
    ASSERT_TRUE(WaitUntil([&] {
        int running = 0;
        for (auto& p : procs) running += p->running() ? 1 : 0;
        return running == 1;
    }, 30s));
    std::this_thread::sleep_for(1s);
    int running = 0;
    for (auto& p : procs) {
        if (p->running()) {
            ++running;
        } else {
            EXPECT_EQ(p->Wait(0ms), 0);
        }
    }
    EXPECT_EQ(running, 1);
}

TEST(Startup, SecondCopyShowsTheHiddenFirstAndExits) {
    XServer x;
    Sandbox box;
    Process first({ScreenBinary()}, box.Env());
    ASSERT_TRUE(WaitUntil([&] { return MainWindowVisible(x.display()); }, 30s));
    // Escape hides the window to the tray, as closing it does.
    testing_support::Run("DISPLAY=" + x.display() +
        " xdotool search --onlyvisible --name 'Vantrel Desktop' windowfocus --sync key Escape >/dev/null 2>&1");
    ASSERT_TRUE(WaitUntil([&] { return !MainWindowVisible(x.display()); }, 10s));
    Process second({ScreenBinary()}, box.Env());
    EXPECT_EQ(second.Wait(20s), 0);
    EXPECT_TRUE(WaitUntil([&] { return MainWindowVisible(x.display()); }, 10s));
    EXPECT_TRUE(first.running());
}

TEST(Startup, StaleLockAndSocketOfACrashedRunDoNotBlock) {
    XServer x;
    Sandbox box;
    {
        Process crashed({ScreenBinary()}, box.Env());
        ASSERT_TRUE(WaitUntil([&] { return MainWindowVisible(x.display()); }, 30s));
        crashed.Signal(SIGKILL);
        crashed.Wait(5s);
    }
    // The lock file and the socket files of the killed run are still there.
    Process next({ScreenBinary()}, box.Env());
    EXPECT_FALSE(next.Wait(3s).has_value()) << "the next start must become the running copy";
    EXPECT_TRUE(WaitUntil([&] { return MainWindowVisible(x.display()); }, 30s));
}

TEST(Startup, PlayerIsNeverRefusedWhileAControlProcessRuns) {
    XServer x;
    Sandbox box;
    Process control({ScreenBinary()}, box.Env());
    ASSERT_TRUE(WaitUntil([&] { return MainWindowVisible(x.display()); }, 30s));
    // A player whose pipe does not exist ends with its own code, not 0.
    Process player({ScreenBinary(), "--player", "\\\\.\\pipe\\kvs-00000000-0000-0000-0000-000000000000"}, box.Env());
    auto rc = player.Wait(15s);
    ASSERT_TRUE(rc.has_value());
    EXPECT_NE(*rc, 0);
    EXPECT_TRUE(control.running());
}

}  // namespace
