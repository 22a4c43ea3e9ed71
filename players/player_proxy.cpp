#include "players/player_proxy.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/time.h>

#include "app/log.h"
#include "platform/paths.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "players/protocol.h"

namespace {

std::mutex g_programLock;
std::string g_program;  // empty: the running executable

// Errors that mean the player is gone (the stand-ins for broken pipe, pipe
// being closed and no process on the other end).
bool IsBrokenPipe(int err) { return err == EPIPE || err == ECONNRESET || err == ENOTCONN || err == ESHUTDOWN; }

}  // namespace

PlayerProxy::PlayerProxy() = default;

PlayerProxy::~PlayerProxy() { StopPlayer(); }

void PlayerProxy::SetPlayerProgram(std::string path) {
    std::lock_guard<std::mutex> lock(g_programLock);
    g_program = std::move(path);
}

std::string PlayerProxy::PlayerProgram() {
    {
        std::lock_guard<std::mutex> lock(g_programLock);
        if (!g_program.empty()) return g_program;
    }
    return platform::ExecutablePath();
}

bool PlayerProxy::running() const {
    std::shared_lock<std::shared_mutex> lock(m_pipeLock);
    return m_pipe && m_pipe->connected();
}

bool PlayerProxy::StartPlayer(const std::string& entryPath, const Rect& monitorRect) {
    m_monitorRect = monitorRect;

    const std::string name = MakePlayerPipeName();
    m_pipeName = name;
    int err = 0;
    std::unique_ptr<platform::PipeServer> server = platform::PipeServer::Create(name, &err);
    if (!server) {
        WriteLog(LogChannel::Proxy, "CreateNamedPipe failed err=%d pipe=%s", err, name.c_str());
        return false;
    }

    // The command line is the program's own path, "--player" and the pipe
    // name; with an argument vector there is no quoting to get wrong.
    const std::string program = PlayerProgram();
    std::unique_ptr<platform::ChildProcess> child = platform::ChildProcess::Spawn(program, {"--player", name}, &err);
    if (!child) {
        WriteLog(LogChannel::Proxy, "CreateProcess failed err=%d", err);
        return false;  // the server (and its socket file) goes with `server`
    }
    const uint32_t pid = static_cast<uint32_t>(child->pid());
    WriteLog(LogChannel::Proxy, "spawned PID=%u pipe=%s", pid, name.c_str());

    // Wait for the connection, at most 5000 ms. A player that ends before it
    // connects ends the wait early: it can no longer connect.
    bool connected = false;
    int waitErr = ETIMEDOUT;
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            waitErr = ETIMEDOUT;
            break;
        }
        const auto slice = std::min(left, std::chrono::milliseconds(100));
        if (server->WaitForClient(slice, &waitErr)) {
            connected = true;
            break;
        }
        if (waitErr != ETIMEDOUT) break;
        if (child->HasExited()) {
            waitErr = ECHILD;
            break;
        }
    }
    if (!connected) {
        // The wait's own outcome (time-out, or the player gone) is logged;
        // a failure of the socket itself only ends the wait.
        if (waitErr == ETIMEDOUT || waitErr == ECHILD)
            WriteLog(LogChannel::Proxy, "ConnectNamedPipe timeout/err=%d", waitErr);
        WriteLog(LogChannel::Proxy, "player did not connect, killing");
        child->Terminate(1);
        child->Wait(kKillWait);
        return false;  // process handle and pipe are released here
    }

    {
        std::unique_lock<std::shared_mutex> lock(m_pipeLock);
        m_pipe = std::move(server);
        m_process = std::move(child);
        m_pid = pid;
    }
    WriteLog(LogChannel::Proxy, "player connected");
    if (!entryPath.empty()) SendTheme(entryPath);
    return true;
}

void PlayerProxy::StopPlayer() {
    std::lock_guard<std::mutex> stop(m_stopLock);
    if (m_process) {
        // The exit command goes out only if no other sender is stuck on a
        // player that stopped reading, and is itself bounded in time: a hung
        // player must not hang its stopper.
        {
            std::shared_lock<std::shared_mutex> lock(m_pipeLock);
            if (m_pipe && m_pipe->connected() && m_writeLock.try_lock_for(kExitTimeout)) {
                m_pipe->SetWriteTimeout(kExitTimeout);
                WriteToPipe(FrameCommand(BuildExitCommand()));
                m_writeLock.unlock();
            }
        }
        if (!m_process->Wait(kExitTimeout)) {
            WriteLog(LogChannel::Proxy, "PID=%u did not exit gracefully, terminating", m_pid.load());
            m_process->Terminate(2);
            m_process->Wait(kKillWait);
        }
        m_process.reset();
        m_pid = 0;
    }
    ClosePipe();
}

void PlayerProxy::ClosePipe() {
    {
        // Wake any sender blocked on a full socket, then wait for the senders
        // to leave before the descriptor goes away.
        std::shared_lock<std::shared_mutex> lock(m_pipeLock);
        if (!m_pipe) return;
        m_pipe->connection().Shutdown();
    }
    std::unique_ptr<platform::PipeServer> closing;
    {
        std::unique_lock<std::shared_mutex> lock(m_pipeLock);
        closing = std::move(m_pipe);
    }
    if (closing) closing->Disconnect();
}

void PlayerProxy::SendCommand(std::string_view command) {
    std::shared_lock<std::shared_mutex> lock(m_pipeLock);
    if (!m_pipe) return;
    const std::string bytes = FrameCommand(command);
    std::lock_guard<std::timed_mutex> write(m_writeLock);
    WriteToPipe(bytes);
}

void PlayerProxy::WriteToPipe(std::string_view bytes) {
    int err = 0;
    if (!m_pipe->Write(bytes, &err) && IsBrokenPipe(err))
        WriteLog(LogChannel::Proxy, "WriteFile broken pipe (PID=%u),mark dead", m_pid.load());
}

bool PlayerProxy::SendTheme(const std::string& entryPath) {
    if (entryPath.empty()) return false;
    SendCommand(BuildThemeCommand(entryPath, m_monitorRect.left, m_monitorRect.top, m_monitorRect.Width(),
                                  m_monitorRect.Height()));
    return true;
}

bool PlayerProxy::SendExec(const char* script) {
    if (!script) return false;
    SendCommand(BuildExecCommand(script));
    return true;
}
