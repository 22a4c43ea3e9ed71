#pragma once
// MprisBus: the media players of the session bus (MPRIS, the bus names
// org.mpris.MediaPlayer2.*), read for the now-playing feed.
//
// One object per watcher thread, made, used and destroyed on that thread: it
// runs its own GLib main context, on which its calls complete and the bus's
// signals arrive. Only Wake may be called from another thread.
//
// Changes are signalled, not polled: a player's PropertiesChanged, a player
// name that gains or loses its owner, and the bus going away mark a change
// that WaitForChange reports.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct MprisPlayer {
    std::string busName;         // org.mpris.MediaPlayer2.NAME
    std::string playbackStatus;  // "Playing", "Paused", "Stopped" or ""
    std::string title;           // xesam:title
    std::string artist;          // xesam:artist, several joined by ", "
    std::string artUrl;          // mpris:artUrl
    // Higher is more recent: when the player last signalled a change of its
    // state or appeared on the bus (0: nothing seen since the connection).
    uint64_t lastActive = 0;
    // The name belongs to this program: its owner is this process, or one of
    // its descendants below a wallpaper player, a web engine process or the
    // web engine's sandbox (its D-Bus proxy): a wallpaper's own video, or the
    // interface's, is no "now playing".
    bool ownProcess = false;
};

// True when process `pid` is this process, or descends from it through a
// child that is a wallpaper player (first argument "--player"), a WebKit
// helper process or bwrap (the web engine's sandbox, which also runs its
// D-Bus proxy). Other children, such as a browser opened for a link, are not
// this program's. Reads /proc.
bool IsProcessOfThisProgram(int pid);

class MprisBus {
public:
    MprisBus();
    ~MprisBus();
    MprisBus(const MprisBus&) = delete;
    MprisBus& operator=(const MprisBus&) = delete;

    // Connects to the session bus when one is configured (never launches
    // one) and subscribes to the signals. Waits at most `timeout`.
    bool Connect(std::chrono::milliseconds timeout);
    // False before Connect and after the bus went away.
    bool connected() const;
    // Every player's state, in bus-name order. Each call waits at most
    // `timeout`; calls to the players run side by side. A player that does not
    // answer in time is left out. nullopt when the bus fails, when Wake is
    // called, or when there are players and none answered.
    std::optional<std::vector<MprisPlayer>> ReadPlayers(std::chrono::milliseconds timeout);
    // Waits until a change was signalled since the last ReadPlayers, Wake is
    // called or `timeout` passes (no limit when empty). True for a change.
    bool WaitForChange(std::optional<std::chrono::milliseconds> timeout);
    // Any thread: ends the current wait or read early.
    void Wake();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
