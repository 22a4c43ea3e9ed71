#pragma once
// Theme archives: the download worker of the store, the extraction with
// bsdtar and the checks that keep an archive inside its theme folder.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "content/download.h"

// A theme code (or the folder name of a local archive) becomes a folder
// name and part of a file name, so it must be one plain file name: not
// empty, not starting with a dot (hidden folders such as the design vault
// ".designs"), without control characters and without \ / : * ? " < > |.
bool IsPlainThemeCode(std::string_view code);

// What an extraction may produce at most. An archive that reaches the entry
// count, or would write more than min(maxBytes, max(ratio x its own size,
// ratioFloor)) bytes, is refused.
struct ArchiveLimits {
    uint64_t maxEntries = 10000;
    uint64_t maxBytes = 2ull << 30;      // 2 GiB
    uint64_t maxRatio = 100;             // times the archive's size
    uint64_t ratioFloor = 100ull << 20;  // 100 MiB: small archives may still hold a normal theme
};

enum class InstallResult {
    Ok,
    ToolMissing,  // bsdtar is not installed
    ToolFailed,   // bsdtar ended with a non-zero code (a damaged or refused archive)
    Unsafe,       // a link out of the folder, a device node, a FIFO or a socket
    TooManyEntries,
    TooLarge,
    MoveFailed,  // the checked files could not be moved into the folder
};
// The error text of a failed install (empty for Ok).
std::string InstallResultText(InstallResult result);

// Extracts `archivePath` with bsdtar into a private folder made inside
// `targetDir` (which must exist), checks what came out, and only then moves
// it into `targetDir`: same-named files are replaced, other files kept.
// While bsdtar runs the private folder is watched, and the extraction is
// stopped once it passes the limits. A refused or failed archive leaves
// `targetDir` as it was.
InstallResult InstallThemeArchive(const std::string& archivePath, const std::string& targetDir,
                                  const ArchiveLimits& limits = {});

// One theme archive request, owned by its worker.
struct StoreRequest {
    std::string url;
    std::string code;
    std::string name;           // carried along, not used
    std::string wallpapersDir;  // where the theme folder goes
    std::string tempDir;        // where the download is kept meanwhile
    // A local archive to install instead of downloading one (the import).
    std::string localArchive;
    ProgressSink progress;
    // Exactly once, at the end: success with the theme folder, or the error text.
    std::function<void(bool ok, std::string text)> done;
    DownloadOptions download;  // trust, bounds and the cancel flag of the download
    ArchiveLimits limits;
};

// The store worker: download into a private folder of the temporary folder,
// extract into "<wallpapersDir>/<code>", delete the download, report. An
// install whose folder then holds no theme the library would list is
// reported as a failure that says what is missing.
void StoreDownload(std::unique_ptr<StoreRequest> request);

// The error texts the worker reports.
inline constexpr const char* kStoreDownloadFailedText = "下载失败,可能链接已过期或网络异常";

// The error text of an installed folder that the theme library would not
// list, from ThemeFolderProblem's reason (themes/theme_scanner.h).
std::string NoThemeText(const std::string& reason);
