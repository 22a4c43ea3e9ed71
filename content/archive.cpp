#include "content/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "app/log.h"
#include "platform/process.h"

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

// True when the link target, read relative to the folder `linkDir` (a path
// relative to the root), stays inside the root.
bool LinkStaysInside(const fs::path& linkDir, const std::string& target) {
    if (target.empty() || target[0] == '/') return false;
    int depth = 0;
    for (const auto& part : linkDir)
        if (part != "." && !part.empty()) ++depth;
    for (const auto& part : fs::path(target)) {
        const std::string p = part.string();
        if (p.empty() || p == ".") continue;
        if (p == "..") {
            if (--depth < 0) return false;
        } else {
            ++depth;
        }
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
            if (!LinkStaysInside(it->path().lexically_relative(root).parent_path(), target)) facts.unsafe = true;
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

uint64_t SizeLimit(const std::string& archivePath, const ArchiveLimits& limits) {
    struct stat st {};
    const uint64_t size = ::stat(archivePath.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    uint64_t byRatio = size * limits.maxRatio;
    if (byRatio < limits.ratioFloor) byRatio = limits.ratioFloor;
    return byRatio < limits.maxBytes ? byRatio : limits.maxBytes;
}

}  // namespace

bool IsPlainThemeCode(std::string_view code) {
    if (code.empty() || code == "." || code == "..") return false;
    return code.find_first_of("\\/:*?\"<>|") == std::string_view::npos;
}

std::string InstallResultText(InstallResult result) {
    switch (result) {
        case InstallResult::Ok:
            return {};
        case InstallResult::ToolFailed:
            return "解压失败 (需要 Windows 10 1803+ 自带的 tar.exe)";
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
        cleanUp();
        return InstallResult::ToolFailed;
    }
    // bsdtar's defaults already refuse ".." steps, strip a leading "/" and
    // never write through a link it made; owners and special permission
    // bits are never taken from the archive.
    auto child = platform::ChildProcess::Spawn(
        bsdtar, {"-xf", archivePath, "-C", staging, "--no-same-owner", "--no-same-permissions"});
    if (!child) {
        cleanUp();
        return InstallResult::ToolFailed;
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
    if (verdict == InstallResult::Ok && child->exitCode() != 0) verdict = InstallResult::ToolFailed;
    if (verdict == InstallResult::Ok) {
        const TreeFacts facts = MeasureTree(staging, true);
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
        if (!MergeInto(staging, targetDir)) verdict = InstallResult::MoveFailed;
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
        if (downloadDir.empty() || !HttpDownloadToFile(request->url, archivePath, request->progress, request->trust)) {
            if (!downloadDir.empty()) ::rmdir(downloadDir.c_str());
            if (request->done) request->done(false, kStoreDownloadFailedText);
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
    progress(100, "已完成");
    if (request->done) request->done(true, target);
}
