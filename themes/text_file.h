#pragma once
// Whole-file reading and atomic replacement for the theme library's small
// text files (metadata, properties, config.ini, the autostart entry), and the
// file tests and folder search that go with them.
#include <string>

namespace themes_io {

enum class ReadResult { Ok, Missing, Failed };

// Reads the whole of a regular file. Missing: no such file (ENOENT);
// Failed: any other error, or not a regular file (a FIFO or a device is never
// opened for blocking reads).
ReadResult ReadWholeFile(const std::string& path, std::string& bytes);

// Replaces `path` with `bytes`: written to a temporary file beside it, synced
// and renamed over it, so that a reader sees the old or the new file, never a
// torn one. An existing file's permission bits are kept; a new one gets
// `newMode` (less the umask). False when any step fails (the old file then
// stays as it was).
bool ReplaceFile(const std::string& path, const std::string& bytes, unsigned newMode = 0644);

bool IsRegularFile(const std::string& path);  // follows symbolic links
bool IsDirectory(const std::string& path);    // follows symbolic links
bool Exists(const std::string& path);

// The folder `name` beside the program or in one of the three folders above
// it (a build folder lies below the source tree), the nearest first, in
// canonical form when that can be had; none of them a folder:
// programDir + "/" + name.
std::string FindFolderNearProgram(const std::string& programDir, const std::string& name);

}  // namespace themes_io
