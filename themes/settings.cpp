#include "themes/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/system/paths.h"
#include "themes/ini_file.h"
#include "themes/text_file.h"

namespace {

int32_t Switch(int v) {
    return v != 0 ? 1 : 0;
}

std::string AutostartFile(const SettingsPlace& place) {
    return place.autostartDir + "/Korvessalo.desktop";
}

// mkdir -p with mode 0700 for folders it makes (the autostart folder often
// does not exist yet on a fresh account).
bool MakeDirs(const std::string& dir) {
    if (dir.empty()) return false;
    if (themes_io::IsDirectory(dir)) return true;
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirs(dir.substr(0, slash))) return false;
    return mkdir(dir.c_str(), 0700) == 0 || (errno == EEXIST && themes_io::IsDirectory(dir));
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

SettingsPlace SettingsPlace::Current() {
    // A system installation keeps config.ini in the user's data folder: the
    // program folder is not the user's.
    const std::string programDir = platform::ExecutableDir();
    return {themes_io::IsPackageInstallation(programDir) ? themes_io::PackageUserFolder() : programDir,
            platform::ExecutablePath(), platform::ConfigHome() + "/autostart"};
}

std::string GetConfigPath() {
    return GetConfigPath(SettingsPlace::Current());
}
std::string GetConfigPath(const SettingsPlace& place) {
    return place.programDir + "/config.ini";
}

void LoadSettings(AppSettings& settings) {
    LoadSettings(settings, SettingsPlace::Current());
}

void LoadSettings(AppSettings& s, const SettingsPlace& place) {
    std::string config = GetConfigPath(place);
    bool existed = themes_io::Exists(config);
    // A missing or unreadable file reads as empty: every key its default.
    std::string text;
    if (themes_io::ReadWholeFile(config, text) != themes_io::ReadResult::Ok) text.clear();
    s.PauseOnMaximize = Switch(IniGetInt(text, "Performance", "PauseOnMaximize", 1));
    s.PauseOnFocus = Switch(IniGetInt(text, "Performance", "PauseOnFocus", 0));
    s.PauseCoveredOnly = Switch(IniGetInt(text, "Performance", "PauseCoveredOnly", 0));
    s.Interactive = Switch(IniGetInt(text, "Wallpaper", "Interactive", 0));
    int volume = IniGetInt(text, "Wallpaper", "DefaultVolume", 100);
    s.DefaultVolume = volume < 0 ? 0 : volume > 100 ? 100 : volume;
    // The autostart entry, not the file, says whether the program starts
    // with the session; [General] AutoStart is written but never read back.
    s.AutoStart = IsAutoStartEnabled(place) ? 1 : 0;
    // An entry written by an earlier version (the same text without the
    // autostart argument) is brought up to date, so that a start with the
    // session keeps the window in the tray from now on. An entry the user
    // edited is left alone.
    if (s.AutoStart && !place.programPath.empty()) {
        std::string entry;
        std::string earlier = AutostartEntryText(place.programPath);
        const std::string argument = std::string(" ") + kAutostartArgument;
        if (size_t at = earlier.find(argument); at != std::string::npos) earlier.erase(at, argument.size());
        if (themes_io::ReadWholeFile(AutostartFile(place), entry) == themes_io::ReadResult::Ok && entry == earlier)
            SetAutoStart(true, place);
    }
    if (!existed) {
        // First run: start with the session by default. What is reported is
        // what the entry holds afterwards, so a failed write shows as off.
        SetAutoStart(true, place);
        s.AutoStart = IsAutoStartEnabled(place) ? 1 : 0;
        SaveSettings(s, place);
    }
}

void SaveSettings(const AppSettings& settings) {
    SaveSettings(settings, SettingsPlace::Current());
}

void SaveSettings(const AppSettings& s, const SettingsPlace& place) {
    std::string config = GetConfigPath(place);
    std::string text;
    // A file that exists but cannot be read is not overwritten: its other
    // settings would be lost.
    if (themes_io::ReadWholeFile(config, text) == themes_io::ReadResult::Failed) return;
    // Decimal integers under fixed names: IniSetString cannot refuse them.
    IniSetString(text, "General", "AutoStart", std::to_string(s.AutoStart));
    IniSetString(text, "Performance", "PauseOnMaximize", std::to_string(s.PauseOnMaximize));
    IniSetString(text, "Performance", "PauseOnFocus", std::to_string(s.PauseOnFocus));
    IniSetString(text, "Performance", "PauseCoveredOnly", std::to_string(s.PauseCoveredOnly));
    IniSetString(text, "Wallpaper", "Interactive", std::to_string(s.Interactive));
    IniSetString(text, "Wallpaper", "DefaultVolume", std::to_string(s.DefaultVolume));
    themes_io::ReplaceFile(config, text);
}

namespace {

constexpr const char* kLastSection = "LastWallpapers";

std::string RectText(const Rect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// "left,top,right,bottom" with a non-empty area; anything else is no rectangle.
bool ParseRect(const std::string& text, Rect& r) {
    int32_t v[4] = {};
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        size_t end = i < 3 ? text.find(',', at) : text.size();
        if (end == std::string::npos) return false;
        const std::string part(TrimBlanks(std::string_view(text).substr(at, end - at)));
        if (part.empty() || part.find_first_not_of("-0123456789") != std::string::npos || part.size() > 11)
            return false;
        const long long n = std::stoll(part);
        if (n < INT32_MIN || n > INT32_MAX) return false;
        v[i] = static_cast<int32_t>(n);
        at = end + 1;
    }
    r = Rect{v[0], v[1], v[2], v[3]};
    return r.Width() > 0 && r.Height() > 0;
}

std::string Quoted(const std::string& s) {
    return "\"" + s + "\"";
}

}  // namespace

LastWallpaper LoadLastWallpaper(const SettingsPlace& place) {
    LastWallpaper last;
    std::string text;
    if (themes_io::ReadWholeFile(GetConfigPath(place), text) != themes_io::ReadResult::Ok) return last;
    last.theme = IniGetString(text, "Wallpaper", "LastTheme").value_or("");
    if (last.theme.empty()) return last;
    last.target = IniGetInt(text, "Wallpaper", "LastTarget", -1);
    if (last.target < -1) last.target = -1;
    if (last.target >= 0) last.targetName = IniGetString(text, "Wallpaper", "LastTargetName").value_or("");
    int count = IniGetInt(text, kLastSection, "Count", 0);
    if (count > kMaxStoredMonitors) count = kMaxStoredMonitors;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        MonitorWallpaper m;
        m.monitor = IniGetString(text, kLastSection, "Monitor" + n).value_or("");
        m.theme = IniGetString(text, kLastSection, "Theme" + n).value_or("");
        const std::string rect = IniGetString(text, kLastSection, "Rect" + n).value_or("");
        // An entry that lacks a part cannot be placed: it is skipped.
        if (m.monitor.empty() || m.theme.empty() || !ParseRect(rect, m.rect)) continue;
        last.monitors.push_back(std::move(m));
    }
    return last;
}

void SaveLastWallpaper(const LastWallpaper& last, const SettingsPlace& place) {
    std::string config = GetConfigPath(place);
    std::string text;
    if (themes_io::ReadWholeFile(config, text) == themes_io::ReadResult::Failed) return;
    const int before = IniGetInt(text, kLastSection, "Count", 0);
    // Quoted, so that the reader's blank trimming cannot change the name.
    bool stored = !last.theme.empty() && IniSetString(text, "Wallpaper", "LastTheme", Quoted(last.theme));
    int count = 0;
    if (stored) {
        IniSetString(text, "Wallpaper", "LastTarget", std::to_string(last.target));
        if (!IniSetString(text, "Wallpaper", "LastTargetName", Quoted(last.targetName)))
            IniSetString(text, "Wallpaper", "LastTargetName", "");
        for (const MonitorWallpaper& m : last.monitors) {
            if (count >= kMaxStoredMonitors) break;
            const std::string n = std::to_string(count);
            std::string probe;
            // Both names must fit an INI value, or the entry is left out.
            if (m.monitor.empty() || m.theme.empty() || !IniSetString(probe, "s", "k", Quoted(m.monitor)) ||
                !IniSetString(probe, "s", "k", Quoted(m.theme)))
                continue;
            IniSetString(text, kLastSection, "Monitor" + n, Quoted(m.monitor));
            IniSetString(text, kLastSection, "Rect" + n, RectText(m.rect));
            IniSetString(text, kLastSection, "Theme" + n, Quoted(m.theme));
            ++count;
        }
    } else {
        IniSetString(text, "Wallpaper", "LastTheme", "");
        IniSetString(text, "Wallpaper", "LastTarget", "");
        IniSetString(text, "Wallpaper", "LastTargetName", "");
    }
    // Entries of a longer earlier list are emptied.
    for (int i = count; i < before && i < kMaxStoredMonitors; ++i) {
        const std::string n = std::to_string(i);
        IniSetString(text, kLastSection, "Monitor" + n, "");
        IniSetString(text, kLastSection, "Rect" + n, "");
        IniSetString(text, kLastSection, "Theme" + n, "");
    }
    if (count > 0 || before > 0) IniSetString(text, kLastSection, "Count", std::to_string(count));
    themes_io::ReplaceFile(config, text);
}

bool SetAutoStart(bool enable) {
    return SetAutoStart(enable, SettingsPlace::Current());
}

bool SetAutoStart(bool enable, const SettingsPlace& place) {
    std::string file = AutostartFile(place);
    if (!enable) return unlink(file.c_str()) == 0 || errno == ENOENT;
    if (place.programPath.empty() || !MakeDirs(place.autostartDir)) return false;
    return themes_io::ReplaceFile(file, AutostartEntryText(place.programPath));
}

bool IsAutoStartEnabled() {
    return IsAutoStartEnabled(SettingsPlace::Current());
}

bool IsAutoStartEnabled(const SettingsPlace& place) {
    std::string text;
    if (themes_io::ReadWholeFile(AutostartFile(place), text) != themes_io::ReadResult::Ok) return false;
    return DesktopEntryEnabled(text);
}

std::string AutostartEntryText(const std::string& programPath) {
    // Desktop-entry Exec rules: inside double quotes, " ` $ and \ take a
    // backslash; a literal % is %%. The whole value is then a string value,
    // whose own escapes (\\ \n \t \r) apply on top.
    std::string quoted = "\"";
    for (char c : programPath) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        if (c == '%') quoted.push_back('%');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    quoted += ' ';
    quoted += kAutostartArgument;
    std::string exec;
    for (char c : quoted) {
        switch (c) {
            case '\\':
                exec += "\\\\";
                break;
            case '\n':
                exec += "\\n";
                break;
            case '\t':
                exec += "\\t";
                break;
            case '\r':
                exec += "\\r";
                break;
            default:
                exec.push_back(c);
                break;
        }
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Vantrel桌面\n"
           "Comment=动态桌面壁纸\n"
           "Exec=" +
           exec +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool DesktopEntryEnabled(std::string_view text) {
    bool inMainGroup = false;
    bool exec = false;
    bool hidden = false;
    size_t p = 0;
    while (p <= text.size()) {
        size_t lf = text.find('\n', p);
        std::string_view line = text.substr(p, lf == std::string_view::npos ? std::string_view::npos : lf - p);
        p = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
        line = TrimBlanks(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = TrimBlanks(line.substr(0, eq));
        std::string_view value = TrimBlanks(line.substr(eq + 1));
        if (key == "Exec") exec = !value.empty();
        if (key == "Hidden") hidden = value == "true";
    }
    return exec && !hidden;
}
