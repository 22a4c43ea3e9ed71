/*
 * Works out the user's home, desktop and applications folders from the environment, the password
 * database and the session's user-dirs file. DesktopDir hands that file's text and the home folder
 * to UserDirFromText and falls back to a folder below home. An empty string means "not known"; no
 * folder is created or checked on disk.
 */
#include "platform/desktop/user_dirs.h"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/system/paths.h"

namespace platform {

std::string HomeDir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

std::string UserDirFromText(const std::string& text, const std::string& key, const std::string& home) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        // The "=" must follow the key at once: for XDG_DESKTOP_DIR, a line starting
        // XDG_DESKTOP_DIR_OLD= is passed over.
        if (line.compare(start, key.size(), key) != 0 || line.compare(start + key.size(), 1, "=") != 0) continue;
        std::string value = line.substr(start + key.size() + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
            value.pop_back();
        // The first line with the key decides: a badly quoted value ends the search with an empty
        // result.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') return {};
        value = value.substr(1, value.size() - 2);
        // The file's own escapes: a backslash takes the next character.
        std::string unescaped;
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            unescaped += value[i];
        }
        // With home /home/u, "$HOME/Desk" gives /home/u/Desk, while "$HOMER/x" fails here and
        // comes out empty.
        if (unescaped.rfind("$HOME", 0) == 0 && (unescaped.size() == 5 || unescaped[5] == '/'))
            return home + unescaped.substr(5);
        return !unescaped.empty() && unescaped[0] == '/' ? unescaped : std::string();
    }
    return {};
}

std::string DesktopDir() {
    std::string home = HomeDir();
    std::ifstream file(ConfigHome() + "/user-dirs.dirs");
    std::stringstream text;
    // An unreadable file leaves the text empty, which leads to the fallback below.
    text << file.rdbuf();
    std::string dir = UserDirFromText(text.str(), "XDG_DESKTOP_DIR", home);
    // A desktop folder that is the home folder itself counts as none: the
    // installer then puts its desktop entry into ~/Desktop, and this must
    // name the same place.
    if (!dir.empty() && dir != home) return dir;
    return home.empty() ? std::string() : home + "/Desktop";
}

std::string ApplicationsDir() {
    return DataHome() + "/applications";
}

}  // namespace platform
