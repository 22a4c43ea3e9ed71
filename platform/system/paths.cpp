#include "platform/system/paths.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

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

namespace {

// Makes `dir` with mode 0700, or accepts it when it is there already as a
// real folder (not a link) of this user; its mode is then set to 0700. Why
// it was refused goes to `why`.
bool MakeOrAcceptPrivateFolder(const std::string& dir, std::string& why) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        why = std::string("cannot be made (") + std::strerror(errno) + ")";
        return false;
    }
    struct stat st {};
    // lstat: a symbolic link planted at the name is refused, not followed.
    if (lstat(dir.c_str(), &st) != 0) {
        why = std::string("cannot be read (") + std::strerror(errno) + ")";
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        why = "is a symbolic link";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = "is not a folder";
        return false;
    }
    if (st.st_uid != getuid()) {
        why = "belongs to user " + std::to_string(st.st_uid);
        return false;
    }
    if ((st.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) != 0) {
        why = std::string("cannot be made private (") + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

// The runtime folder chosen when the shared fallback was not usable, for
// this process and the players it starts, and what the log should say.
std::mutex g_runtimeMutex;
std::string g_runtimeNote;

constexpr const char* kInheritedRuntimeVar = "KORVESSALO_RUNTIME_DIR";

}  // namespace

std::optional<std::string> PrivateFolderIn(const std::string& parent, const std::string& name, std::string* note,
                                           bool* fresh) {
    if (fresh) *fresh = false;
    std::string firstWhy;
    for (int i = 0; i < kPrivateFolderSuffixes; ++i) {
        const std::string dir = parent + "/" + name + (i == 0 ? "" : "-" + std::to_string(i));
        std::string why;
        if (MakeOrAcceptPrivateFolder(dir, why)) {
            if (i > 0 && note) *note = parent + "/" + name + " " + firstWhy + ": using " + dir;
            return dir;
        }
        if (i == 0) firstWhy = why;
    }
    // Every name of the sequence is taken: a fresh folder of random name.
    std::string dir = parent + "/" + name + "-XXXXXX";
    if (!mkdtemp(dir.data())) return std::nullopt;
    if (fresh) *fresh = true;
    if (note)
        *note = parent + "/" + name + " " + firstWhy + ", and so are the next " +
                std::to_string(kPrivateFolderSuffixes - 1) + " names: using the fresh folder " + dir;
    return dir;
}

std::optional<std::string> RuntimeDir() {
    std::string base = Env("XDG_RUNTIME_DIR");
    if (!base.empty()) {
        std::string why;
        const std::string dir = base + "/Korvessalo";
        if (!MakeOrAcceptPrivateFolder(dir, why)) return std::nullopt;
        return dir;
    }
    std::lock_guard<std::mutex> lock(g_runtimeMutex);
    // A folder of a random name that this process (or the control process
    // that started it) chose is kept, and handed to the players through the
    // environment.
    const std::string inherited = Env(kInheritedRuntimeVar);
    std::string why;
    if (!inherited.empty() && MakeOrAcceptPrivateFolder(inherited, why)) return inherited;
    // /tmp is shared: another user may hold the usual name. The next names
    // of a fixed sequence are tried then, so that every process of this user
    // (a second start, the players) arrives at the same folder.
    std::string note;
    bool fresh = false;
    auto dir = PrivateFolderIn("/tmp", "Korvessalo-" + std::to_string(getuid()), &note, &fresh);
    if (dir && !note.empty()) g_runtimeNote = note;
    if (dir && fresh) setenv(kInheritedRuntimeVar, dir->c_str(), 1);
    return dir;
}

std::string RuntimeDirNote() {
    std::lock_guard<std::mutex> lock(g_runtimeMutex);
    return g_runtimeNote;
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
