#pragma once
// NowPlayingWatcher: the track that the session's media players are playing,
// as the small JSON text that a wallpaper page's livelyCurrentTrack hook
// takes, posted to the main window as WM_APP_TRACK (payload std::string)
// when it first becomes known and whenever title or artist change.
//
// Players are found over MPRIS on the session bus (platform/system/mpris.h). The
// watcher reacts to the bus's change signals instead of polling; a query
// that failed is tried again after 1500 ms. Every call to the bus or to a
// cover address is given up after 4000 ms.
//
// Threads: Start and Stop may be called from any thread; the watcher thread
// only posts.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "feeds/feed_thread.h"
#include "platform/system/post.h"

namespace platform {
struct MprisPlayer;
class MprisBus;
}  // namespace platform

// Title and artist escaping of the now-playing JSON: tab, LF, CR, double
// quote and backslash as \t \n \r \" \\, any other character below U+0020 as
// \u%04x (lower-case hex); everything else, the slash included, as it is.
std::string EscapeNowPlayingText(std::string_view text);
// {"Title":"…","Artist":"…","Thumbnail":null} or with "Thumbnail":"BASE64".
std::string BuildNowPlayingJson(std::string_view title, std::string_view artist, std::string_view thumbnailBase64);
// Title + U+001F + artist (raw texts); the cover is not part of it.
std::string NowPlayingChangeKey(std::string_view title, std::string_view artist);

// The current session among the players: one whose status is "Playing"
// (the most recently active of them), else the most recently active one;
// the first in the list on a tie. A player that names neither title nor
// artist (nothing loaded) is no session, and neither is a player of this
// program's own processes. Null when there are none.
const platform::MprisPlayer* ChooseCurrentSession(const std::vector<platform::MprisPlayer>& players);

// Delivery only on change: the first success after a start is delivered,
// later ones only when the change key differs from the last delivered key.
class NowPlayingDelivery {
public:
    bool ShouldDeliver(const std::string& key) const { return m_first || key != m_lastKey; }
    void Delivered(std::string key) {
        m_lastKey = std::move(key);
        m_first = false;
    }

private:
    std::string m_lastKey;
    bool m_first = true;
};

struct NowPlayingLimits {
    std::chrono::milliseconds callTimeout{4000};  // any one bus call or cover fetch
    std::chrono::milliseconds retryPause{1500};   // after a failed query
    std::chrono::milliseconds stopWait{5000};     // how long Stop waits for the thread
    size_t thumbnailCap = 8 * 1024 * 1024;        // bytes of a cover, before Base64
};

// The cover at `artUrl` in Base64: a file:// address of a regular file, or an
// http(s) address, read whole; empty for any other address, a file of
// another kind (FIFO, device, folder), no bytes, more than `cap` bytes, a
// failed read, or `stop` turning true meanwhile.
std::string ReadThumbnailBase64(std::string_view artUrl, size_t cap, std::chrono::milliseconds timeout,
                                const std::function<bool()>& stop = {});
// The local path of a file:// address ("file:///p", "file://localhost/p",
// percent escapes decoded); empty when it is not one or it decodes to a NUL.
std::string FileUrlToPath(std::string_view url);

struct NowPlayingResult {
    bool ok = false;
    std::string json;  // empty when nothing plays
    std::string key;
};
// One query of the bus: the current session's now-playing JSON and key.
NowPlayingResult QueryNowPlaying(platform::MprisBus& bus, const NowPlayingLimits& limits,
                                 const std::function<bool()>& stop = {});

class NowPlayingWatcher {
public:
    NowPlayingWatcher() : NowPlayingWatcher(NowPlayingLimits{}) {}
    explicit NowPlayingWatcher(NowPlayingLimits limits);

    // Sets the window that receives the texts; starts the thread unless it runs.
    void Start(platform::MailboxRef target);
    // Clears the target and stops the thread (waits up to stopWait).
    void Stop();
    bool running() const { return m_thread.running(); }

private:
    static void Run(FeedLink& link, NowPlayingLimits limits);
    NowPlayingLimits m_limits;
    FeedThread m_thread;
};

// The process-wide watcher.
void StartNowPlaying(platform::MailboxRef mainWindow);
void StopNowPlaying();
