#include "platform/paths.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string Home() {
    std::string home = Env("HOME");
    return home.empty() ? std::string("/tmp") : home;
}

}  // namespace

std::string TempDir() {
    for (const char* name : {"TEMP", "TMPDIR"}) {
        std::string v = Env(name);
        if (!v.empty()) return v;
    }
    return "/tmp";
}

std::string DataHome() {
    std::string v = Env("XDG_DATA_HOME");
    return v.empty() ? Home() + "/.local/share" : v;
}

std::string ConfigHome() {
    std::string v = Env("XDG_CONFIG_HOME");
    return v.empty() ? Home() + "/.config" : v;
}

std::optional<std::string> RuntimeDir() {
    std::string base = Env("XDG_RUNTIME_DIR");
    std::string dir = base.empty() ? "/tmp/Korvessalo-" + std::to_string(getuid()) : base + "/Korvessalo";
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat st {};
    // lstat: a symbolic link planted at the name is refused, not followed.
    if (lstat(dir.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) return std::nullopt;
    if ((st.st_mode & 0077) != 0 && chmod(dir.c_str(), 0700) != 0) return std::nullopt;
    return dir;
}

std::string ExecutablePath() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string ExecutableDir() {
    std::string path = ExecutablePath();
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string CanonicalPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return {};
    std::string out(resolved);
    free(resolved);
    return out;
}

namespace {

// Opens the file at `path` for one append and checks it: a regular file of
// this user with a single name. -1 when it is not acceptable.
int OpenPrivateForAppend(const std::string& path, struct stat& st) {
    int fd;
    do {
        fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) {
        close(fd);
        return -1;
    }
    return fd;
}

// Moves the full file open at `fd` (found at `path`) aside to path.1. Holding
// the file's lock, it renames only while `path` still names this very file,
// so a second process that found the same file full does not rotate the
// fresh one another process has just started.
void RotateFull(int fd, const std::string& path, const struct stat& opened) {
    int rc;
    do {
        rc = flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return;
    struct stat now {};
    if (lstat(path.c_str(), &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino) {
        // The old copy's place may be taken by something that cannot be
        // replaced (a folder, another user's file): then the file starts
        // over in place, so that it still never outgrows its cap.
        if (rename(path.c_str(), (path + ".1").c_str()) != 0) (void)ftruncate(fd, 0);
    }
    flock(fd, LOCK_UN);
}

}  // namespace

bool AppendToPrivateFile(const std::string& path, std::string_view bytes, uint64_t rotateAtBytes) {
    struct stat st {};
    int fd = OpenPrivateForAppend(path, st);
    if (fd < 0) return false;
    if (static_cast<uint64_t>(st.st_size) >= rotateAtBytes) {
        RotateFull(fd, path, st);
        close(fd);
        fd = OpenPrivateForAppend(path, st);
        if (fd < 0) return false;
    }
    // One write call: with O_APPEND the kernel places it whole at the end.
    ssize_t n;
    do {
        n = write(fd, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    close(fd);
    return n >= 0;
}

}  // namespace platform
