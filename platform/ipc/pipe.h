#pragma once
// The player pipe on Linux: a Unix-domain stream socket.
//
// A pipe is known by its logical name "\\.\pipe\NAME" (what travels on the
// player's command line). The socket file is NAME inside the per-user runtime
// folder (platform::RuntimeDir(), mode 0700). NAME must be one plain file-name
// component of letters, digits, '.', '_' and '-' that does not start with a
// dot; any other logical name is refused (EINVAL) before a path is formed.
//
// Like the one-instance named pipe it stands in for, a server takes exactly
// one client: once it has accepted its peer it stops listening, so a later
// client finds the name "busy" (ECONNREFUSED) until the server is gone. Both
// ends check that the peer runs as the same user (SO_PEERCRED).
//
// Every call retries on EINTR; writes use MSG_NOSIGNAL, so a vanished peer is
// the error EPIPE rather than a signal.
#include <sys/types.h>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A move-only owner of one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int Release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset(int fd = -1);

private:
    int m_fd = -1;
};

// The socket file that stands for `logicalName` inside `folder`, or nullopt
// (and *err = EINVAL) when the name is not an acceptable logical pipe name or
// the path would not fit a socket address.
std::optional<std::string> PipeSocketPath(std::string_view logicalName, const std::string& folder, int* err = nullptr);

// One connected end of a pipe (either side). Reads and writes block.
class PipeConnection {
public:
    PipeConnection() = default;
    explicit PipeConnection(UniqueFd fd) : m_fd(std::move(fd)) {}
    PipeConnection(PipeConnection&&) noexcept = default;
    PipeConnection& operator=(PipeConnection&&) noexcept = default;

    bool valid() const { return static_cast<bool>(m_fd); }
    int fd() const { return m_fd.get(); }

    // Reads up to `size` bytes. Returns the count (> 0), 0 at end of stream
    // (the peer closed its end or Shutdown was called), or -1 with *err set.
    ssize_t Read(void* buffer, size_t size, int* err = nullptr);
    // Writes every byte (one blocking call per chunk the kernel takes).
    // False with *err set (EPIPE when the peer is gone) on failure.
    bool WriteAll(std::string_view bytes, int* err = nullptr);
    // Sends `bytes` only if the socket takes them all at once, never
    // waiting: false when the peer is gone or does not read (nothing or a
    // part was sent). For short notes that may be dropped.
    bool WriteNoWait(std::string_view bytes);
    // Ends both directions without closing the descriptor: a read blocked on
    // another thread returns 0. Safe to call from any thread, repeatedly.
    void Shutdown();
    // Closes the descriptor. Only when no other thread is inside Read.
    void Close() { m_fd.Reset(); }

private:
    UniqueFd m_fd;
};

// The server (control) side: creates the socket of one logical name.
class PipeServer {
public:
    // Creates the socket file for `logicalName` in `folder` (default: the
    // per-user runtime folder). A stale socket file of that name is removed
    // first; any other kind of file there is an error (EEXIST). Null with
    // *err set on failure.
    static std::unique_ptr<PipeServer> Create(std::string_view logicalName, int* err = nullptr);
    static std::unique_ptr<PipeServer> Create(std::string_view logicalName, const std::string& folder,
                                              int* err = nullptr);
    // Closes both sockets and removes the socket file (if it is still the
    // one this server made).
    ~PipeServer();
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    // Waits up to `timeout` for a client of the same user. A client of
    // another user is turned away and the wait goes on. True when connected;
    // then the server stops listening. False with *err = ETIMEDOUT on time-out,
    // ECANCELED after CancelWait, or another errno.
    bool WaitForClient(std::chrono::milliseconds timeout, int* err = nullptr);
    // Makes a WaitForClient on another thread return false at once (and every
    // later one). Safe from any thread.
    void CancelWait();

    bool connected() const { return m_connection.valid(); }
    // Writes every byte to the client, blocking. False with *err set (EPIPE
    // when the player is gone, ENOTCONN before a client connected). Several
    // threads may write at once: each call's bytes stay together on the
    // wire. (Not concurrently with Disconnect or destruction.)
    bool Write(std::string_view bytes, int* err = nullptr);
    // Closes the connection to the client (the player sees end of stream).
    void Disconnect() { m_connection.Close(); }
    // The connection itself: the proxy's writer thread sends on its
    // descriptor, its reader thread reads the player's pause notes.
    PipeConnection& connection() { return m_connection; }

    const std::string& socketPath() const { return m_path; }

private:
    PipeServer() = default;
    std::string m_path;
    UniqueFd m_listen;
    UniqueFd m_cancel;  // eventfd that CancelWait signals
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    PipeConnection m_connection;
    std::mutex m_writeLock;
};

// Outcome of a client's connection attempt, split the way the player's exit
// codes are: waiting for the pipe (absent or busy) or opening it.
struct PipeConnectResult {
    enum class Stage { Connected, WaitFailed, OpenFailed };
    Stage stage = Stage::WaitFailed;
    int error = 0;  // errno-style code when not connected
    PipeConnection connection;
};

// The client (player) side. A socket file that does not exist fails at once
// (WaitFailed, ENOENT). A server that exists but is busy (it has its one
// client, or has not started listening) is retried until `timeout`
// (WaitFailed, ETIMEDOUT). A name that is not acceptable fails WaitFailed,
// EINVAL. Creating the socket, a file in the way that is no socket
// (ENOTSOCK), a refused connection, or a server run by
// another user (EACCES) fail OpenFailed. `folder` defaults to the per-user
// runtime folder.
PipeConnectResult ConnectPipe(std::string_view logicalName, std::chrono::milliseconds timeout);
PipeConnectResult ConnectPipe(std::string_view logicalName, const std::string& folder,
                              std::chrono::milliseconds timeout);

}  // namespace platform
