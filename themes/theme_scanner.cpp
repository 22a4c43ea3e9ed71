#include "themes/theme_scanner.h"

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "app/log.h"
#include "platform/system/paths.h"
#include "platform/util/utf.h"
#include "themes/ini_file.h"
#include "themes/text_file.h"

namespace {

bool IsWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Where the first byte at or above 0x80 is (the size when all is ASCII),
// eight bytes at a time.
size_t FirstNonAscii(std::string_view s) {
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (word & 0x8080808080808080ull) break;
    }
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80) return i;
    return s.size();
}

// The string value of the first occurrence of the quoted key, by the
// metadata file's escape rules. False when the key is missing, is not
// followed by a colon, has no string value, or the string is unterminated.
bool FindInfoString(std::string_view t, const char* key, std::string& value) {
    std::string needle = std::string("\"") + key + "\"";
    size_t p = t.find(needle);
    if (p == std::string_view::npos) return false;
    p += needle.size();
    while (p < t.size() && IsWhite(t[p])) ++p;
    if (p >= t.size() || t[p] != ':') return false;
    ++p;
    while (p < t.size() && IsWhite(t[p])) ++p;
    if (p >= t.size() || t[p] != '"') return false;
    ++p;
    std::string out;
    while (p < t.size()) {
        char c = t[p];
        if (c == '"') {
            value = std::move(out);
            return true;
        }
        if (c == '\\') {
            if (p + 1 >= t.size()) {
                out.push_back('\\');
                ++p;
                continue;
            }
            char e = t[p + 1];
            switch (e) {
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                default:
                    out.push_back(e);
                    break;  // \" \\ \/ and any other: the character itself
            }
            p += 2;
            continue;
        }
        out.push_back(c);
        ++p;
    }
    return false;  // the text ended inside the string: the value is dropped
}

}  // namespace

std::string GetWallpapersDir() {
    const std::string programDir = platform::ExecutableDir();
    if (themes_io::IsPackageInstallation(programDir))
        return GetPackageWallpapersDir(programDir, themes_io::PackageUserFolder());
    return GetWallpapersDir(programDir);
}

std::string GetPackageWallpapersDir(const std::string& programDir, const std::string& userFolder) {
    namespace fs = std::filesystem;
    // The user's own setting first, read from the user's config.ini.
    const std::string config = userFolder + "/config.ini";
    if (themes_io::Exists(config)) {
        std::string path = ReadIniString(config, "Wallpapers", "Path", "");
        if (!path.empty() && path[0] != '/') path = platform::CanonicalPath(userFolder + "/" + path);
        if (!path.empty() && themes_io::IsDirectory(path)) return path;
    }
    std::string mine = userFolder + "/wallpapers";
    std::error_code ec;
    fs::create_directories(mine, ec);
    const std::string bundled = themes_io::FindFolderNearProgram(programDir, "wallpapers");
    if (!themes_io::IsDirectory(bundled) || platform::CanonicalPath(bundled) == platform::CanonicalPath(mine))
        return mine;
    const std::string recordPath = userFolder + "/bundled-themes";
    std::string record;
    if (themes_io::ReadWholeFile(recordPath, record) == themes_io::ReadResult::Failed) return mine;
    std::vector<std::string> known;
    for (size_t start = 0; start < record.size();) {
        size_t end = record.find('\n', start);
        if (end == std::string::npos) end = record.size();
        if (end > start) known.push_back(record.substr(start, end - start));
        start = end + 1;
    }
    bool changed = false;
    for (const fs::directory_entry& e : fs::directory_iterator(bundled, ec)) {
        const std::string name = e.path().filename().string();
        if (!e.is_directory() || e.is_symlink() || name.empty() || name[0] == '.') continue;
        if (std::find(known.begin(), known.end(), name) != known.end()) continue;
        if (!themes_io::Exists(mine + "/" + name)) {
            // Copied to a temporary name first, so a copy cut short never
            // looks like a theme.
            const std::string part = mine + "/." + name + ".part";
            fs::remove_all(part, ec);
            fs::copy(e.path(), part, fs::copy_options::recursive | fs::copy_options::skip_symlinks, ec);
            if (ec || ::rename(part.c_str(), (mine + "/" + name).c_str()) != 0) {
                WriteLog(LogChannel::General, "Bundled theme '%s' could not be copied to %s", name.c_str(),
                         mine.c_str());
                fs::remove_all(part, ec);
                continue;
            }
        }
        known.push_back(name);
        changed = true;
    }
    if (changed) {
        std::string text;
        for (const std::string& n : known) text += n + "\n";
        themes_io::ReplaceFile(recordPath, text, 0600);
    }
    return mine;
}

std::string GetWallpapersDir(const std::string& programDir) {
    std::string config = programDir + "/config.ini";
    if (themes_io::Exists(config)) {
        std::string path = ReadIniString(config, "Wallpapers", "Path", "");
        if (!path.empty()) {
            if (path[0] != '/') {
                std::string canonical = platform::CanonicalPath(programDir + "/" + path);
                if (!canonical.empty() && themes_io::IsDirectory(canonical)) return canonical;
            } else if (themes_io::IsDirectory(path)) {
                return path;  // an absolute setting is used exactly as written
            }
        }
    }
    return themes_io::FindFolderNearProgram(programDir, "wallpapers");
}

bool DecodeUtf8Text(std::string_view text, std::string& out) {
    if (text.size() > 2 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    if (text.empty()) return false;
    // The ASCII head needs no check: validation starts at the first byte that
    // can start a multi-byte sequence.
    size_t ascii = FirstNonAscii(text);
    if (ascii == text.size() || platform::IsValidUtf8(text.substr(ascii))) {
        out.assign(text);
    } else {
        out.assign(text.substr(0, ascii));
        out += platform::RepairUtf8(text.substr(ascii));
    }
    return true;
}

bool ReadUtf8TextFile(const std::string& path, std::string& out, themes_io::LinkRule links) {
    std::string bytes;
    if (themes_io::ReadThemeFile(path, bytes, links) != themes_io::ReadResult::Ok) return false;
    return DecodeUtf8Text(bytes, out);
}

void ParseThemeInfo(std::string_view text, ThemeInfo& info, std::string& fileName, std::string& thumbnail,
                    std::string& preview) {
    size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    FindInfoString(text, "Title", info.title);
    FindInfoString(text, "Desc", info.desc);
    FindInfoString(text, "Author", info.author);
    FindInfoString(text, "Contact", info.contact);
    FindInfoString(text, "FileName", fileName);
    FindInfoString(text, "Thumbnail", thumbnail);
    FindInfoString(text, "Preview", preview);
    FindInfoString(text, "Arguments", info.arguments);
}

bool ReadThemeInfo(const std::string& path, ThemeInfo& info, std::string& fileName, std::string& thumbnail,
                   std::string& preview) {
    std::string text;
    if (!ReadUtf8TextFile(path, text)) return false;
    ParseThemeInfo(text, info, fileName, thumbnail, preview);
    return true;
}

namespace {

// Fills `info` for the theme folder `info.folderPath`. Null when the theme
// is to be listed; otherwise why it is left out, with `detail` for the log.
const char* ReadThemeFolder(ThemeInfo& info, std::string& detail) {
    const std::string metadata = info.folderPath + "/LivelyInfo.json";
    std::string bytes, text;
    themes_io::ReadResult read = themes_io::ReadThemeFile(metadata, bytes, themes_io::LinkRule::Follow);
    if (read != themes_io::ReadResult::Ok) {
        detail = themes_io::ReadResultText(read);
        return "LivelyInfo.json";
    }
    if (!DecodeUtf8Text(bytes, text)) {
        detail = "empty";
        return "LivelyInfo.json";
    }
    std::string fileName, thumbnail, preview;
    ParseThemeInfo(text, info, fileName, thumbnail, preview);
    if (info.title.empty()) info.title = info.folderName;
    if (!fileName.empty()) info.entryPath = info.folderPath + "/" + fileName;
    if (!thumbnail.empty()) info.thumbnailPath = info.folderPath + "/" + thumbnail;
    if (!preview.empty()) info.previewPath = info.folderPath + "/" + preview;
    if ((info.thumbnailPath.empty() || !themes_io::Exists(info.thumbnailPath)) && !info.previewPath.empty() &&
        themes_io::Exists(info.previewPath)) {
        info.thumbnailPath = info.previewPath;
    }
    if (info.entryPath.empty()) {
        detail = "no \"FileName\"";
        return "no entry page";
    }
    detail = fileName;
    if (!themes_io::IsRegularFile(info.entryPath)) return "entry page missing";
    // The player maps the entry's folder (what lies before the path's last
    // "/" or "\") to the page's host: an entry that leads out of the theme
    // (by "..", an absolute-looking path or a link) would hand the page a
    // folder outside it. A plain file name that is no link lies inside by
    // itself; anything else is resolved, the file and that folder both.
    const bool plainName = fileName.find_first_of("/\\") == std::string::npos && fileName != "." && fileName != "..";
    if (plainName && !themes_io::IsSymbolicLink(info.entryPath)) return nullptr;
    const std::string servedFolder = info.entryPath.substr(0, info.entryPath.find_last_of("/\\"));
    if (!themes_io::RealPathInside(info.entryPath, info.folderPath) ||
        !themes_io::RealPathInside(servedFolder, info.folderPath))
        return "entry page outside the theme folder";
    return nullptr;
}

}  // namespace

const char* ThemeFolderProblem(const std::string& folderPath, std::string& detail) {
    detail.clear();
    if (!themes_io::IsDirectory(folderPath)) return "not a folder";
    if (!themes_io::Exists(folderPath + "/LivelyInfo.json")) return "no LivelyInfo.json";
    ThemeInfo info;
    info.folderPath = folderPath;
    const size_t slash = folderPath.rfind('/');
    info.folderName = slash == std::string::npos ? folderPath : folderPath.substr(slash + 1);
    return ReadThemeFolder(info, detail);
}

std::vector<ThemeInfo> ScanThemes(const std::string& wallpapersDir) {
    std::vector<ThemeInfo> list;
    if (!themes_io::IsDirectory(wallpapersDir)) return list;
    DIR* dir = opendir(wallpapersDir.c_str());
    if (!dir) return list;
    // A read error simply ends the enumeration.
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        ThemeInfo info;
        info.folderName = name;
        info.folderPath = wallpapersDir + "/" + name;
        bool isDir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) isDir = themes_io::IsDirectory(info.folderPath);
        if (!isDir) continue;
        // A folder without a metadata file is no theme (the design vault,
        // for one) and is passed over without a word.
        if (!themes_io::Exists(info.folderPath + "/LivelyInfo.json")) continue;
        std::string detail;
        if (const char* reason = ReadThemeFolder(info, detail)) {
            WriteLog(LogChannel::General, "ScanThemes: left out %s: %s (%s)", info.folderPath.c_str(), reason,
                     detail.c_str());
            continue;
        }
        list.push_back(std::move(info));
    }
    closedir(dir);
    // readdir's order means nothing on Linux file systems: the list is in
    // folder-name order (case folded, then by bytes), like a listing of the
    // folder, so the gallery's order stays the same from start to start.
    std::sort(list.begin(), list.end(), [](const ThemeInfo& a, const ThemeInfo& b) {
        return platform::NameOrderLess(a.folderName, b.folderName);
    });
    return list;
}
