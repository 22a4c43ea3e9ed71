// The restart budget: three restarts within any five minutes.
#include <gtest/gtest.h>

#include <vector>

#include "players/restart_budget.h"

namespace {

using namespace std::chrono_literals;

TEST(RestartBudget, ThreeWithinFiveMinutesThenNoneUntilTheOldestIsFiveMinutesOld) {
    struct Step {
        std::chrono::seconds at;
        bool allowed;
    };
    // Restarts at 0 s, 10 s and 20 s use the budget; the one at 299 s is
    // refused (the first is not yet five minutes old); at 300 s the first
    // has aged out, and at 310 s the second; a refusal counts for nothing.
    const std::vector<Step> steps = {{0s, true},    {10s, true},  {20s, true},   {30s, false},
                                     {299s, false}, {300s, true}, {305s, false}, {310s, true}};
    RestartBudget budget;
    const auto t0 = RestartBudget::Clock::time_point{} + 1h;
    for (const Step& s : steps) EXPECT_EQ(budget.TryRestart(t0 + s.at), s.allowed) << s.at.count();
    EXPECT_EQ(budget.RecentRestarts(t0 + 310s), 3);
    EXPECT_EQ(budget.RecentRestarts(t0 + 900s), 0);
    budget.Reset();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(budget.TryRestart(t0 + 311s));
}

}  // namespace
