// The frame-rate cap and the power rules: the settings say what to do on
// battery and while the session is locked or the screen saver runs, the
// machine says which of these holds, and every player gets the result as
// its maxfps and hold commands. Main window thread.
#include "app/log.h"
#include "mainwindow/main_dlg.h"
#include "platform/system/power_watch.h"
#include "players/protocol.h"

void CMainDlg::StartPowerRules() {
    m_power = LoadPowerSettings(SettingsLocation());
    m_powerVerdict = DecidePower(m_power, m_powerState);
    if (!m_powerWatch) {
        m_powerWatch =
            std::make_unique<platform::PowerWatch>([this](const platform::PowerFacts& facts) { OnPowerFacts(facts); });
    }
}

void CMainDlg::OnPowerFacts(const platform::PowerFacts& facts) {
    m_powerState.onBattery = facts.onBattery;
    m_powerState.sessionLocked = facts.sessionLocked;
    m_powerState.screenSaverActive = facts.screenSaverActive;
    WriteLog(LogChannel::General, "power: on battery=%d session locked=%d screen saver=%d", facts.onBattery ? 1 : 0,
             facts.sessionLocked ? 1 : 0, facts.screenSaverActive ? 1 : 0);
    UpdatePowerVerdict();
}

void CMainDlg::UpdatePowerVerdict(bool force) {
    const PowerVerdict next = DecidePower(m_power, m_powerState);
    if (next == m_powerVerdict && !force) return;
    if (!(next == m_powerVerdict))
        WriteLog(LogChannel::General, "power: wallpapers %s, frame-rate cap %d", next.hold ? "held" : "running",
                 next.maxFps);
    m_powerVerdict = next;
    SendToPlayers({BuildMaxFpsCommand(next.maxFps), BuildHoldCommand(next.hold ? 1 : 0)});
}
