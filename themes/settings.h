#pragma once
// The user's settings in "config.ini" of the program folder, and whether the
// program starts with the desktop session (an XDG autostart entry
// "Korvessalo.desktop"). Every operation runs on the main window's thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/util/geometry.h"

#include "app/run_mode.h"  // kAutostartArgument

struct AppSettings {
    int32_t AutoStart = 1;        // [General]; the autostart entry decides, not the file
    int32_t PauseOnMaximize = 1;  // [Performance]
    int32_t PauseOnFocus = 0;     // [Performance]
    int32_t Interactive = 0;      // [Wallpaper]
    int32_t DefaultVolume = 100;  // [Wallpaper], 0..100
    // [Performance] PauseCoveredOnly: a maximised or full-screen window pauses
    // only the wallpaper of its own monitor (0: the wallpapers of all).
    int32_t PauseCoveredOnly = 0;

    bool operator==(const AppSettings&) const = default;
};

// Where the store looks. Current() reads the program's location and the
// environment at the moment of the call (XDG_CONFIG_HOME, else
// HOME/.config, + "/autostart"); tests hand in fixture folders instead.
struct SettingsPlace {
    std::string programDir;    // holds config.ini
    std::string programPath;   // what the autostart entry starts
    std::string autostartDir;  // holds Korvessalo.desktop
    static SettingsPlace Current();
};

// programDir + "/config.ini"; the file need not exist.
std::string GetConfigPath();
std::string GetConfigPath(const SettingsPlace& place);

// Reads the settings' keys (defaults for missing ones; switches read as 0/1,
// DefaultVolume clamped to 0..100), then takes AutoStart from the autostart
// entry. On first run (no config.ini) sets AutoStart 1, writes the autostart
// entry and the file.
void LoadSettings(AppSettings& settings);
void LoadSettings(AppSettings& settings, const SettingsPlace& place);

// Writes the settings' keys as decimal integers; other sections and keys (such as
// [Wallpapers] Path) are kept. Write failures are ignored.
void SaveSettings(const AppSettings& settings);
void SaveSettings(const AppSettings& settings, const SettingsPlace& place);

// The wallpaper of one monitor, to bring back at the next start: the
// monitor's device name and rectangle, and the theme's folder name.
struct MonitorWallpaper {
    std::string monitor;
    Rect rect;
    std::string theme;
    bool operator==(const MonitorWallpaper&) const = default;
};

// The wallpaper to bring back at the next start: the folder name of the last
// theme applied with success and the monitor target it was applied to
// (-1 all monitors; `targetName` the target monitor's device name, empty
// when unknown), and what each monitor showed. An empty theme means none.
// Kept in config.ini as [Wallpaper] LastTheme (the name in double quotes, so
// that surrounding blanks survive), LastTarget and LastTargetName, and as
// [LastWallpapers] Count with MonitorN, RectN ("left,top,right,bottom") and
// ThemeN for N from 0. A file with LastTheme alone (an earlier version's)
// reads with no monitors listed.
struct LastWallpaper {
    std::string theme;
    int32_t target = -1;
    std::string targetName;
    std::vector<MonitorWallpaper> monitors;
    bool operator==(const LastWallpaper&) const = default;
};
// At most this many monitors are read back (a hand-edited Count is bounded).
inline constexpr int kMaxStoredMonitors = 64;
LastWallpaper LoadLastWallpaper(const SettingsPlace& place);
// Stores `last` (an empty theme clears it all, the monitors included). A
// name that cannot stand in an INI value (a line break) is stored as none;
// a monitor entry with such a name is left out. Other keys are kept; a file
// that exists but cannot be read is left alone.
void SaveLastWallpaper(const LastWallpaper& last, const SettingsPlace& place);

// Writes (flag set) or removes (flag clear) the autostart entry. True when it
// was written, or is now absent.
bool SetAutoStart(bool enable);
bool SetAutoStart(bool enable, const SettingsPlace& place);

// True when the autostart entry is a regular file holding a desktop entry
// with a non-empty Exec (and not Hidden=true). Its command is not compared
// with the program's path.
bool IsAutoStartEnabled();
bool IsAutoStartEnabled(const SettingsPlace& place);

// The autostart entry's text for a program path: Exec holds the path in
// double quotes, quoted by the desktop-entry rules, then kAutostartArgument.
std::string AutostartEntryText(const std::string& programPath);
// True when `text` is a desktop entry ([Desktop Entry] group) with a
// non-empty Exec and without Hidden=true.
bool DesktopEntryEnabled(std::string_view text);
