#pragma once
// Process-wide places on the Linux desktop.
#include <optional>
#include <string>

namespace platform {

// $TEMP, else $TMPDIR, else /tmp. Never empty.
std::string TempDir();
// $XDG_DATA_HOME, else $HOME/.local/share.
std::string DataHome();
// $XDG_CONFIG_HOME, else $HOME/.config.
std::string ConfigHome();
// The per-user runtime folder: $XDG_RUNTIME_DIR/Korvessalo, else
// /tmp/Korvessalo-UID. Created with mode 0700 when missing. Empty when it
// cannot be created, is not a real folder, or belongs to another user.
std::optional<std::string> RuntimeDir();
// The running program's full path (/proc/self/exe) and its folder.
std::string ExecutablePath();
std::string ExecutableDir();
// Canonical form of an existing path (symbolic links resolved), else empty.
std::string CanonicalPath(const std::string& path);
// Opens `path` for appending without following a symbolic link in its last
// step; a file made new gets mode 0600. Returns the descriptor or -1.
int OpenAppendNoFollow(const std::string& path);

}  // namespace platform
