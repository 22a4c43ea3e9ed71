#pragma once
// PlayerSet: the wallpaper players the main window runs, one per monitor,
// with everything that may touch them from another thread: the list and its
// lock, the player generation, the apply, restart and stop runs and the live
// feeds' starts and stops. The window owns one and is its only user on the
// main thread; the runs use it from their own threads until they end (the
// destructor waits for them).
//
// The set of running players is exactly the list. Two rules keep it so when
// runs overlap:
//  - apply runs are serialised: a later run starts after the earlier one has
//    finished and so sees, and may reuse, its players;
//  - every apply, restore and stop takes a new player generation. A run
//    installs the players it started only while its generation is still the
//    current one; otherwise it stops them itself. So no run leaves players
//    outside the list, and a run that finishes after a stop never undoes it.
//
// Locks: the list lock is held only for short, never while a player starts
// or stops, and may be taken inside the apply run lock or the feeds lock,
// never the other way round; those two are never held together.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "display/monitors.h"
#include "platform/system/post.h"
#include "platform/util/geometry.h"
#include "players/player_proxy.h"
#include "players/restart_budget.h"
#include "players/wallpaper_plan.h"

class PlayerSet;

// The parameter of one apply run; created by the window, owned by the run.
struct ApplyJob {
    PlayerSet* players = nullptr;  // whose list the run changes (set when the run starts)
    platform::MailboxRef reply;    // where WM_APP_APPLY_DONE goes; may be empty
    int themeIndex = -1;
    std::string entryPath;
    bool interactive = false;
    int volume = 100;
    bool pauseOnMaximize = true;
    bool pauseOnFocus = false;
    bool pauseCoveredOnly = false;
    bool nowPlaying = false;  // arguments contain "--system-nowplaying"
    bool audio = false;       // arguments contain "--audio"
    std::vector<MonitorEntry> targets;
    // The player generation this run was started for.
    uint64_t generation = 0;
    // The frame-rate cap and the power rules' hold at the time of the apply.
    int maxFps = 0;
    bool hold = false;

    // Each monitor keeps its own wallpaper: a run changes the targets' and
    // leaves the others', except that players of monitors that are gone
    // stop and those of monitors that moved start anew on their rectangle.
    enum class Kind {
        Apply,    // the user applied a theme to the targets
        Restore,  // the last session's wallpapers come back (in `others`)
        Follow,   // the monitors changed: `others` are bare monitors to fill
    };
    Kind kind = Kind::Apply;
    std::vector<MonitorEntry> monitors;  // every monitor, as enumerated for this run
    std::vector<WallpaperWish> others;   // further monitors with their own page
    bool keepShown = false;              // a wished monitor that shows a page keeps it
    // The entry pages of the library that ask for a feed: 1 now playing, 2 audio.
    std::vector<std::pair<std::string, int>> feedPages;
    uint64_t monitorsSeen = 0;  // the main window's count of monitor changes when made
};

// What a WM_APP_APPLY_DONE carries besides wparam (count) and lparam (index).
struct ApplyDonePayload {
    uint64_t generation = 0;
    ApplyJob::Kind kind = ApplyJob::Kind::Apply;
    uint64_t monitorsSeen = 0;
};

// What a WM_APP_PLAYER_DIED carries: which proxy's player ended. Only
// compared with the list's entries, never followed.
struct PlayerDiedPayload {
    const PlayerProxy* proxy = nullptr;
};

class PlayerSet {
public:
    using PlayerList = std::vector<std::shared_ptr<PlayerProxy>>;

    PlayerSet() = default;
    // Waits for the runs still in flight: they use this set until they end.
    ~PlayerSet();
    PlayerSet(const PlayerSet&) = delete;
    PlayerSet& operator=(const PlayerSet&) = delete;

    // Any thread: a copy of the list taken under the lock. Send to the copy
    // outside the lock; each proxy stays valid while the copy holds it.
    PlayerList CopyPlayers() const;
    // Sends the commands, in order, to each player of a copy of the list in
    // turn (all of them to one player before the next).
    void SendToPlayers(std::initializer_list<std::string_view> commands) const;
    // The same, to the players whose page is `entryPath` only.
    void SendToPlayersShowing(const std::string& entryPath, std::initializer_list<std::string_view> commands) const;

    // The current player generation. Only the main thread takes new ones.
    uint64_t Generation() const;
    // Takes a new generation and returns it: every run of an older one is
    // overtaken from now on.
    uint64_t NewGeneration();
    // Hands the newest generation back when its run could not start, so
    // that the earlier runs stay current.
    void ReturnGeneration();

    // Starts an apply run on a thread of its own; false when none could
    // start (the job is gone then).
    bool StartApplyRun(std::unique_ptr<ApplyJob> job);
    // Starts the run that puts a new player in the place of `dead`, which
    // ended by itself; `job` names its one target. False when none could start.
    bool StartRestartRun(std::unique_ptr<ApplyJob> job, const std::shared_ptr<PlayerProxy>& dead);
    // Takes the list out with a new generation, stops the live feeds and
    // stops the players on a thread of their own (in this thread when none
    // can be made). A run still in flight neither installs its players nor
    // starts a feed after this.
    void StopAll();
    // The entry of the list that is `proxy`, or null, and the current
    // generation with it, both read under one hold of the lock.
    std::shared_ptr<PlayerProxy> FindPlayer(const PlayerProxy* proxy, uint64_t& generation) const;
    // The monitors of the running players.
    std::vector<Rect> MonitorRects() const;
    // Waits until no apply, restart or stop run is in flight.
    void WaitForRuns();

    // The restart budget of the monitor `rect`: true when a player that
    // ended there may start again now. Main thread.
    bool TryRestart(const Rect& rect);
    // Every monitor gets a fresh budget (a new request of the user's).
    void ClearRestartBudgets() { m_playerRestarts.clear(); }

    // Tests: makes `players` the list, as an apply run would install them.
    void InstallPlayersForTest(PlayerList players);

    // Thread routines: own their parameter.
    static void ApplyWorker(std::unique_ptr<ApplyJob> job);
    static void StopPlayersWorker(PlayerList players);
    // Any thread: what a player's proxy calls with its pause notes; they
    // reach the window as WM_APP_PLAYER_PAUSED through `reply`.
    static std::function<void(bool)> PauseNoticeTo(const platform::MailboxRef& reply, const Rect& monitor);

private:
    static void RestartPlayerWorker(std::unique_ptr<ApplyJob> job, std::shared_ptr<PlayerProxy> dead);
    // Runs in flight; the destructor waits for none to be left.
    void BeginRun();
    void EndRun();
    // Starts `work` on the job on a thread of its own, counted as a run.
    bool StartRun(std::unique_ptr<ApplyJob> job, std::function<void(std::unique_ptr<ApplyJob>)> work);

    PlayerList m_players;  // the running players; guarded by m_playersLock
    mutable std::mutex m_playersLock;
    // Bumped (under m_playersLock) by every apply, restore and stop; see above.
    uint64_t m_playersGeneration = 0;
    // Serialises apply and restart runs: a later run waits for the earlier
    // one and then sees its result (and may reuse its players).
    std::mutex m_applyRunLock;
    // Orders the feeds' starts and stops: an apply run starts or stops them
    // under it only while its generation is current, and StopAll stops them
    // under it after taking a new generation, so a run that finishes after a
    // stop never starts a feed again.
    std::mutex m_feedsLock;
    // Restarts of players that died, per monitor rectangle (main thread only).
    std::vector<std::pair<Rect, RestartBudget>> m_playerRestarts;

    std::mutex m_runsLock;
    std::condition_variable m_runsDone;
    int m_runsInFlight = 0;
};
