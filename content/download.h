#pragma once
// HTTP downloads into a file, their progress report, and the small UTF-8
// file writer of the generated theme files.
//
// Everything here runs on the calling (worker) thread and blocks until the
// transfer ends. Nothing is shared between calls.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Where progress goes: a percentage 0..100 and a stage text. The main window
// hands in a function that posts WM_APP_DOWNLOAD_PROGRESS to itself; it must
// never wait for the main thread.
using ProgressSink = std::function<void(int percent, std::string text)>;

// What one download may take. A server can announce or send any amount and
// take any time: these bounds keep a download from filling the disk or
// running for ever.
struct DownloadLimits {
    // The most one file may hold, and what must stay free on the target's
    // file system besides (see DownloadByteLimit).
    uint64_t maxBytes = 2ull << 30;  // 2 GiB
    uint64_t freeSpaceMargin = 512ull << 20;
    // No byte for this long stops the transfer, and so does a transfer that
    // is still running after totalTimeout.
    std::chrono::milliseconds stallTimeout = std::chrono::seconds(60);
    std::chrono::milliseconds totalTimeout = std::chrono::hours(1);
    // Progress reports come at most this often (the last one always comes).
    std::chrono::milliseconds progressInterval = std::chrono::milliseconds(100);
};

// Set to true from any thread to stop a running download.
using DownloadCancel = std::shared_ptr<std::atomic<bool>>;

// How a download runs: what it trusts besides the system's certificate
// store (tests trust their own certificate this way; empty: the system store
// only), its bounds and its cancel flag (may be null).
struct DownloadOptions {
    std::string caFile;
    DownloadLimits limits;
    DownloadCancel cancel;
};

// Why a download failed.
enum class DownloadFailure {
    None,
    Address,    // not an http(s) URL of the accepted shape
    Network,    // connection, TLS, redirect or transfer error
    Status,     // the final status was not 200
    TooLarge,   // announced or sent more than DownloadByteLimit
    Stalled,    // no byte for stallTimeout
    TimedOut,   // totalTimeout (or the connect time-out) passed
    Cancelled,  // the cancel flag was set
    File,       // the file could not be made or written
};
struct DownloadOutcome {
    DownloadFailure failure = DownloadFailure::None;
    std::string host;   // the URL's host name
    std::string error;  // the HTTP client's own text, or what went wrong with the file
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
// replaced, never written through. A Content-Length above the byte limit is
// refused before any byte is written; a body that grows past it is stopped
// there. Every failure writes one log line
// "  download failed: host=HOST error=TEXT"; `outcome` (may be null) gets
// the reason.
//
// The design-media member: also logs its early failures ("  CrackUrl fail ...").
bool HttpDownloadToFile(const std::string& url, const std::string& targetPath, const DownloadOptions& options = {},
                        DownloadOutcome* outcome = nullptr);
// The theme-archive member: calls PostDownloadProgress as pieces are written,
// at most once per progressInterval and once more at the end.
bool HttpDownloadToFile(const std::string& url, const std::string& targetPath, const ProgressSink& progress,
                        const DownloadOptions& options = {}, DownloadOutcome* outcome = nullptr);

// The most a download may write: `maxBytes`, and never more than the free
// space `freeBytes` less `margin` (0 when that leaves nothing).
uint64_t DownloadByteLimit(uint64_t maxBytes, uint64_t freeBytes, uint64_t margin);

// The user's text for the failures that have one of their own (too large,
// stalled, timed out, cancelled); empty for the others, whose callers say
// "download failed" in their own words.
std::string DownloadFailureText(DownloadFailure failure, const DownloadLimits& limits);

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
