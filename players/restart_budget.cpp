/*
 * Keeps the times of granted restarts, oldest first, and drops those a full window old before
 * counting, so refused attempts use no budget.
 */
#include "players/restart_budget.h"

void RestartBudget::Forget(Clock::time_point now) {
    while (!m_restarts.empty() && now - m_restarts.front() >= kWindow) m_restarts.pop_front();
}

bool RestartBudget::TryRestart(Clock::time_point now) {
    Forget(now);
    if (static_cast<int>(m_restarts.size()) >= kMaxRestarts) return false;
    m_restarts.push_back(now);
    return true;
}

int RestartBudget::RecentRestarts(Clock::time_point now) {
    Forget(now);
    return static_cast<int>(m_restarts.size());
}
