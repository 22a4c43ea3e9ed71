#pragma once
// The frame-rate cap and the power rules, kept in config.ini beside the
// other settings:
//   [Performance] MaxFps       0 (the engine's own pace), 60, 30 or 15
//   [Performance] OnBattery    0 run as usual, 1 pause (default), 2 lower
//                              to kBatteryFps
//   [Performance] PauseOnLock  1 (default): pause while the session is
//                              locked or the screen saver runs
// and the rule that turns them and the machine's state into what the
// players get. Main window thread.
#include <cstdint>

#include "themes/settings.h"  // SettingsPlace

struct PowerSettings {
    int32_t MaxFps = 0;
    int32_t OnBattery = 1;
    int32_t PauseOnLock = 1;
    bool operator==(const PowerSettings&) const = default;
};

// The caps the settings offer.
inline constexpr int32_t kFrameRateCaps[] = {0, 60, 30, 15};
// The cap on battery when OnBattery is 2 (a lower MaxFps stays).
inline constexpr int32_t kBatteryFps = 15;

// Missing keys read as their defaults; a MaxFps that is none of the offered
// caps reads as 0, an OnBattery outside 0..2 as 1, PauseOnLock as 0 or 1.
PowerSettings LoadPowerSettings(const SettingsPlace& place);
// Writes the three keys; other keys are kept, a file that exists but cannot
// be read is left alone.
void SavePowerSettings(const PowerSettings& settings, const SettingsPlace& place);
// The same normalisation for values from the interface.
PowerSettings NormalisePowerSettings(PowerSettings settings);

// What the machine says (platform/system/power_watch.h).
struct PowerState {
    bool onBattery = false;
    bool sessionLocked = false;
    bool screenSaverActive = false;
    bool operator==(const PowerState&) const = default;
};
// What the players get: held (hidden as paused) and their frame-rate cap.
struct PowerVerdict {
    bool hold = false;
    int32_t maxFps = 0;
    bool operator==(const PowerVerdict&) const = default;
};
PowerVerdict DecidePower(const PowerSettings& settings, const PowerState& state);
