#pragma once
// HTTP downloads into a file, their progress report, and the small UTF-8
// file writer of the generated theme files.
//
// Everything here runs on the calling (worker) thread and blocks until the
// transfer ends. Nothing is shared between calls.
#include <cstdint>
#include <functional>
#include <string>

// Where progress goes: a percentage 0..100 and a stage text. The main window
// hands in a function that posts WM_APP_DOWNLOAD_PROGRESS to itself; it must
// never wait for the main thread.
using ProgressSink = std::function<void(int percent, std::string text)>;

// What a download trusts besides the system's certificate store (tests trust
// their own certificate this way). Empty: the system store only.
struct DownloadTrust {
    std::string caFile;
};

// The two user agents of the downloads.
inline constexpr const char* kDesignMediaUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120 ZavareDod/1.0";
inline constexpr const char* kThemeArchiveUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) ZavareDod/1.0";

// The label of the archive download's chunk progress.
inline constexpr const char* kDownloadingLabel = "下载中…";

// Downloads `url` (http or https only, also after redirects; certificates
// verified) into `targetPath`. True only when the final status was 200 and
// the whole body was stored. The body goes to a new private file beside the
// target that replaces the target only at the end, so a failed download
// leaves no file behind and a planted symbolic link at the target's name is
// replaced, never written through.
//
// The design-media member: logs its early failures ("  CrackUrl fail ...").
bool HttpDownloadToFile(const std::string& url, const std::string& targetPath, const DownloadTrust& trust = {});
// The theme-archive member: no log lines; calls PostDownloadProgress after
// every piece written.
bool HttpDownloadToFile(const std::string& url, const std::string& targetPath, const ProgressSink& progress,
                        const DownloadTrust& trust = {});

// The progress of `bytes` of `total` (0: unknown): the percentage
// (bytes * 100 / total, capped at 95; 0 when the total is unknown) and the
// text "<label> <bytes/1024> / <total/1024> KB".
int DownloadPercent(uint64_t bytes, uint64_t total);
std::string DownloadProgressText(const std::string& label, uint64_t bytes, uint64_t total);
// Hands both to `sink`.
void PostDownloadProgress(const ProgressSink& sink, uint64_t bytes, uint64_t total, const std::string& label);

// Writes `text` (UTF-8, written as it is, no byte-order mark) to `path`,
// replacing an existing file; a symbolic link at the name is not followed.
// True when the file could be created.
bool WriteUtf8File(const std::string& path, const std::string& text);
