#pragma once
// PlayerProxy: the control process's handle on one wallpaper player process.
//
// A proxy starts its player (this program with "--player" and a fresh pipe
// name), serves the player's pipe, sends it commands and stops it, first with
// the exit command and then by force. Players die with the control process
// whatever ends it (platform/process.h) and end themselves on a broken pipe.
//
// Threads: StartPlayer runs on an apply worker; SendCommand/SendTheme/SendExec
// may run on any thread, also on several at once and while StopPlayer runs on
// another (senders copy the main window's player list and send outside its
// lock; shared ownership keeps the proxy alive until each send has returned).
// Each command goes out whole in one blocking write, never interleaved with
// another thread's command. StopPlayer unblocks a sender stuck on a player
// that no longer reads. Do not call StartPlayer concurrently with anything
// else on the same proxy.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/geometry.h"

namespace platform {
class ChildProcess;
class PipeServer;
}  // namespace platform

class PlayerProxy {
public:
    // How long StartPlayer waits for the player to connect, and StopPlayer
    // for the player to end after the exit command.
    static constexpr std::chrono::milliseconds kConnectTimeout{5000};
    static constexpr std::chrono::milliseconds kExitTimeout{2000};
    static constexpr std::chrono::milliseconds kKillWait{1000};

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

    // The player's process id; 0 when there is none.
    uint32_t pid() const { return m_pid.load(); }
    // The rectangle given to StartPlayer (screen pixels).
    const Rect& monitorRect() const { return m_monitorRect; }
    // The logical pipe name of the last start ("\\.\pipe\kvs-GUID"); empty before.
    const std::string& pipeName() const { return m_pipeName; }
    bool running() const;

    // The program players run: the running executable unless set. A test
    // binary that drives real players sets it to build/screen (then every
    // proxy of the process uses that path). Set it before the first start.
    static void SetPlayerProgram(std::string path);
    static std::string PlayerProgram();

private:
    void ClosePipe();
    // One framed command onto m_pipe; a player that is gone gets a log line.
    // The caller holds m_pipeLock (shared or more) and m_writeLock.
    void WriteToPipe(std::string_view bytes);

    // Guards the lifetime of m_pipe against senders: senders hold it shared,
    // StopPlayer/StartPlayer replace or close the pipe holding it exclusive.
    mutable std::shared_mutex m_pipeLock;
    std::unique_ptr<platform::PipeServer> m_pipe;  // the server end; null when none
    // One writer at a time, so commands of two threads never interleave.
    std::timed_mutex m_writeLock;
    std::unique_ptr<platform::ChildProcess> m_process;  // null when none
    std::atomic<uint32_t> m_pid{0};
    Rect m_monitorRect;
    std::string m_pipeName;
    std::mutex m_stopLock;  // one StopPlayer at a time
};
