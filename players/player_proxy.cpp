#include "players/player_proxy.h"

#include <cerrno>
#include <system_error>
#include <thread>

#include "app/log.h"
#include "platform/ipc/pipe.h"
#include "platform/ipc/pipe_sender.h"
#include "platform/system/paths.h"
#include "platform/system/process.h"
#include "players/protocol.h"

namespace {

std::mutex g_programLock;
std::string g_program;  // empty: the running executable

}  // namespace

PlayerProxy::PlayerProxy() = default;

PlayerProxy::~PlayerProxy() {
    StopPlayer();
}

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

    const int socketFd = server->connection().fd();
    const int exitFd = child->exitFd();
    {
        std::lock_guard<std::mutex> lock(m_processLock);
        m_process = std::move(child);
    }
    {
        std::unique_lock<std::shared_mutex> lock(m_pipeLock);
        m_pipe = std::move(server);
        m_pid = pid;
        m_dead = false;
        m_stopping = false;
        platform::PipeSender::Events events;
        events.onBroken = [this](int) { MarkDead(Gone::PipeBroken); };
        events.onProcessEnded = [this] { OnProcessEnded(); };
        m_sender = std::make_unique<platform::PipeSender>(socketFd, exitFd, kQueueBytes, std::move(events));
    }
    if (m_onPause) {
        // The pipe's other direction: the player's pause notes, one a line.
        try {
            platform::PipeConnection* conn = &m_pipe->connection();
            m_reader = std::thread([this, conn] {
                std::string buf;
                char chunk[256];
                for (;;) {
                    const ssize_t n = conn->Read(chunk, sizeof chunk);
                    if (n <= 0) break;
                    buf.append(chunk, static_cast<size_t>(n));
                    for (size_t nl; (nl = buf.find('\n')) != std::string::npos; buf.erase(0, nl + 1))
                        if (auto paused = ParsePauseNote(std::string_view(buf).substr(0, nl))) m_onPause(*paused);
                    if (buf.size() > 4096) buf.clear();  // no note is that long
                }
            });
        } catch (const std::system_error&) {
            WriteLog(LogChannel::Proxy, "pause notes of PID=%u not read: no thread", pid);
        }
    }
    WriteLog(LogChannel::Proxy, "player connected");
    if (!entryPath.empty()) SendTheme(entryPath);
    return true;
}

void PlayerProxy::StopPlayer() {
    std::lock_guard<std::mutex> stop(m_stopLock);
    bool hadProcess;
    {
        std::lock_guard<std::mutex> lock(m_processLock);
        hadProcess = m_process != nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(m_deathLock);
        m_onDeath = nullptr;
    }
    if (hadProcess) {
        // From here the player's end is expected, not a death to report.
        m_stopping = true;
        {
            std::shared_lock<std::shared_mutex> lock(m_pipeLock);
            if (m_sender && !m_dead) m_sender->Send(FrameCommand(BuildExitCommand()));
        }
        std::lock_guard<std::mutex> lock(m_processLock);
        if (!m_process->Wait(kExitTimeout)) {
            WriteLog(LogChannel::Proxy, "PID=%u did not exit gracefully, terminating", m_pid.load());
            m_process->Terminate(2);
            m_process->Wait(kKillWait);
        }
    }
    // The writer goes first: it uses the socket and the process descriptor.
    std::unique_ptr<platform::PipeSender> sender;
    std::unique_ptr<platform::PipeServer> pipe;
    {
        std::unique_lock<std::shared_mutex> lock(m_pipeLock);
        sender = std::move(m_sender);
        pipe = std::move(m_pipe);
    }
    if (sender) sender->Stop();
    sender.reset();
    // The reader returns once the pipe is shut, before its descriptor closes.
    if (pipe) pipe->connection().Shutdown();
    if (m_reader.joinable()) m_reader.join();
    if (pipe) pipe->Disconnect();
    {
        std::lock_guard<std::mutex> lock(m_processLock);
        m_process.reset();
        m_pid = 0;
    }
}

void PlayerProxy::SendCommand(std::string_view command) {
    std::shared_lock<std::shared_mutex> lock(m_pipeLock);
    if (!m_sender || m_dead) return;
    if (m_sender->Send(FrameCommand(command)) == platform::PipeSender::Result::Full) MarkDead(Gone::StoppedReading);
}

void PlayerProxy::MarkDead(Gone why) {
    if (m_stopping || m_dead.exchange(true)) return;
    if (why == Gone::PipeBroken)
        WriteLog(LogChannel::Proxy, "WriteFile broken pipe (PID=%u),mark dead", m_pid.load());
    else
        WriteLog(LogChannel::Proxy, "PID=%u stopped reading its pipe, mark dead", m_pid.load());
}

void PlayerProxy::OnProcessEnded() {
    // Reap it now, so no zombie stays until the next stop. StopPlayer holds
    // the lock while it waits for the process itself and reaps it then.
    int code = -1;
    {
        std::unique_lock<std::mutex> lock(m_processLock, std::try_to_lock);
        if (lock && m_process && m_process->HasExited()) code = m_process->exitCode();
    }
    MarkDead(Gone::PipeBroken);
    if (m_stopping) return;  // an end that StopPlayer asked for
    std::function<void(int)> handler;
    {
        std::lock_guard<std::mutex> lock(m_deathLock);
        handler.swap(m_onDeath);
    }
    if (handler) handler(code);
}

void PlayerProxy::SetDeathHandler(std::function<void(int)> handler) {
    std::lock_guard<std::mutex> lock(m_deathLock);
    m_onDeath = std::move(handler);
}

std::string PlayerProxy::entryPath() const {
    std::lock_guard lk(m_entryLock);
    return m_entryPath;
}

bool PlayerProxy::SendTheme(const std::string& entryPath) {
    if (entryPath.empty()) return false;
    {
        std::lock_guard lk(m_entryLock);
        m_entryPath = entryPath;
    }
    SendCommand(BuildThemeCommand(entryPath, m_monitorRect.left, m_monitorRect.top, m_monitorRect.Width(),
                                  m_monitorRect.Height()));
    return true;
}

bool PlayerProxy::SendExec(const char* script) {
    if (!script) return false;
    SendCommand(BuildExecCommand(script));
    return true;
}

void StopPlayers(const std::vector<std::shared_ptr<PlayerProxy>>& players) {
    // The first one on this thread, each other one on a thread of its own;
    // one that gets no thread is stopped here after the first.
    std::vector<std::thread> helpers;
    std::vector<PlayerProxy*> here;
    for (const auto& p : players) {
        if (!p) continue;
        if (here.empty()) {
            here.push_back(p.get());
            continue;
        }
        try {
            helpers.emplace_back([p] { p->StopPlayer(); });
        } catch (const std::system_error&) {
            here.push_back(p.get());
        }
    }
    for (PlayerProxy* p : here) p->StopPlayer();
    for (auto& t : helpers) t.join();
}
