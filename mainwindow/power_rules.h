#pragma once
// PowerRules: the frame-rate cap and the power rules. The settings say what
// to do on battery and while the session is locked or the screen saver
// runs, the machine says which of these holds, and the players are told the
// result (their maxfps and hold commands) through the callback given. Main
// window thread.
#include <functional>
#include <memory>

#include "themes/power_settings.h"
#include "themes/settings.h"

namespace platform {
class PowerWatch;
struct PowerFacts;
}  // namespace platform

class PowerRules {
public:
    // `tell` gets the verdict every player is to follow.
    explicit PowerRules(std::function<void(const PowerVerdict&)> tell);
    ~PowerRules();
    PowerRules(const PowerRules&) = delete;
    PowerRules& operator=(const PowerRules&) = delete;

    // Loads the settings and starts watching the machine.
    void Start(const SettingsPlace& place);
    // Stops watching (the window's shutdown).
    void StopWatching();
    // Works out the verdict again and tells the players when it changed
    // (or always, with `force`, after an apply).
    void Update(bool force = false);
    void OnFacts(const platform::PowerFacts& facts);
    // New settings from the settings view: normalised, stored at `place`,
    // and the players told when what they should do changed.
    void Save(const PowerSettings& settings, const SettingsPlace& place);

    const PowerSettings& Settings() const { return m_power; }  // from config.ini
    const PowerVerdict& Verdict() const { return m_verdict; }  // what the players were told

private:
    std::function<void(const PowerVerdict&)> m_tell;
    PowerSettings m_power;
    PowerState m_state;  // what the machine says
    PowerVerdict m_verdict;
    std::unique_ptr<platform::PowerWatch> m_watch;
};
