#pragma once
// The shared diagnostic log: every process appends lines to Korvessa.log in
// the temporary folder. One write per line on a descriptor opened for
// appending, so lines of concurrent threads and processes never mix.
//
// The temporary folder may be shared with other users: a name there that is
// not a regular file of this user (a FIFO, a link, somebody else's file) is
// never written to; the line goes to Korvessa.log in the per-user runtime
// folder instead. A log file that has reached kLogRotateBytes is moved to
// Korvessa.log.1 (replacing the older one) and a new one is begun.
#include <cstdarg>
#include <cstdint>
#include <string>

inline constexpr uint64_t kLogRotateBytes = 4u << 20;

enum class LogChannel {
    General,    // control process, no tag, message capacity 512
    Wallpaper,  // player window and web view, no tag, 1024, echoed to stderr (the first kLogRotateBytes)
    Monitors,   // "[MonitorEnum]", 1024
    Proxy,      // "[proxy]", 1024
    Player,     // "[player]", 1024
};

// Appends one line: "[hh:mm:ss.mmm pid N] [tag] message\r\n". The message is
// the printf-style expansion of `format` (UTF-8), cut to capacity - 1 UTF-16
// units on a character boundary. Never fails from the caller's point of view.
// Safe from any thread.
void WriteLog(LogChannel channel, const char* format, ...) __attribute__((format(printf, 2, 3)));
void WriteLogV(LogChannel channel, const char* format, va_list args);

// The log file's path as WriteLog builds it now.
std::string LogFilePath();
// Where lines go when that file is not safely this user's (empty when there
// is no per-user runtime folder).
std::string LogFallbackPath();
