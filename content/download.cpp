#include "content/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>

#include "app/log.h"
#include "content/file_ops.h"
#include "platform/http_client.h"
#include "platform/utf.h"

namespace {

using namespace std::chrono_literals;

// The time-outs of the platform's defaults that the downloads rely on: 60 s
// to connect, 30 s without a byte before the transfer counts as failed.
constexpr auto kConnectTimeout = 60s;
constexpr auto kStallTimeout = 30s;

// Host names and paths of more than these lengths are refused, as the URL
// buffers allowed.
constexpr size_t kMaxHost = 255;
constexpr size_t kMaxPath = 4095;

// The parts of an http(s) URL that the request needs, or false when the URL
// does not have that shape (or its host or path are too long).
bool CrackUrl(const std::string& url) {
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
    if (!host.empty() && host[0] == '[') {
        const size_t close = host.find(']');
        host = close == std::string::npos ? std::string() : host.substr(1, close - 1);
    } else {
        const size_t colon = host.rfind(':');
        if (colon != std::string::npos) host = host.substr(0, colon);
    }
    if (host.empty() || host.size() > kMaxHost) return false;
    return url.size() - pathStart <= kMaxPath;
}

bool Download(const std::string& url, const std::string& targetPath, bool logFailures, const ProgressSink* progress,
              const DownloadTrust& trust) {
    if (!CrackUrl(url)) {
        if (logFailures)
            WriteLog(LogChannel::General, "  CrackUrl fail gle=%d url-len=%d", EINVAL,
                     static_cast<int>(platform::Utf16Length(url)));
        return false;
    }
    platform::HttpRequest request;
    request.url = url;
    request.userAgent = progress ? kThemeArchiveUserAgent : kDesignMediaUserAgent;
    request.connectTimeout = kConnectTimeout;
    request.stallTimeout = kStallTimeout;
    request.caFile = trust.caFile;

    // The body goes into a fresh file of our own beside the target that
    // takes the target's name only once the whole body is in.
    std::unique_ptr<content_io::PendingFile> file;
    uint64_t total = 0;
    uint64_t written = 0;
    bool writeFailed = false;
    auto onHead = [&](long status, int64_t length) {
        if (status != 200) return false;
        total = length > 0 ? static_cast<uint64_t>(length) : 0;
        file = std::make_unique<content_io::PendingFile>(targetPath);
        if (file->fd() < 0) {
            writeFailed = true;
            return false;
        }
        return true;
    };
    auto sink = [&](const char* data, size_t size) {
        if (!content_io::WriteAll(file->fd(), data, size)) {
            writeFailed = true;
            return false;
        }
        written += size;
        if (progress) PostDownloadProgress(*progress, written, total, kDownloadingLabel);
        return true;
    };
    platform::HttpResponse response = platform::HttpPerform(request, onHead, sink);
    return response.completed && response.status == 200 && file && !writeFailed && file->Commit();
}

}  // namespace

bool HttpDownloadToFile(const std::string& url, const std::string& targetPath, const DownloadTrust& trust) {
    return Download(url, targetPath, true, nullptr, trust);
}

bool HttpDownloadToFile(const std::string& url, const std::string& targetPath, const ProgressSink& progress,
                        const DownloadTrust& trust) {
    return Download(url, targetPath, false, &progress, trust);
}

int DownloadPercent(uint64_t bytes, uint64_t total) {
    if (total == 0) return 0;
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
    if (sink) sink(DownloadPercent(bytes, total), DownloadProgressText(label, bytes, total));
}

bool WriteUtf8File(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    (void)content_io::WriteAll(fd, text.data(), text.size());
    ::close(fd);
    return true;
}
