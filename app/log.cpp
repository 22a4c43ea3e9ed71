#include "app/log.h"

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/system/paths.h"
#include "platform/util/utf.h"

namespace {

struct ChannelInfo {
    const char* tag;         // with its trailing blank, or empty
    size_t messageCapacity;  // characters, terminator included
    bool echo;               // also to standard error
};

ChannelInfo Info(LogChannel channel) {
    switch (channel) {
        case LogChannel::General:
            return {"", 512, false};
        case LogChannel::Wallpaper:
            return {"", 1024, true};
        case LogChannel::Monitors:
            return {"[MonitorEnum] ", 1024, false};
        case LogChannel::Proxy:
            return {"[proxy] ", 1024, false};
        case LogChannel::Player:
            return {"[player] ", 1024, false};
    }
    return {"", 512, false};
}

// Bytes of wallpaper lines this process has echoed to standard error.
std::atomic<uint64_t> g_echoed{0};

void WriteAll(int fd, const std::string& bytes) {
    ssize_t n;
    do {
        n = write(fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
}

}  // namespace

std::string LogFilePath() {
    return platform::TempDir() + "/Korvessa.log";
}

// The per-user runtime folder: nobody else can plant anything there.
std::string LogFallbackPath() {
    auto dir = platform::RuntimeDir();
    return dir ? *dir + "/Korvessa.log" : std::string();
}

void WriteLogV(LogChannel channel, const char* format, va_list args) {
    const ChannelInfo info = Info(channel);
    std::string message;
    try {
        // Only as much as the cut below can keep is formatted: a UTF-16
        // unit takes at most three bytes, so four bytes per unit always
        // reach past the cut, and an argument of any size costs no memory.
        message.resize(info.messageCapacity * 4 + 1);
        const int needed = std::vsnprintf(message.data(), message.size(), format, args);
        if (needed < 0) return;
        message.resize(std::min(static_cast<size_t>(needed), message.size() - 1));
        // Messages carry outside text (folder names, page messages): a line
        // break inside one must not start what looks like a line of its own.
        for (size_t i = 0; i < message.size(); ++i) {
            if (message[i] == '\r' || message[i] == '\n') {
                message.replace(i, 1, message[i] == '\r' ? "\\r" : "\\n");
                ++i;
            }
        }
        // The cut counts UTF-16 units and never splits a character.
        message.resize(platform::TruncateUtf16(message, info.messageCapacity - 1).size());

        struct timeval tv {};
        gettimeofday(&tv, nullptr);
        struct tm local {};
        localtime_r(&tv.tv_sec, &local);
        char prefix[64];
        std::snprintf(prefix, sizeof prefix, "[%02d:%02d:%02d.%03d pid %lu] ", local.tm_hour, local.tm_min,
                      local.tm_sec, static_cast<int>(tv.tv_usec / 1000), static_cast<unsigned long>(getpid()));
        std::string line;
        line.reserve(message.size() + 64);
        line += prefix;
        line += info.tag;
        line += message;
        line += "\r\n";

        if (!platform::AppendToPrivateFile(LogFilePath(), line, kLogRotateBytes)) {
            const std::string fallback = LogFallbackPath();
            if (!fallback.empty()) platform::AppendToPrivateFile(fallback, line, kLogRotateBytes);
        }
        if (info.echo) {
            // Standard error is often a file nobody rotates (a session's
            // error log): the echo stops once it has taken the log file's
            // own cap, with one line that says so; the log keeps every line.
            std::string echo = message + "\n";
            const uint64_t before = g_echoed.fetch_add(echo.size());
            if (before + echo.size() <= kLogRotateBytes)
                WriteAll(STDERR_FILENO, echo);
            else if (before <= kLogRotateBytes)
                WriteAll(STDERR_FILENO, "wallpaper lines past " + std::to_string(kLogRotateBytes) +
                                            " bytes are not echoed here; the log file has them all\n");
        }
    } catch (...) {
        // Out of memory: the line is lost, the caller never sees a failure.
    }
}

void WriteLog(LogChannel channel, const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteLogV(channel, format, args);
    va_end(args);
}
