/*
 * Fetches an http or https address into a file within set bounds, and words progress and failures
 * for the user. Both public downloads run through one internal routine, which checks the address,
 * derives a byte limit from the free disk space and hands the HTTP client two callbacks: one
 * judges the response head and creates a temporary file, the other stores the pieces and reports
 * progress. The callbacks share the counters and the stop reason with the code after the transfer,
 * which either picks the failure to report or commits the file under the target's name.
 */
#include "content/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/log.h"
#include "content/file_ops.h"
#include "platform/net/http_client.h"
#include "platform/util/utf.h"

namespace {

using namespace std::chrono_literals;

// The platform's default time to connect that the downloads rely on.
constexpr auto kConnectTimeout = 60s;

// Host names and paths of more than these lengths are refused, as the URL
// buffers allowed.
constexpr size_t kMaxHost = 255;
constexpr size_t kMaxPath = 4095;

// The host of an http(s) URL, or false when the URL does not have that
// shape (or its host or path are too long).
bool CrackUrl(const std::string& url, std::string& hostOut) {
    const size_t sep = url.find("://");
    if (sep == std::string::npos) return false;
    std::string scheme = url.substr(0, sep);
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (scheme != "http" && scheme != "https") return false;
    const size_t hostStart = sep + 3;
    size_t pathStart = url.find_first_of("/?#", hostStart);
    if (pathStart == std::string::npos) pathStart = url.size();
    std::string authority = url.substr(hostStart, pathStart - hostStart);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority = authority.substr(at + 1);
    std::string host = authority;
    // An IPv6 address has colons of its own, so its brackets mark the end of the host:
    // "[::1]:8080" gives "::1". Without a closing bracket the host becomes empty and is refused
    // below.
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        host = close == std::string::npos ? std::string() : host.substr(1, close - 1);
    } else {
        const size_t colon = host.rfind(':');
        if (colon != std::string::npos) host = host.substr(0, colon);
    }
    if (host.empty() || host.size() > kMaxHost) return false;
    hostOut = host;
    // The length counts the query and fragment too. The host is already set when this fails, so a
    // caller must not take a filled host for success.
    return url.size() - pathStart <= kMaxPath;
}

// What the file system of `path`'s folder has free for this user; the
// largest number when it cannot be told.
uint64_t FreeBytesBeside(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct statvfs vfs {};
    // With the largest number the free space no longer matters and the configured maximum alone
    // sets the limit.
    if (::statvfs(dir.c_str(), &vfs) != 0) return UINT64_MAX;
    return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

// Shared by both public overloads; designMember selects the user agent and the extra log line for
// a bad address. Each failure leaves through the fail lambda, so it is logged and copied to the
// outcome in one place.
bool Download(const std::string& url, const std::string& targetPath, bool designMember, const ProgressSink* progress,
              const DownloadOptions& options, DownloadOutcome* outcomeOut) {
    DownloadOutcome outcome;
    auto fail = [&](DownloadFailure failure, std::string error) {
        outcome.failure = failure;
        outcome.error = std::move(error);
        WriteLog(LogChannel::General, "  download failed: host=%s error=%s",
                 outcome.host.empty() ? "(none)" : outcome.host.c_str(), outcome.error.c_str());
        if (outcomeOut) *outcomeOut = outcome;
        return false;
    };
    if (!CrackUrl(url, outcome.host)) {
        if (designMember)
            WriteLog(LogChannel::General, "  CrackUrl fail gle=%d url-len=%d", EINVAL,
                     static_cast<int>(platform::Utf16Length(url)));
        // The check may have filled in a host before it refused the path's length; cleared, the
        // log line shows "(none)".
        outcome.host.clear();
        return fail(DownloadFailure::Address, "not an http or https address");
    }
    const DownloadLimits& limits = options.limits;
    platform::HttpRequest request;
    request.url = url;
    request.userAgent = designMember ? kDesignMediaUserAgent : kThemeArchiveUserAgent;
    request.connectTimeout = kConnectTimeout;
    request.stallTimeout = limits.stallTimeout;
    request.totalTimeout = limits.totalTimeout;
    request.caFile = options.caFile;
    if (options.cancel) {
        // The callback holds its own shared pointer, so the flag lives as long as the request
        // does.
        DownloadCancel cancel = options.cancel;
        request.keepGoing = [cancel] { return !cancel->load(); };
    }
    // Free space is measured once, before the transfer; the limit stays fixed from here on.
    const uint64_t byteLimit = DownloadByteLimit(limits.maxBytes, FreeBytesBeside(targetPath), limits.freeSpaceMargin);

    // The body goes into a fresh file of our own beside the target that
    // takes the target's name only once the whole body is in.
    std::unique_ptr<content_io::PendingFile> file;
    uint64_t total = 0;
    uint64_t written = 0;
    // Set by the callbacks when they themselves end the transfer; None afterwards means that the
    // end came from the client or the server.
    DownloadFailure stopped = DownloadFailure::None;
    std::string stopText;
    auto lastReport = std::chrono::steady_clock::time_point{};
    bool reportPending = false;
    auto onHead = [&](long status, int64_t length) {
        // No stop reason is set here, so the code after the transfer reports the HTTP status
        // instead. Since no file exists yet, an error page is never stored.
        if (status != 200) return false;
        // Zero stands for an unknown length: the check below then passes, and only the sink's
        // running count enforces the limit.
        total = length > 0 ? static_cast<uint64_t>(length) : 0;
        // An announced length over the limit is refused before a byte is written.
        if (total > byteLimit) {
            stopped = DownloadFailure::TooLarge;
            stopText = "Content-Length " + std::to_string(total) + " over the limit of " + std::to_string(byteLimit);
            return false;
        }
        file = std::make_unique<content_io::PendingFile>(targetPath);
        if (file->fd() < 0) {
            stopped = DownloadFailure::File;
            stopText = std::string("cannot create the file: ") + std::strerror(errno);
            return false;
        }
        return true;
    };
    auto sink = [&](const char* data, size_t size) {
        // Written never exceeds the limit, so this subtraction cannot wrap, whereas adding size to
        // written could. With a limit of 1000 and 900 written, a piece of 100 is accepted and one
        // of 101 is refused.
        if (size > byteLimit - written) {
            stopped = DownloadFailure::TooLarge;
            stopText = "the body passed the limit of " + std::to_string(byteLimit) + " bytes";
            return false;
        }
        if (!content_io::WriteAll(file->fd(), data, size)) {
            stopped = DownloadFailure::File;
            stopText = std::string("cannot write the file: ") + std::strerror(errno);
            return false;
        }
        written += size;
        if (progress) {
            // One report per interval, however small the pieces: each report
            // becomes a status text and an interface notice.
            const auto now = std::chrono::steady_clock::now();
            if (now - lastReport >= limits.progressInterval) {
                lastReport = now;
                reportPending = false;
                PostDownloadProgress(*progress, written, total, kDownloadingLabel);
            } else {
                // Remembers that the newest count was held back, so that it can be sent once the
                // transfer is over.
                reportPending = true;
            }
        }
        return true;
    };
    platform::HttpResponse response = platform::HttpPerform(request, onHead, sink);
    // Comes before the response is looked at: a callback that returns false also makes the
    // transfer end early, and the client's error would hide the real reason.
    if (stopped != DownloadFailure::None) return fail(stopped, stopText);
    if (!response.completed) {
        switch (response.stop) {
            case platform::HttpStop::Stalled:
                return fail(DownloadFailure::Stalled, response.error);
            case platform::HttpStop::TimedOut:
                return fail(DownloadFailure::TimedOut, response.error);
            case platform::HttpStop::Cancelled:
                return fail(DownloadFailure::Cancelled, response.error);
            default:
                break;
        }
        // A refused status also ends up here, because onHead broke the transfer off; the status
        // says more than the client's error text. Status 0 means that there was no response to
        // quote.
        if (response.status != 0 && response.status != 200)
            return fail(DownloadFailure::Status, "HTTP status " + std::to_string(response.status));
        return fail(DownloadFailure::Network, response.error.empty() ? "transfer failed" : response.error);
    }
    if (response.status != 200) return fail(DownloadFailure::Status, "HTTP status " + std::to_string(response.status));
    // The file exists only if onHead accepted a head, so this guards the Commit below against a
    // null pointer.
    if (!file) return fail(DownloadFailure::File, "no file was made");
    // Sends the final count if the interval held it back; if the last piece was reported already,
    // nothing is sent twice.
    if (progress && reportPending) PostDownloadProgress(*progress, written, total, kDownloadingLabel);
    if (!file->Commit())
        return fail(DownloadFailure::File, std::string("cannot store the file: ") + std::strerror(errno));
    if (outcomeOut) *outcomeOut = outcome;
    return true;
}

}  // namespace

bool HttpDownloadToFile(const std::string& url, const std::string& targetPath, const DownloadOptions& options,
                        DownloadOutcome* outcome) {
    return Download(url, targetPath, true, nullptr, options, outcome);
}

bool HttpDownloadToFile(const std::string& url, const std::string& targetPath, const ProgressSink& progress,
                        const DownloadOptions& options, DownloadOutcome* outcome) {
    return Download(url, targetPath, false, &progress, options, outcome);
}

uint64_t DownloadByteLimit(uint64_t maxBytes, uint64_t freeBytes, uint64_t margin) {
    // The comparison keeps the unsigned subtraction from wrapping. With 1 GiB free and a margin of
    // 512 MiB the room is 512 MiB; with 300 MiB free it is 0, and any body with content is
    // refused.
    const uint64_t room = freeBytes > margin ? freeBytes - margin : 0;
    return room < maxBytes ? room : maxBytes;
}

std::string DownloadFailureText(DownloadFailure failure, const DownloadLimits& limits) {
    char buf[160];
    switch (failure) {
        case DownloadFailure::TooLarge: {
            const uint64_t mib = limits.maxBytes >> 20;
            // Whole GiB are shown as such: 2048 MiB reads 2 GiB, while 1536 MiB stays in MiB.
            if (mib >= 1024 && mib % 1024 == 0)
                std::snprintf(buf, sizeof buf, "下载失败:文件超过 %llu GiB 的上限或磁盘空间不足",
                              static_cast<unsigned long long>(mib / 1024));
            else
                std::snprintf(buf, sizeof buf, "下载失败:文件超过 %llu MiB 的上限或磁盘空间不足",
                              static_cast<unsigned long long>(mib));
            return buf;
        }
        case DownloadFailure::Stalled:
            // Rounds up to whole seconds, so 1500 ms reads 2 and a short limit never reads 0.
            std::snprintf(buf, sizeof buf, "下载失败:服务器 %lld 秒没有发送数据",
                          static_cast<long long>((limits.stallTimeout.count() + 999) / 1000));
            return buf;
        case DownloadFailure::TimedOut:
            return "下载失败:连接或下载超时";
        case DownloadFailure::Cancelled:
            return "已取消下载";
        default:
            return {};
    }
}

int DownloadPercent(uint64_t bytes, uint64_t total) {
    if (total == 0) return 0;
    // A body longer than announced counts as 100 before the cap. 50 of 200 bytes give 25; 199 of
    // 200 give 99, shown as 95.
    const uint64_t pct = bytes / total >= 1 ? 100 : bytes * 100 / total;
    return static_cast<int>(pct > 95 ? 95 : pct);
}

std::string DownloadProgressText(const std::string& label, uint64_t bytes, uint64_t total) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s %llu / %llu KB", label.c_str(), static_cast<unsigned long long>(bytes / 1024),
                  static_cast<unsigned long long>(total / 1024));
    return buf;
}

void PostDownloadProgress(const ProgressSink& sink, uint64_t bytes, uint64_t total, const std::string& label) {
    // An empty sink is allowed and skips the report.
    if (sink) sink(DownloadPercent(bytes, total), DownloadProgressText(label, bytes, total));
}

bool WriteUtf8File(const std::string& path, const std::string& text) {
    // With O_NOFOLLOW the open itself fails on a symbolic link, and the caller gets false.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    (void)content_io::WriteAll(fd, text.data(), text.size());
    ::close(fd);
    return true;
}
