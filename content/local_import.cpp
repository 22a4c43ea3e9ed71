/*
 * Decides what kind of content a local file holds and derives a theme folder name from an
 * archive's name. The kind needs two witnesses, the extension and the file's first bytes; a
 * mismatch gives None.
 */
#include "content/local_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "content/archive.h"

namespace {

std::string LowerExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "/a.b/file" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// The first bytes of a regular file (at most 16); empty when it cannot be read.
std::string Head(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a named pipe; the check for a regular file then
    // runs on the opened descriptor, so it judges the same file that is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat st {};
    std::string head(16, '\0');
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        do {
            n = ::read(fd, head.data(), head.size());
        } while (n < 0 && errno == EINTR);
    }
    ::close(fd);
    head.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return head;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    // A text shorter than the prefix simply compares unequal, so short files need no length check.
    return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

LocalFileKind ClassifyLocalFile(const std::string& path) {
    const std::string ext = LowerExtension(path);
    const std::string head = Head(path);
    if (head.empty()) return LocalFileKind::None;
    const std::string_view h(head);
    // The second signature is that of an archive without entries.
    if (ext == ".zip")
        return StartsWith(h, "PK\x03\x04") || StartsWith(h, std::string_view("PK\x05\x06", 4)) ? LocalFileKind::Archive
                                                                                               : LocalFileKind::None;
    if (ext == ".jpg" || ext == ".jpeg")
        return StartsWith(h, "\xFF\xD8\xFF") ? LocalFileKind::Picture : LocalFileKind::None;
    if (ext == ".png") return StartsWith(h, "\x89PNG\r\n\x1A\n") ? LocalFileKind::Picture : LocalFileKind::None;
    // Bytes 4 to 7 hold the RIFF size, so the format name is compared at offset 8.
    if (ext == ".webp")
        return StartsWith(h, "RIFF") && h.size() >= 12 && h.substr(8, 4) == "WEBP" ? LocalFileKind::Picture
                                                                                   : LocalFileKind::None;
    // The first four bytes are the box size, which varies; the type follows at offset 4.
    if (ext == ".mp4") return h.size() >= 8 && h.substr(4, 4) == "ftyp" ? LocalFileKind::Video : LocalFileKind::None;
    if (ext == ".webm") return StartsWith(h, "\x1A\x45\xDF\xA3") ? LocalFileKind::Video : LocalFileKind::None;
    return LocalFileKind::None;
}

std::string ImportFolderName(const std::string& archivePath) {
    const size_t slash = archivePath.rfind('/');
    std::string name = slash == std::string::npos ? archivePath : archivePath.substr(slash + 1);
    // A name that is only ".zip" keeps its four characters, since cutting them would leave
    // nothing.
    if (name.size() > 4) {
        std::string ext = name.substr(name.size() - 4);
        for (char& c : ext)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (ext == ".zip") name.resize(name.size() - 4);
    }
    // Empty tells the caller that the name is refused as a folder name.
    return IsPlainThemeCode(name) ? name : std::string();
}
