#include "content/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "app/log.h"
#include "platform/system/process.h"
#include "themes/theme_scanner.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// How often the private folder is measured while bsdtar runs.
constexpr auto kWatchInterval = 100ms;

struct TreeFacts {
    uint64_t entries = 0;
    uint64_t bytes = 0;
    bool unsafe = false;
};

// Splits a link target or a relative path into its parts, in order.
std::vector<std::string> PathParts(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// True when the link at `linkDir` (a folder relative to `root`) with the
// target `target` resolves to a place inside `root`. The target is walked
// part by part against the tree as it lies on disk: a part that is itself a
// link is replaced by that link's target, so a chain of links that each look
// harmless (s -> ., u -> s/.., w -> u/..) is followed to where it really
// leads. An absolute target, a ".." above the root or a chain of more than
// 40 links counts as outside. Parts that do not exist are taken as plain
// names (the link then points at nothing the archive holds).
bool LinkStaysInside(const fs::path& root, const fs::path& linkDir, const std::string& target) {
    if (target.empty() || target[0] == '/') return false;
    std::vector<std::string> current;
    for (const auto& part : linkDir) {
        const std::string p = part.string();
        if (!p.empty() && p != ".") current.push_back(p);
    }
    std::vector<std::string> pending = PathParts(target);
    std::reverse(pending.begin(), pending.end());  // a stack: the next part is at the back
    int hops = 0;
    while (!pending.empty()) {
        const std::string part = std::move(pending.back());
        pending.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            if (current.empty()) return false;
            current.pop_back();
            continue;
        }
        current.push_back(part);
        fs::path here = root;
        for (const std::string& c : current) here /= c;
        struct stat st {};
        if (::lstat(here.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
        if (++hops > 40) return false;
        std::string next(static_cast<size_t>(st.st_size) + 1, '\0');
        const ssize_t n = ::readlink(here.c_str(), next.data(), next.size());
        if (n < 0 || static_cast<size_t>(n) >= next.size()) return false;
        next.resize(static_cast<size_t>(n));
        if (next.empty() || next[0] == '/') return false;
        current.pop_back();
        std::vector<std::string> more = PathParts(next);
        pending.insert(pending.end(), more.rbegin(), more.rend());
    }
    return true;
}

// Measures the tree below `root` without following links. With `check`, also
// tells whether it holds anything but folders, regular files and links that
// stay inside, or a file that shares its data with a file outside.
TreeFacts MeasureTree(const fs::path& root, bool check) {
    TreeFacts facts;
    std::error_code ec;
    std::map<std::pair<dev_t, ino_t>, nlink_t> seen;   // inode -> names found inside
    std::map<std::pair<dev_t, ino_t>, nlink_t> links;  // inode -> its link count
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        ++facts.entries;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;  // gone meanwhile
        if (S_ISREG(st.st_mode)) {
            facts.bytes += static_cast<uint64_t>(st.st_size);
            if (check && st.st_nlink > 1) {
                ++seen[{st.st_dev, st.st_ino}];
                links[{st.st_dev, st.st_ino}] = st.st_nlink;
            }
        } else if (S_ISLNK(st.st_mode)) {
            if (!check) continue;
            std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
            const ssize_t n = ::readlink(it->path().c_str(), target.data(), target.size());
            if (n < 0) {
                facts.unsafe = true;
                continue;
            }
            target.resize(static_cast<size_t>(n));
            if (!LinkStaysInside(root, it->path().lexically_relative(root).parent_path(), target)) facts.unsafe = true;
        } else if (!S_ISDIR(st.st_mode)) {
            if (check) facts.unsafe = true;  // device node, FIFO, socket
        }
    }
    for (const auto& [inode, count] : seen)
        if (count != links[inode]) facts.unsafe = true;
    return facts;
}

// Moves everything below `from` into `to` (both existing folders): folders
// are merged, files and links replace what has their name.
bool MergeInto(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path dest = to / it->path().filename();
        struct stat src {};
        if (::lstat(it->path().c_str(), &src) != 0) return false;
        struct stat dst {};
        const bool destExists = ::lstat(dest.c_str(), &dst) == 0;
        if (S_ISDIR(src.st_mode)) {
            if (destExists && !S_ISDIR(dst.st_mode)) {
                if (::unlink(dest.c_str()) != 0) return false;
            }
            if (destExists && S_ISDIR(dst.st_mode)) {
                if (!MergeInto(it->path(), dest)) return false;
                continue;
            }
            if (::rename(it->path().c_str(), dest.c_str()) != 0) return false;
        } else {
            if (destExists && S_ISDIR(dst.st_mode)) {
                fs::remove_all(dest, ec);
                if (ec) return false;
            }
            if (::rename(it->path().c_str(), dest.c_str()) != 0) return false;
        }
    }
    return !ec;
}

// The folder whose contents become the theme: what the archive holds at its
// top, or, when that is one single folder and nothing else (what archivers
// make of a folder), that folder's contents.
fs::path ThemeRoot(const fs::path& staging) {
    std::error_code ec;
    fs::path only;
    int count = 0;
    for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
        if (++count > 1) return staging;
        only = it->path();
    }
    struct stat st {};
    if (count == 1 && ::lstat(only.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return only;
    return staging;
}

uint64_t SizeLimit(const std::string& archivePath, const ArchiveLimits& limits) {
    struct stat st {};
    const uint64_t size = ::stat(archivePath.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    uint64_t byRatio = size * limits.maxRatio;
    if (byRatio < limits.ratioFloor) byRatio = limits.ratioFloor;
    return byRatio < limits.maxBytes ? byRatio : limits.maxBytes;
}

}  // namespace

bool IsPlainThemeCode(std::string_view code) {
    // A leading dot would also reach the hidden folders of the library (the
    // design vault ".designs"), and "." and ".." start with one too.
    if (code.empty() || code[0] == '.') return false;
    for (unsigned char c : code)
        if (c < 0x20 || c == 0x7F) return false;
    return code.find_first_of("\\/:*?\"<>|") == std::string_view::npos;
}

std::string InstallResultText(InstallResult result) {
    switch (result) {
        case InstallResult::Ok:
            return {};
        case InstallResult::ToolMissing:
            return "解压失败:找不到 bsdtar,请安装 libarchive-tools 软件包";
        case InstallResult::ToolFailed:
            return "解压失败:主题包已损坏、不是 ZIP 文件,或含有不安全的路径";
        case InstallResult::Unsafe:
            return "解压失败:主题包含有指向主题目录以外的链接、设备文件或管道,已拒绝安装";
        case InstallResult::TooManyEntries:
            return "解压失败:主题包的文件数达到 10000 个,已拒绝安装";
        case InstallResult::TooLarge:
            return "解压失败:主题包解压后过大,已拒绝安装";
        case InstallResult::MoveFailed:
            return "解压失败:无法把文件放入主题目录";
    }
    return {};
}

std::string NoThemeText(const std::string& reason) {
    if (reason == "no LivelyInfo.json") return "主题包里没有 LivelyInfo.json,不是可用的主题";
    if (reason == "LivelyInfo.json") return "主题包里的 LivelyInfo.json 无法读取";
    if (reason == "no entry page" || reason == "entry page missing")
        return "主题包里缺少 LivelyInfo.json 中 FileName 指定的入口页面";
    if (reason == "entry page outside the theme folder") return "入口页面不在主题目录里";
    return "主题目录不可用";
}

InstallResult InstallThemeArchive(const std::string& archivePath, const std::string& targetDir,
                                  const ArchiveLimits& limits) {
    // A private folder inside the theme folder: nobody else can plant
    // anything in it, and nothing of the archive lands outside the theme
    // folder even for a moment.
    std::string staging = targetDir + "/.screen-install-XXXXXX";
    if (!::mkdtemp(staging.data())) return InstallResult::MoveFailed;
    std::error_code ec;
    auto cleanUp = [&] { fs::remove_all(staging, ec); };

    const std::string bsdtar = platform::FindProgramInPath("bsdtar");
    if (bsdtar.empty()) {
        WriteLog(LogChannel::General, "  bsdtar not found in PATH (package libarchive-tools)");
        cleanUp();
        return InstallResult::ToolMissing;
    }
    // bsdtar's defaults already refuse ".." steps, strip a leading "/" and
    // never write through a link it made; owners and special permission
    // bits are never taken from the archive.
    int spawnError = 0;
    auto child = platform::ChildProcess::Spawn(
        bsdtar, {"-xf", archivePath, "-C", staging, "--no-same-owner", "--no-same-permissions"}, &spawnError);
    if (!child) {
        WriteLog(LogChannel::General, "  bsdtar could not be started: err=%d", spawnError);
        cleanUp();
        return spawnError == ENOENT ? InstallResult::ToolMissing : InstallResult::ToolFailed;
    }
    const uint64_t maxBytes = SizeLimit(archivePath, limits);
    InstallResult verdict = InstallResult::Ok;
    while (!child->Wait(kWatchInterval)) {
        const TreeFacts facts = MeasureTree(staging, false);
        if (facts.entries >= limits.maxEntries) verdict = InstallResult::TooManyEntries;
        if (facts.bytes > maxBytes) verdict = InstallResult::TooLarge;
        if (verdict != InstallResult::Ok) {
            child->Terminate(1);
            child->Wait(std::chrono::milliseconds(5000));
            break;
        }
    }
    if (verdict == InstallResult::Ok && child->exitCode() != 0) {
        WriteLog(LogChannel::General, "  bsdtar ended with code %d", child->exitCode());
        verdict = InstallResult::ToolFailed;
    }
    const fs::path root = ThemeRoot(staging);
    if (verdict == InstallResult::Ok) {
        // Links are judged against the folder that becomes the theme.
        const TreeFacts facts = MeasureTree(root, true);
        if (facts.unsafe)
            verdict = InstallResult::Unsafe;
        else if (facts.entries >= limits.maxEntries)
            verdict = InstallResult::TooManyEntries;
        else if (facts.bytes > maxBytes)
            verdict = InstallResult::TooLarge;
    }
    if (verdict == InstallResult::Ok) {
        // The private folder was made 0700; what it holds takes the folder's
        // usual permissions when it moves up.
        if (root != fs::path(staging))
            WriteLog(LogChannel::General, "  the archive holds one top folder '%s': its contents are the theme",
                     root.filename().c_str());
        if (!MergeInto(root, targetDir)) verdict = InstallResult::MoveFailed;
    }
    cleanUp();
    return verdict;
}

void StoreDownload(std::unique_ptr<StoreRequest> request) {
    auto progress = [&](int pct, const char* text) {
        if (request->progress) request->progress(pct, text);
    };
    std::string archivePath = request->localArchive;
    progress(1, archivePath.empty() ? "准备下载…" : "准备导入…");
    std::string downloadDir;
    if (archivePath.empty()) {
        // A private folder of the temporary folder holds the download, so a
        // file or link that another user planted there cannot redirect it.
        downloadDir = request->tempDir + "/screen-theme-XXXXXX";
        if (!::mkdtemp(downloadDir.data())) downloadDir.clear();
        archivePath = downloadDir + "/screen-theme-" + request->code + ".zip";
        WriteLog(LogChannel::General, "StoreDownload: %s -> %s", request->url.c_str(), archivePath.c_str());
        DownloadOutcome outcome;
        if (downloadDir.empty() ||
            !HttpDownloadToFile(request->url, archivePath, request->progress, request->download, &outcome)) {
            if (!downloadDir.empty()) ::rmdir(downloadDir.c_str());
            std::string text = DownloadFailureText(outcome.failure, request->download.limits);
            if (text.empty()) text = kStoreDownloadFailedText;
            if (request->done) request->done(false, text);
            return;
        }
    } else {
        WriteLog(LogChannel::General, "StoreDownload: import '%s'", archivePath.c_str());
    }
    progress(96, "解压中…");
    const std::string target = request->wallpapersDir + "/" + request->code;
    ::mkdir(target.c_str(), 0755);  // an existing folder is fine
    struct stat st {};
    InstallResult result = InstallResult::MoveFailed;
    if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        result = InstallThemeArchive(archivePath, target, request->limits);
    if (!downloadDir.empty()) {
        ::unlink(archivePath.c_str());
        ::rmdir(downloadDir.c_str());
    }
    if (result != InstallResult::Ok) {
        WriteLog(LogChannel::General, "  install refused: %s", InstallResultText(result).c_str());
        if (request->done) request->done(false, InstallResultText(result));
        return;
    }
    // An archive may extract fine and still hold no theme (no metadata, an
    // entry page that is missing): that is a failure, said in plain words,
    // never "added to the library".
    std::string detail;
    if (const char* problem = ThemeFolderProblem(target, detail)) {
        WriteLog(LogChannel::General, "  install yields no theme: %s (%s)", problem, detail.c_str());
        if (request->done) request->done(false, NoThemeText(problem));
        return;
    }
    progress(100, "已完成");
    if (request->done) request->done(true, target);
}
