/*
 * Turns a logical pipe name into a socket file path and opens either end of the stream that runs
 * through it. The server side binds and listens in Create, then WaitForClient accepts one peer,
 * keeps it as the connection and drops the listener, so a server object serves a single client in
 * its life. The client side, ConnectPipe, polls the same path with fresh sockets until it
 * connects, fails for good or runs out of time. Both sides derive the path through PipeSocketPath
 * and compare user ids before handing out a PipeConnection. Failures come back as errno values
 * through an optional pointer or the result struct.
 */
#include "platform/ipc/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <thread>

#include "platform/ipc/unix_socket.h"
#include "platform/system/paths.h"

namespace platform {

namespace {

using unix_socket::ConnectRetry;
using unix_socket::FillAddress;

constexpr std::string_view kNamespace = "\\\\.\\pipe\\";

// No slash is in the allowed set and a leading dot is refused, so "..", "a/b" and hidden names all
// fail and the result cannot leave the folder it is appended to.
bool AcceptableComponent(std::string_view name) {
    if (name.empty() || name.size() > 100 || name.front() == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// The kernel supplies these credentials, not the peer's own data. A failed query counts as a
// different user, so the caller turns the peer away.
bool PeerIsSameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == geteuid();
}

// Clamped at 0 because poll takes a negative timeout as "wait for ever". The cast truncates, so
// 0.9 ms left already counts as 0.
int64_t MsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? left.count() : 0;
}

void SetErr(int* err, int value) {
    if (err) *err = value;
}

}  // namespace

// The old descriptor is closed before the new one is stored, so `fd` must not be the one already
// held.
void UniqueFd::Reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);  // no retry on EINTR: Linux has closed it already
    m_fd = fd;
}

// For example, "\\.\pipe\player-1" with folder "/run/app" gives "/run/app/player-1"; a folder that
// already ends in a slash gets no second one.
std::optional<std::string> PipeSocketPath(std::string_view logicalName, const std::string& folder, int* err) {
    if (logicalName.substr(0, kNamespace.size()) != kNamespace || folder.empty()) {
        SetErr(err, EINVAL);
        return std::nullopt;
    }
    const std::string_view component = logicalName.substr(kNamespace.size());
    if (!AcceptableComponent(component)) {
        SetErr(err, EINVAL);
        return std::nullopt;
    }
    std::string path = folder;
    if (path.back() != '/') path += '/';
    path += component;
    // Equal length is refused too, since the terminating NUL needs a byte: with Linux's 108-byte
    // sun_path the longest path is 107 characters.
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        SetErr(err, ENAMETOOLONG);
        return std::nullopt;
    }
    return path;
}

// --- PipeConnection ---------------------------------------------------------

ssize_t PipeConnection::Read(void* buffer, size_t size, int* err) {
    // An empty connection needs no check of its own: recv on descriptor -1 fails with EBADF and is
    // reported like any other error.
    for (;;) {
        const ssize_t n = ::recv(m_fd.get(), buffer, size, 0);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        SetErr(err, errno);
        return -1;
    }
}

bool PipeConnection::WriteAll(std::string_view bytes, int* err) {
    if (!m_fd) {
        SetErr(err, ENOTCONN);
        return false;
    }
    // Counts what the kernel has taken. If 6 of 10 bytes go out first, the next send starts at
    // offset 6 with 4 left. An error after that leaves those 6 sent, and the caller is not told
    // how many.
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(m_fd.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetErr(err, errno);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool PipeConnection::WriteNoWait(std::string_view bytes) {
    if (!m_fd) return false;
    for (;;) {
        const ssize_t n = ::send(m_fd.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A full socket buffer gives -1 and a partial send a smaller count, so both compare
        // unequal and return false. Only an interrupted call is tried again.
        return n == static_cast<ssize_t>(bytes.size());
    }
}

void PipeConnection::Shutdown() {
    // The descriptor stays open on purpose: its number cannot be reused for another file while a
    // reader thread still holds it.
    if (m_fd) ::shutdown(m_fd.get(), SHUT_RDWR);
}

// --- PipeServer -------------------------------------------------------------

std::unique_ptr<PipeServer> PipeServer::Create(std::string_view logicalName, int* err) {
    const auto folder = RuntimeDir();
    if (!folder) {
        SetErr(err, EACCES);
        return nullptr;
    }
    return Create(logicalName, *folder, err);
}

std::unique_ptr<PipeServer> PipeServer::Create(std::string_view logicalName, const std::string& folder, int* err) {
    const auto path = PipeSocketPath(logicalName, folder, err);
    if (!path) return nullptr;
    sockaddr_un addr;
    FillAddress(*path, addr);  // PipeSocketPath has checked that it fits

    // Only a socket may be replaced: a stale one from a crashed run is in the
    // way of bind, anything else is somebody's file.
    struct stat st {};
    // lstat does not follow links, so a symbolic link, even one to a socket, is refused with
    // EEXIST and never removed.
    if (::lstat(path->c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            SetErr(err, EEXIST);
            return nullptr;
        }
        ::unlink(path->c_str());
    }

    std::unique_ptr<PipeServer> server(new PipeServer());
    server->m_listen = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    server->m_cancel = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!server->m_listen || !server->m_cancel) {
        SetErr(err, errno);
        return nullptr;
    }
    // The folder is 0700 already; the socket itself is private as well.
    const mode_t old = ::umask(0177);
    // Mask 0177 leaves at most mode 0600 on the new file. The mask belongs to the whole process,
    // so it is restored right after bind, whether or not bind worked.
    const int bound = ::bind(server->m_listen.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int bindErr = errno;
    ::umask(old);
    if (bound != 0) {
        SetErr(err, bindErr);
        return nullptr;
    }
    // Set only once bind has made the file. On the earlier failures the path is still empty, so
    // the destructor removes nothing.
    server->m_path = *path;
    // Device and inode identify this very file, so the destructor can tell it from one that a
    // later server has put under the same name.
    if (::lstat(path->c_str(), &st) == 0) {
        server->m_dev = st.st_dev;
        server->m_ino = st.st_ino;
    }
    if (::listen(server->m_listen.get(), 1) != 0) {
        SetErr(err, errno);
        return nullptr;  // the destructor removes the file
    }
    return server;
}

PipeServer::~PipeServer() {
    m_connection.Close();
    m_listen.Reset();
    if (!m_path.empty()) {
        struct stat st {};
        if (::lstat(m_path.c_str(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino) ::unlink(m_path.c_str());
    }
}

bool PipeServer::WaitForClient(std::chrono::milliseconds timeout, int* err) {
    // An existing connection wins over everything else, even an earlier CancelWait. After a
    // Disconnect the listener is already gone, so a new wait ends in EBADF.
    if (m_connection.valid()) return true;
    if (!m_listen) {
        SetErr(err, EBADF);
        return false;
    }
    // One deadline for the whole wait: interrupted calls and rejected clients do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pollfd fds[2] = {{m_listen.get(), POLLIN, 0}, {m_cancel.get(), POLLIN, 0}};
        const int64_t left = MsLeft(deadline);
        const int r = ::poll(fds, 2, static_cast<int>(left));
        if (r < 0) {
            if (errno == EINTR) continue;
            SetErr(err, errno);
            return false;
        }
        // Looked at before the time-out and the listener, so a cancel wins even when a client is
        // waiting. The eventfd is not read here; it stays readable and cancels later waits as
        // well.
        if (fds[1].revents) {
            SetErr(err, ECANCELED);
            return false;
        }
        if (r == 0) {
            SetErr(err, ETIMEDOUT);
            return false;
        }
        UniqueFd client(::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) {
            // The client may vanish between poll and accept; that only ends this attempt, not the
            // wait.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
            SetErr(err, errno);
            return false;
        }
        if (!PeerIsSameUser(client.get())) continue;  // turned away; keep waiting
        // `client` closes itself on the paths above; from here the connection owns it.
        m_connection = PipeConnection(std::move(client));
        // One instance only: later clients find the name busy.
        m_listen.Reset();
        return true;
    }
}

void PipeServer::CancelWait() {
    const uint64_t one = 1;
    if (m_cancel) {
        ssize_t n;
        do {
            n = ::write(m_cancel.get(), &one, sizeof one);
        } while (n < 0 && errno == EINTR);
    }
}

bool PipeServer::Write(std::string_view bytes, int* err) {
    // Held across the whole WriteAll, because one message may take several sends and another
    // thread's bytes could otherwise land between them.
    std::lock_guard<std::mutex> guard(m_writeLock);
    return m_connection.WriteAll(bytes, err);
}

// --- client -----------------------------------------------------------------

PipeConnectResult ConnectPipe(std::string_view logicalName, std::chrono::milliseconds timeout) {
    const auto folder = RuntimeDir();
    if (!folder) {
        PipeConnectResult result;
        result.error = ENOENT;  // no runtime folder: no pipe can exist
        return result;
    }
    return ConnectPipe(logicalName, *folder, timeout);
}

PipeConnectResult ConnectPipe(std::string_view logicalName, const std::string& folder,
                              std::chrono::milliseconds timeout) {
    PipeConnectResult result;
    const auto path = PipeSocketPath(logicalName, folder, &result.error);
    if (!path) return result;
    sockaddr_un addr;
    FillAddress(*path, addr);  // PipeSocketPath has checked that it fits

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // A name that no server offers fails at once; only a busy one is waited for.
        struct stat st {};
        // Checked anew on each round, so a server that removes its file while this client waits
        // ends the wait with ENOENT.
        if (::stat(path->c_str(), &st) != 0) {
            result.stage = PipeConnectResult::Stage::WaitFailed;
            result.error = errno;
            return result;
        }
        if (!S_ISSOCK(st.st_mode)) {  // something else is in the way: it cannot be opened
            result.stage = PipeConnectResult::Stage::OpenFailed;
            result.error = ENOTSOCK;
            return result;
        }
        // Non-blocking, so that a full backlog shows up as EAGAIN here instead of holding connect
        // past the deadline.
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd) {
            result.stage = PipeConnectResult::Stage::OpenFailed;
            result.error = errno;
            return result;
        }
        const int rc = ConnectRetry(fd.get(), addr);
        // Saved at once, before later calls can change errno.
        const int connectErr = rc == 0 ? 0 : errno;
        if (rc == 0) {
            // Back to blocking reads, as the reader thread expects.
            const int flags = ::fcntl(fd.get(), F_GETFL);
            ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
            if (!PeerIsSameUser(fd.get())) {
                result.stage = PipeConnectResult::Stage::OpenFailed;
                result.error = EACCES;
                return result;
            }
            result.stage = PipeConnectResult::Stage::Connected;
            result.error = 0;
            result.connection = PipeConnection(std::move(fd));
            return result;
        }
        // The file was removed between the stat above and connect; it counts as an absent name.
        if (connectErr == ENOENT) {
            result.stage = PipeConnectResult::Stage::WaitFailed;
            result.error = ENOENT;
            return result;
        }
        const bool busy = connectErr == ECONNREFUSED || connectErr == EAGAIN;
        if (!busy) {
            result.stage = PipeConnectResult::Stage::OpenFailed;
            result.error = connectErr;
            return result;
        }
        // Tested after the attempt, so even a zero timeout tries once.
        if (MsLeft(deadline) <= 0) {
            result.stage = PipeConnectResult::Stage::WaitFailed;
            result.error = ETIMEDOUT;
            return result;
        }
        // The last sleep is cut to what is left: a 50 ms timeout tries at about 0, 20, 40 and 50
        // ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(20, MsLeft(deadline))));
    }
}

}  // namespace platform
