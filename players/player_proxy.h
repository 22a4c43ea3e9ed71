#pragma once
// PlayerProxy: the control process's handle on one wallpaper player process.
//
// A proxy starts its player (this program with "--player" and a fresh pipe
// name), serves the player's pipe, sends it commands and stops it, first with
// the exit command and then by force. Players die with the control process
// whatever ends it (platform/system/process.h) and end themselves on a broken pipe.
//
// Threads: StartPlayer runs on an apply worker; SendCommand/SendTheme/SendExec
// may run on any thread, also on several at once and while StopPlayer runs on
// another (senders copy the main window's player list and send outside its
// lock; shared ownership keeps the proxy alive until each send has returned).
// A send never waits for the player: it queues the command for the proxy's
// writer thread (platform/ipc/pipe_sender.h), which writes each command whole and
// in order. A player that is gone (its pipe closed, or its process ended) or
// that stops reading until kQueueBytes wait for it is marked dead, reported
// once in the log and sent nothing more; a player that has ended is reaped at
// once. Do not call StartPlayer concurrently with anything else on the same
// proxy.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/util/geometry.h"

namespace platform {
class ChildProcess;
class PipeSender;
class PipeServer;
}  // namespace platform

class PlayerProxy {
public:
    // How long StartPlayer waits for the player to connect, and StopPlayer
    // for the player to end after the exit command.
    static constexpr std::chrono::milliseconds kConnectTimeout{5000};
    static constexpr std::chrono::milliseconds kExitTimeout{2000};
    static constexpr std::chrono::milliseconds kKillWait{1000};
    // How many bytes of commands may wait for a player that does not read.
    static constexpr size_t kQueueBytes = 8u << 20;

    PlayerProxy();
    // Runs StopPlayer (nothing left to do after an explicit stop).
    ~PlayerProxy();
    PlayerProxy(const PlayerProxy&) = delete;
    PlayerProxy& operator=(const PlayerProxy&) = delete;

    // Starts a player for the monitor at `monitorRect` and waits up to 5000 ms
    // for it to connect; then sends it the theme command for `entryPath`
    // (unless empty). True when the player runs and is connected; on false
    // nothing is left behind (no process, no pipe).
    bool StartPlayer(const std::string& entryPath, const Rect& monitorRect);
    // Exit command, up to 2000 ms for the player to end, else terminate; then
    // closes the pipe. Safe to call repeatedly.
    void StopPlayer();
    // One command text without its line feed. Nothing without a pipe.
    void SendCommand(std::string_view command);
    // The theme command for this proxy's monitor; false only for an empty path.
    bool SendTheme(const std::string& entryPath);
    // The exec command; false only for a null script.
    bool SendExec(const char* script);

    // Called on the proxy's reader thread with each pause note the player
    // sends (true: its wallpaper is not shown). Set before StartPlayer.
    void SetPauseListener(std::function<void(bool paused)> listener) { m_onPause = std::move(listener); }

    // The player's process id; 0 when there is none.
    uint32_t pid() const { return m_pid.load(); }
    // The rectangle given to StartPlayer (screen pixels).
    const Rect& monitorRect() const { return m_monitorRect; }
    // The device name of the monitor this player serves; set by its owner
    // before StartPlayer and not changed afterwards.
    void SetMonitorName(std::string name) { m_monitorName = std::move(name); }
    const std::string& monitorName() const { return m_monitorName; }
    // The entry page of the last theme command sent (empty before any).
    std::string entryPath() const;
    // The logical pipe name of the last start ("\\.\pipe\kvs-GUID"); empty before.
    const std::string& pipeName() const { return m_pipeName; }
    bool running() const;
    // True once the player was found gone or hung (and reported).
    bool dead() const { return m_dead.load(); }
    // `handler` hears, once, on the proxy's writer thread, that the player
    // process ended by itself (not in StopPlayer), with its exit code
    // (128 + signal for a signal; -1 when it could not be read). Set it
    // right after StartPlayer succeeded; it must not call StopPlayer.
    void SetDeathHandler(std::function<void(int exitCode)> handler);

    // The program players run: the running executable unless set. A test
    // binary that drives real players sets it to build/screen (then every
    // proxy of the process uses that path). Set it before the first start.
    static void SetPlayerProgram(std::string path);
    static std::string PlayerProgram();

private:
    enum class Gone { PipeBroken, StoppedReading };
    // Marks the player dead and logs it, once; nothing while stopping.
    void MarkDead(Gone why);
    // On the writer thread: the player's process has ended; reap it.
    void OnProcessEnded();

    // Guards m_pipe and m_sender against senders: senders hold it shared,
    // StopPlayer/StartPlayer replace them holding it exclusive.
    mutable std::shared_mutex m_pipeLock;
    std::unique_ptr<platform::PipeServer> m_pipe;       // the server end; null when none
    std::unique_ptr<platform::PipeSender> m_sender;     // writes m_pipe; null when none
    std::mutex m_processLock;                           // guards m_process
    std::unique_ptr<platform::ChildProcess> m_process;  // null when none
    std::atomic<uint32_t> m_pid{0};
    std::atomic<bool> m_dead{false};
    std::atomic<bool> m_stopping{false};  // StopPlayer runs: the player's end is expected
    std::mutex m_deathLock;               // guards m_onDeath
    std::function<void(int)> m_onDeath;   // taken (emptied) when it runs
    Rect m_monitorRect;
    std::string m_monitorName;
    mutable std::mutex m_entryLock;  // guards m_entryPath (senders run on any thread)
    std::string m_entryPath;
    std::string m_pipeName;
    std::mutex m_stopLock;  // one StopPlayer at a time
    // Reads the player's pause notes from the pipe until it closes;
    // StopPlayer ends the pipe and joins it.
    std::function<void(bool)> m_onPause;
    std::thread m_reader;
};

// Stops every player of `players` together: each gets its exit command at
// once and their waits overlap, so the whole list takes as long as its
// slowest player, not the sum of them all. Null entries are skipped.
void StopPlayers(const std::vector<std::shared_ptr<PlayerProxy>>& players);
