#include "feeds/now_playing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "feeds/feed_messages.h"
#include "platform/net/http_get.h"
#include "platform/system/mpris.h"
#include "platform/util/base64.h"
#include "platform/util/utf.h"

std::string EscapeNowPlayingText(std::string_view text) {
    // The interface's JSON string rule; the bus hands over valid UTF-8, so
    // its repair of broken sequences never changes a byte here.
    return platform::EscapeJsonString(text);
}

std::string BuildNowPlayingJson(std::string_view title, std::string_view artist, std::string_view thumbnailBase64) {
    std::string out = "{\"Title\":\"";
    out += EscapeNowPlayingText(title);
    out += "\",\"Artist\":\"";
    out += EscapeNowPlayingText(artist);
    out += "\",\"Thumbnail\":";
    if (thumbnailBase64.empty()) {
        out += "null";
    } else {
        out += '"';
        out += thumbnailBase64;
        out += '"';
    }
    out += '}';
    return out;
}

std::string NowPlayingChangeKey(std::string_view title, std::string_view artist) {
    std::string key(title);
    key += '\x1f';
    key += artist;
    return key;
}

const platform::MprisPlayer* ChooseCurrentSession(const std::vector<platform::MprisPlayer>& players) {
    const platform::MprisPlayer* playing = nullptr;
    const platform::MprisPlayer* recent = nullptr;
    for (const auto& p : players) {
        if (p.ownProcess) continue;                         // a wallpaper's own media is not what the user plays
        if (p.title.empty() && p.artist.empty()) continue;  // names no track: no session
        if (p.playbackStatus == "Playing" && (!playing || p.lastActive > playing->lastActive)) playing = &p;
        if (!recent || p.lastActive > recent->lastActive) recent = &p;
    }
    return playing ? playing : recent;
}

std::string FileUrlToPath(std::string_view url) {
    constexpr std::string_view kScheme = "file://";
    if (url.substr(0, kScheme.size()) != kScheme) return {};
    std::string_view rest = url.substr(kScheme.size());
    if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
    if (rest.empty() || rest.front() != '/') return {};  // another host, or no absolute path
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if (c == '?' || c == '#') break;
        if (c == '%' && i + 2 < rest.size()) {
            const int hi = hex(rest[i + 1]), lo = hex(rest[i + 2]);
            if (hi >= 0 && lo >= 0) {
                c = static_cast<char>(hi * 16 + lo);
                i += 2;
            }
        }
        if (c == '\0') return {};
        path += c;
    }
    return path;
}

namespace {

// A regular file's bytes, whole, when it holds 1 to `cap` bytes. It is opened
// without blocking, so a FIFO or device in its place is refused, not waited on.
bool ReadRegularFile(const std::string& path, size_t cap, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
              static_cast<unsigned long long>(st.st_size) <= cap;
    if (ok) {
        out.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < out.size()) {
            const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        out.resize(got);  // a file that shrank meanwhile gives what it held
        ok = got > 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace

std::string ReadThumbnailBase64(std::string_view artUrl, size_t cap, std::chrono::milliseconds timeout,
                                const std::function<bool()>& stop) {
    std::string bytes;
    const std::string url(artUrl);
    if (url.rfind("file://", 0) == 0) {
        const std::string path = FileUrlToPath(url);
        if (path.empty() || !ReadRegularFile(path, cap, bytes)) return {};
    } else if (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) {
        if (!platform::HttpGetCapped(url, cap, timeout, stop, bytes) || bytes.empty()) return {};
    } else {
        return {};
    }
    return platform::Base64Encode(bytes);
}

NowPlayingResult QueryNowPlaying(platform::MprisBus& bus, const NowPlayingLimits& limits,
                                 const std::function<bool()>& stop) {
    NowPlayingResult r;
    auto players = bus.ReadPlayers(limits.callTimeout);
    if (!players) return r;
    r.ok = true;
    const platform::MprisPlayer* current = ChooseCurrentSession(*players);
    if (!current) return r;
    r.key = NowPlayingChangeKey(current->title, current->artist);
    std::string thumbnail;
    if (!current->artUrl.empty())
        thumbnail = ReadThumbnailBase64(current->artUrl, limits.thumbnailCap, limits.callTimeout, stop);
    r.json = BuildNowPlayingJson(current->title, current->artist, thumbnail);
    return r;
}

NowPlayingWatcher::NowPlayingWatcher(NowPlayingLimits limits)
    : m_limits(limits), m_thread([limits](FeedLink& link) { Run(link, limits); }) {}

void NowPlayingWatcher::Start(platform::MailboxRef target) {
    m_thread.Start(std::move(target));
}

void NowPlayingWatcher::Stop() {
    m_thread.Stop(m_limits.stopWait);
}

namespace {

constexpr std::chrono::milliseconds kSettle{150};
constexpr int kSettleRounds = 6;

}  // namespace

void NowPlayingWatcher::Run(FeedLink& link, NowPlayingLimits limits) {
    platform::MprisBus bus;
    link.SetWaker([&bus] { bus.Wake(); });
    const std::function<bool()> stop = [&link] { return link.StopRequested(); };
    NowPlayingDelivery delivery;
    while (!link.StopRequested()) {
        if (!bus.connected() && !bus.Connect(limits.callTimeout)) {
            if (link.WaitForStop(limits.retryPause)) break;
            continue;
        }
        NowPlayingResult r = QueryNowPlaying(bus, limits, stop);
        if (link.StopRequested()) break;
        if (r.ok && !r.json.empty() && delivery.ShouldDeliver(r.key)) {
            platform::Message msg{WM_APP_TRACK, 0, 0, platform::Payload::Make(std::move(r.json))};
            link.Post(msg);  // with no window set, nothing goes; the key still counts
            delivery.Delivered(std::move(r.key));
        }
        // Wait for the bus to say something changed; a failed query (or a
        // bus that went away) is tried again after the pause in any case.
        const bool changed =
            r.ok && bus.connected() ? bus.WaitForChange(std::nullopt) : bus.WaitForChange(limits.retryPause);
        // Players announce a new track in a burst (mpv names the file first
        // and its tags a moment later): let the burst settle before the query.
        if (changed)
            for (int i = 0; i < kSettleRounds && !link.StopRequested() && bus.WaitForChange(kSettle); ++i) {
            }
    }
    link.SetWaker({});
}

namespace {

NowPlayingWatcher& ProcessWatcher() {
    static NowPlayingWatcher watcher;
    return watcher;
}

}  // namespace

void StartNowPlaying(platform::MailboxRef mainWindow) {
    ProcessWatcher().Start(std::move(mainWindow));
}

void StopNowPlaying() {
    ProcessWatcher().Stop();
}
