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
// /tmp/Korvessalo-UID. Created with mode 0700 when missing, and only taken
// when it is a real folder (no link) of this user. Under $XDG_RUNTIME_DIR
// (private to the user) a folder that is not: empty. In the shared /tmp,
// where another user can take the name first, the next names
// /tmp/Korvessalo-UID-1 ... -15 are tried in order, so that every process of
// the user finds the same one; when all are taken, a fresh folder of random
// name, which the players started afterwards inherit through the
// environment. Thread-safe.
std::optional<std::string> RuntimeDir();
// What the log should say about the runtime folder: empty while the usual
// one is in use, else which name was refused, why, and what is used instead.
std::string RuntimeDirNote();
// The first of `parent`/`name`, `parent`/`name`-1 ... -15 that can be made
// or is already a private folder (mode 0700 set) of this user; then a fresh
// `parent`/`name`-XXXXXX (*fresh set). `note` (may be null) gets what was
// refused and why when the first name was not used.
inline constexpr int kPrivateFolderSuffixes = 16;
std::optional<std::string> PrivateFolderIn(const std::string& parent, const std::string& name, std::string* note,
                                           bool* fresh = nullptr);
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
