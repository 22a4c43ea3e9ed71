#pragma once
// Process-wide places on the Linux desktop.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
// Appends `bytes` with one write to the file at `path`, for a file that may
// sit in a folder other users can write to. The file is opened without
// blocking (a FIFO planted there cannot stall the caller) and without
// following a symbolic link, and used only when it is a regular file of this
// user with no second name (a hard link); one made new gets mode 0600. When
// the file already holds `rotateAtBytes` or more, it is first renamed to
// `path` + ".1" (replacing an older one) and a new file is started; several
// processes that find it full at once rotate it once. False when the file is
// not acceptable or cannot be opened (nothing was written).
bool AppendToPrivateFile(const std::string& path, std::string_view bytes, uint64_t rotateAtBytes);

}  // namespace platform
