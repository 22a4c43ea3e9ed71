// PowerRules: settings, the machine's facts and the verdict the players get.
#include "mainwindow/power_rules.h"

#include <utility>

#include "app/log.h"
#include "platform/system/power_watch.h"

PowerRules::PowerRules(std::function<void(const PowerVerdict&)> tell) : m_tell(std::move(tell)) {}

PowerRules::~PowerRules() = default;

void PowerRules::Start(const SettingsPlace& place) {
    m_power = LoadPowerSettings(place);
    m_verdict = DecidePower(m_power, m_state);
    if (!m_watch)
        m_watch = std::make_unique<platform::PowerWatch>([this](const platform::PowerFacts& facts) { OnFacts(facts); });
}

void PowerRules::StopWatching() {
    m_watch.reset();
}

void PowerRules::OnFacts(const platform::PowerFacts& facts) {
    m_state.onBattery = facts.onBattery;
    m_state.sessionLocked = facts.sessionLocked;
    m_state.screenSaverActive = facts.screenSaverActive;
    WriteLog(LogChannel::General, "power: on battery=%d session locked=%d screen saver=%d", facts.onBattery ? 1 : 0,
             facts.sessionLocked ? 1 : 0, facts.screenSaverActive ? 1 : 0);
    Update();
}

void PowerRules::Update(bool force) {
    const PowerVerdict next = DecidePower(m_power, m_state);
    if (next == m_verdict && !force) return;
    if (!(next == m_verdict))
        WriteLog(LogChannel::General, "power: wallpapers %s, frame-rate cap %d", next.hold ? "held" : "running",
                 next.maxFps);
    m_verdict = next;
    m_tell(next);
}

void PowerRules::Save(const PowerSettings& settings, const SettingsPlace& place) {
    m_power = NormalisePowerSettings(settings);
    SavePowerSettings(m_power, place);
    Update();
}
