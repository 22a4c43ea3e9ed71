#pragma once
// The user's home and named folders of the desktop (xdg-user-dirs).
// Each is read when called, so a private HOME of a test is honoured.
#include <string>

namespace platform {

// $HOME, else the home folder of the password database; empty when neither
// is known.
std::string HomeDir();
// The desktop folder as the session names it (XDG_DESKTOP_DIR in
// $XDG_CONFIG_HOME/user-dirs.dirs, the answer of `xdg-user-dir DESKTOP`),
// else $HOME/Desktop; a desktop folder that is $HOME itself counts as none,
// as it does for scripts/install.sh.
std::string DesktopDir();
// $XDG_DATA_HOME/applications: where the desktop's menu finds per-user
// entries.
std::string ApplicationsDir();

// The value of `key` in the text of a user-dirs.dirs file with "$HOME"
// expanded; empty when the key is missing or its value is neither absolute
// nor below $HOME. Pure; `home` is what "$HOME" stands for.
std::string UserDirFromText(const std::string& text, const std::string& key, const std::string& home);

}  // namespace platform
