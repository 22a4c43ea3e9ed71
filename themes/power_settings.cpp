/*
 * Moves the power rules between config.ini and PowerSettings, with normalisation on loading, and
 * combines them with the machine's state into a verdict without touching the file.
 */
#include "themes/power_settings.h"

#include <string>

#include "themes/ini_file.h"
#include "themes/text_file.h"

PowerSettings NormalisePowerSettings(PowerSettings s) {
    bool offered = false;
    for (int32_t cap : kFrameRateCaps) offered = offered || s.MaxFps == cap;
    if (!offered) s.MaxFps = 0;
    if (s.OnBattery < 0 || s.OnBattery > 2) s.OnBattery = 1;
    s.PauseOnLock = s.PauseOnLock != 0 ? 1 : 0;
    return s;
}

PowerSettings LoadPowerSettings(const SettingsPlace& place) {
    std::string text;
    // With the text emptied, each lookup below falls back to its default.
    if (themes_io::ReadWholeFile(GetConfigPath(place), text) != themes_io::ReadResult::Ok) text.clear();
    PowerSettings s;
    s.MaxFps = IniGetInt(text, "Performance", "MaxFps", 0);
    s.OnBattery = IniGetInt(text, "Performance", "OnBattery", 1);
    s.PauseOnLock = IniGetInt(text, "Performance", "PauseOnLock", 1);
    return NormalisePowerSettings(s);
}

void SavePowerSettings(const PowerSettings& s, const SettingsPlace& place) {
    const std::string config = GetConfigPath(place);
    std::string text;
    // The edits go into the text just read, so other keys survive the replacement of the whole
    // file.
    if (themes_io::ReadWholeFile(config, text) == themes_io::ReadResult::Failed) return;
    // Values are written as given: a MaxFps of 45 is stored, but loads as 0.
    IniSetString(text, "Performance", "MaxFps", std::to_string(s.MaxFps));
    IniSetString(text, "Performance", "OnBattery", std::to_string(s.OnBattery));
    IniSetString(text, "Performance", "PauseOnLock", std::to_string(s.PauseOnLock));
    themes_io::ReplaceFile(config, text);
}

PowerVerdict DecidePower(const PowerSettings& s, const PowerState& state) {
    PowerVerdict v;
    v.maxFps = s.MaxFps;
    if (state.onBattery && s.OnBattery == 1) v.hold = true;
    // 0 means uncapped, so it needs its own test: 0 and 60 both become 15, while 15 stays.
    if (state.onBattery && s.OnBattery == 2 && (v.maxFps == 0 || v.maxFps > kBatteryFps)) v.maxFps = kBatteryFps;
    if (s.PauseOnLock && (state.sessionLocked || state.screenSaverActive)) v.hold = true;
    return v;
}
