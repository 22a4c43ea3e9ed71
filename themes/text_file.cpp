/*
 * Reads whole regular files, replaces files through a temporary sibling, and answers questions
 * about paths. Both public readers lead to one routine that opens first, checks the open
 * descriptor, then reads to the end and hands bytes over only on success. ReplaceFile runs the
 * other way, and its order of write, sync, close and rename is what keeps a half-written file from
 * taking the target's name. The folder search and the user-folder helper build on the small stat
 * tests.
 */
#include "themes/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/system/paths.h"

namespace themes_io {

namespace {

// The largest size_t, so the growth check inside the read loop can never trip for it.
constexpr size_t kNoLimit = static_cast<size_t>(-1);

// Opens and reads a regular file, at most `maxBytes` (kNoLimit: all of it).
ReadResult ReadRegularFile(const std::string& path, std::string& bytes, int extraFlags, size_t maxBytes) {
    // O_NONBLOCK keeps a FIFO planted under a theme's file name from blocking
    // the caller; it is refused below as not a regular file.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extraFlags);
    if (fd < 0) {
        if (errno == ENOENT) return ReadResult::Missing;
        // O_NOFOLLOW on a symbolic link fails with ELOOP.
        if (errno == ELOOP && (extraFlags & O_NOFOLLOW)) return ReadResult::Link;
        return ReadResult::Failed;
    }
    struct stat st {};
    // Checked on the descriptor, not the path, so the file tested is the one read even if the name
    // is switched meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return ReadResult::Failed;
    }
    // A file of exactly the cap passes: with 1048576, that size is read and 1048577 is refused.
    if (maxBytes != kNoLimit && static_cast<uint64_t>(st.st_size) > maxBytes) {
        close(fd);
        return ReadResult::TooLarge;
    }
    // Collected locally, so the caller's string is untouched on failure.
    std::string out;
    out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    // The reported size is only a reservation hint; the loop ends when read returns 0.
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return ReadResult::Failed;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > maxBytes) {  // grew after the size check
            close(fd);
            return ReadResult::TooLarge;
        }
    }
    close(fd);
    bytes = std::move(out);
    return ReadResult::Ok;
}

}  // namespace

ReadResult ReadWholeFile(const std::string& path, std::string& bytes) {
    return ReadRegularFile(path, bytes, 0, kNoLimit);
}

ReadResult ReadThemeFile(const std::string& path, std::string& bytes, LinkRule links) {
    return ReadRegularFile(path, bytes, links == LinkRule::Refuse ? O_NOFOLLOW : 0, kMaxThemeFileBytes);
}

// The texts are literals, so the pointer stays valid. The TooLarge text spells out
// kMaxThemeFileBytes and has to change with it.
const char* ReadResultText(ReadResult result) {
    switch (result) {
        case ReadResult::Ok:
            return "read";
        case ReadResult::Missing:
            return "missing";
        case ReadResult::Failed:
            return "unreadable";
        case ReadResult::Link:
            return "a symbolic link";
        case ReadResult::TooLarge:
            return "larger than 1 MiB";
    }
    return "unreadable";
}

bool ReplaceFile(const std::string& path, const std::string& bytes, unsigned newMode) {
    mode_t mode;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // The umask can only be read by setting it, so it is put back at once. It is applied by
        // hand because fchmod ignores it: 0644 under 027 gives 0640.
        mode_t mask = umask(0);
        umask(mask);
        mode = static_cast<mode_t>(newMode) & ~mask;
    }
    std::string tmpl = path + ".XXXXXX";
    // mkostemp overwrites the six X characters in place, so it needs a writable, terminated
    // buffer, which then holds the real name.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    size_t done = 0;
    // A write may take fewer bytes than asked; the next one starts at `done`.
    while (ok && done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    ok = ok && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    // close comes first in the expression so that it runs even after an earlier failure.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(name.data(), path.c_str()) == 0;
    if (!ok) unlink(name.data());
    return ok;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A link whose target is gone counts as not existing.
bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

bool IsSymbolicLink(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool RealPathInside(const std::string& path, const std::string& folder) {
    const std::string realFolder = platform::CanonicalPath(folder);
    const std::string realPath = platform::CanonicalPath(path);
    if (realFolder.empty() || realPath.empty()) return false;
    if (realPath == realFolder) return true;
    // The closing slash keeps "/a/bc" from counting as inside "/a/b".
    const std::string prefix = realFolder.back() == '/' ? realFolder : realFolder + "/";
    return realPath.compare(0, prefix.size(), prefix) == 0;
}

std::string FindFolderNearProgram(const std::string& programDir, const std::string& name) {
    for (const char* up : {"/", "/../", "/../../", "/../../../", "/../../share/korvessalo/"}) {
        const std::string candidate = programDir + up + name;
        if (!IsDirectory(candidate)) continue;
        std::string canonical = platform::CanonicalPath(candidate);
        return canonical.empty() ? candidate : canonical;
    }
    // This path need not exist, so callers have to test it.
    return programDir + "/" + name;
}

bool IsPackageInstallation(const std::string& programDir) {
    return IsRegularFile(programDir + "/" + kPackageMarker);
}

std::string PackageUserFolder() {
    const std::string data = platform::DataHome();
    std::string folder = data + "/Korvessalo";
    if (!IsDirectory(folder)) {
        std::error_code ec;
        std::filesystem::create_directories(data, ec);
        ::mkdir(folder.c_str(), 0700);
    }
    return folder;
}

}  // namespace themes_io
