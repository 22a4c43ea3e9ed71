// The apply worker's threads without the toolkit or a player program:
// applies asked for one after the other overlap, a stop comes while a run
// is still starting players, and what stays is exactly what the newest
// request asked for. The monitors are those of a two-monitor Xvfb; the
// players are this test program started as a player (UiPlayerStandIn.Run of
// ui_players_test.cpp), over real pipes; the window is never shown and keeps
// its state in memory. The thread checker's build runs these.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "mainwindow/ui_support.h"
#include "platform/system/paths.h"
#include "players/player_proxy.h"
#include "support/proxy_harness.h"

namespace {

using namespace std::chrono_literals;
using testing_support::WaitUntil;

struct WorkerFixture : ui_test::UiFixture {
    testing_support::XServer x{1280, 720, 2};
    testing_support::Sandbox box;
    std::string standInDir = root / "standin";
    std::string previousProgram = PlayerProxy::PlayerProgram();

    WorkerFixture() {
        testing_support::UseSandboxEnvironment(box);
        std::filesystem::create_directories(standInDir);
        PlayerProxy::SetPlayerProgram(platform::ExecutablePath());
        setenv("UI_STANDIN_DIR", standInDir.c_str(), 1);
        setenv("GTEST_FILTER", "UiPlayerStandIn.Run", 1);
    }
    ~WorkerFixture() {
        dlg.reset();  // stops what runs and waits for every run
        unsetenv("UI_STANDIN_DIR");
        unsetenv("GTEST_FILTER");
        PlayerProxy::SetPlayerProgram(previousProgram);
    }

    // Applies theme `idx` on every monitor; its run goes on on a thread of its own.
    void Apply(int idx) { dlg->ApplyTheme(idx); }
    // The runs report to the window: handles their reports until `cond` holds.
    bool PumpUntil(const std::function<bool()>& cond) { return testing_support::PumpUntil(cond, 30s); }
    std::vector<std::string> PagesShown() {
        std::vector<std::string> pages;
        for (const auto& p : dlg->CopyPlayers()) pages.push_back(p->monitorName() + " " + p->entryPath());
        return pages;
    }
    std::vector<uint32_t> Spawned() const { return testing_support::SpawnedPids(box.ReadLog()); }
    bool AllGone(const std::vector<uint32_t>& pids) const {
        return WaitUntil(
            [&] {
                for (uint32_t p : pids)
                    if (!testing_support::ProcessGone(static_cast<int>(p))) return false;
                return true;
            },
            15s);
    }
};

}  // namespace

TEST(ApplyWorkerThreads, OverlappingRunsLeaveOnlyTheNewestRunsPlayers) {
    WorkerFixture f;
    const std::string alpha = f.dlg->m_themes[0].entryPath, gamma = f.dlg->m_themes[2].entryPath;
    // Three requests in quick succession: whichever order their threads
    // run in, the last one's theme is what the monitors show.
    f.Apply(0);
    f.Apply(2);
    f.Apply(0);
    ASSERT_TRUE(f.PumpUntil([&] {
        return f.PagesShown().size() == 2 && f.PagesShown()[0].ends_with(alpha) && f.PagesShown()[1].ends_with(alpha);
    })) << f.box.ReadLog();

    // A newer request reuses the monitors' players: one theme command each.
    std::set<uint32_t> before;
    for (const auto& p : f.dlg->CopyPlayers()) before.insert(p->pid());
    f.Apply(2);
    ASSERT_TRUE(f.PumpUntil([&] {
        return f.PagesShown().size() == 2 && f.PagesShown()[0].ends_with(gamma) && f.PagesShown()[1].ends_with(gamma);
    })) << f.box.ReadLog();
    std::set<uint32_t> after;
    for (const auto& p : f.dlg->CopyPlayers()) after.insert(p->pid());
    EXPECT_EQ(after, before);

    // Every player a superseded run started has ended; the two that stay run.
    std::vector<uint32_t> others;
    for (uint32_t p : f.Spawned())
        if (!after.count(p)) others.push_back(p);
    EXPECT_TRUE(f.AllGone(others)) << f.box.ReadLog();
    for (uint32_t p : after) EXPECT_FALSE(testing_support::ProcessGone(static_cast<int>(p)));
}

TEST(ApplyWorkerThreads, AStopWhileARunStartsPlayersLeavesNone) {
    WorkerFixture f;
    // The stop comes at once, once the run's first player has connected, and
    // after the run has installed its players: each time nothing is left, on
    // the list or running.
    for (const std::string when : {"at once", "after the first connection", "after the run"}) {
        const size_t connected = f.box.CountLog("[proxy] player connected");
        f.Apply(0);
        if (when == "after the first connection") {
            EXPECT_TRUE(f.box.WaitForLogCount("[proxy] player connected", connected + 1, 15s)) << f.box.ReadLog();
        } else if (when == "after the run") {
            EXPECT_TRUE(f.PumpUntil([&] { return f.PagesShown().size() == 2; })) << f.box.ReadLog();
        }
        f.dlg->StopAllPlayers();
        EXPECT_TRUE(f.PagesShown().empty()) << "stopped " << when;
    }
    // No run installed or kept a player after its stop: every one ends
    // while the window still lives.
    EXPECT_FALSE(f.Spawned().empty());
    EXPECT_TRUE(f.AllGone(f.Spawned())) << f.box.ReadLog();
    EXPECT_TRUE(f.PagesShown().empty());
}
