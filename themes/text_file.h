#pragma once
// Whole-file reading and atomic replacement for the theme library's small
// text files (metadata, properties, config.ini, the autostart entry), and the
// file tests and folder search that go with them.
#include <cstddef>
#include <string>

namespace themes_io {

// Link and TooLarge come only from ReadThemeFile.
enum class ReadResult { Ok, Missing, Failed, Link, TooLarge };

// Reads the whole of a regular file. Missing: no such file (ENOENT);
// Failed: any other error, or not a regular file (a FIFO or a device is never
// opened for blocking reads).
ReadResult ReadWholeFile(const std::string& path, std::string& bytes);

// The most a theme's own text file (LivelyInfo.json, LivelyProperties.json)
// may hold; a larger one counts as unreadable and is never read.
inline constexpr size_t kMaxThemeFileBytes = 1u << 20;

// Whether a theme file may be a symbolic link. A properties file may not: it
// is read, rewritten and handed to the page, so a link would carry an outside
// file's bytes into the theme.
enum class LinkRule { Follow, Refuse };

// Reads a theme file of at most kMaxThemeFileBytes: opened without blocking
// (and, with LinkRule::Refuse, with O_NOFOLLOW, so the file read is the
// directory entry itself, never what a link names), then checked with fstat
// on the open descriptor to be a regular file within the cap; a file that
// grows past the cap while being read is refused too. Link: a symbolic link
// refused; TooLarge: over the cap; Missing and Failed as ReadWholeFile.
ReadResult ReadThemeFile(const std::string& path, std::string& bytes, LinkRule links);

// A short English reason for a failed read, for log lines.
const char* ReadResultText(ReadResult result);

// Replaces `path` with `bytes`: written to a temporary file beside it, synced
// and renamed over it, so that a reader sees the old or the new file, never a
// torn one. An existing file's permission bits are kept; a new one gets
// `newMode` (less the umask). False when any step fails (the old file then
// stays as it was).
bool ReplaceFile(const std::string& path, const std::string& bytes, unsigned newMode = 0644);

bool IsRegularFile(const std::string& path);  // follows symbolic links
bool IsDirectory(const std::string& path);    // follows symbolic links
bool Exists(const std::string& path);
bool IsSymbolicLink(const std::string& path);  // the entry itself, not followed
// True when `path` exists and its real path (every symbolic link resolved)
// lies inside the real path of the existing folder `folder`, or is it.
bool RealPathInside(const std::string& path, const std::string& folder);

// The folder `name` beside the program or in one of the three folders above
// it (a build folder lies below the source tree), the nearest first, else in
// the shared-data folder of a system installation
// (programDir/../../share/korvessalo/name, for a program in
// /usr/lib/korvessalo), in canonical form when that can be had; none of them
// a folder: programDir + "/" + name.
std::string FindFolderNearProgram(const std::string& programDir, const std::string& name);

// A system package installs this file beside the program. Such a program
// folder belongs to the system and is not the user's to write: settings and
// themes then live in the user's data folder (PackageUserFolder).
inline constexpr const char* kPackageMarker = "package-install";
bool IsPackageInstallation(const std::string& programDir);
// $XDG_DATA_HOME/Korvessalo (else ~/.local/share/Korvessalo), made with mode
// 0700 when missing.
std::string PackageUserFolder();

}  // namespace themes_io
