/*
 * Keeps one copy of a program per user and lets other copies pass it a numeric command.
 * SingleInstanceLock holds an flock on a file in the runtime folder and records whether this copy
 * got it. ActivationListener binds two Unix sockets there, one under the shared name and one with
 * its process id added, and hands parsed commands to a callback from the GLib main loop. On the
 * sending side, one function uses the shared name and the other searches /proc for processes
 * running a given executable and tries their sockets.
 */
#include "platform/single_instance.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/paths.h"
#include "platform/unix_socket.h"

namespace platform {

namespace {

using unix_socket::ConnectRetry;
using unix_socket::FillAddress;

std::string InRuntime(const std::string& name) {
    auto dir = RuntimeDir();
    return dir ? *dir + "/" + name : std::string();
}

int Listen(const std::string& path) {
    sockaddr_un addr;
    if (!FillAddress(path, addr)) return -1;
    // Non-blocking, because OnReadable accepts in a loop until no connection is left; on a
    // blocking socket the last accept4 would hold up the main loop.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    unlink(path.c_str());  // a stale socket of a crashed run
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool Send(const std::string& path, uint32_t command) {
    sockaddr_un addr;
    if (!FillAddress(path, addr)) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = false;
    if (ConnectRetry(fd, addr) == 0) {
        std::string line = std::to_string(command) + "\n";
        ssize_t n;
        do {
            // With MSG_NOSIGNAL a peer that closed early gives an EPIPE error; otherwise SIGPIPE
            // would by default end this process.
            n = send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        ok = n == static_cast<ssize_t>(line.size());
    }
    close(fd);
    return ok;
}

}  // namespace

namespace {

// True when `path` still names the file open as `fd`.
bool SameFile(int fd, const std::string& path) {
    struct stat held {}, named {};
    return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

SingleInstanceLock::SingleInstanceLock(const std::string& name) {
    std::string path = InRuntime(name);
    if (path.empty()) return;
    // A holder that ends removes the file while it still holds the lock; a
    // copy that opened that file just before then gets a lock on a file no
    // longer there, sees it and opens the name afresh.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0) return;
        // The kernel drops the lock when the holder ends, however it ends, so
        // a file left by a crashed run never blocks the next start.
        int rc;
        do {
            // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, the one error read as
            // another copy running; other errors leave m_result as it was.
            rc = flock(m_fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            if (errno == EWOULDBLOCK) m_result = Result::AlreadyRunning;
            return;
        }
        if (SameFile(m_fd, path)) {
            m_result = Result::Acquired;
            m_path = path;
            return;
        }
        close(m_fd);
        m_fd = -1;
    }
}

SingleInstanceLock::~SingleInstanceLock() {
    if (m_fd < 0) return;
    // The unlink comes before the close, while the lock is still held. After a release another
    // copy could lock this same file, and removing its name then would let a third copy create and
    // lock a new one. A copy that did not get the lock leaves the holder's file alone.
    if (m_result == Result::Acquired && SameFile(m_fd, m_path)) unlink(m_path.c_str());
    close(m_fd);
}

struct ActivationListener::Impl {
    std::function<void(uint32_t)> onCommand;
    struct Endpoint {
        int fd = -1;
        guint watch = 0;
        std::string path;
    };
    std::vector<Endpoint> endpoints;

    static gboolean OnReadable(gint fd, GIOCondition, gpointer data) noexcept {
        auto* self = static_cast<Impl*>(data);
        for (;;) {
            int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR) continue;
                break;
            }
            struct ucred cred{};
            socklen_t len = sizeof cred;
            bool sameUser = getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
            char buf[32] = {};
            size_t got = 0;
            if (sameUser) {
                // The sender writes one short line and closes; read it whole.
                struct timeval tv{1, 0};
                // accept4 does not pass on the listener's non-blocking mode, so recv could wait
                // without end for a silent peer; this limits each wait to one second.
                setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                // At most 31 of the 32 bytes are filled, so the zeroed last byte still ends the
                // string for strtoul.
                while (got < sizeof buf - 1) {
                    ssize_t n = recv(client, buf + got, sizeof buf - 1 - got, 0);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                    got += static_cast<size_t>(n);
                    if (std::memchr(buf, '\n', got)) break;
                }
            }
            close(client);
            if (got > 0 && self->onCommand) {
                char* end = nullptr;
                unsigned long value = std::strtoul(buf, &end, 10);
                // "7\n" gives 7 with end on the newline and is accepted; "7x" stops at the x and a
                // lone newline has no digits, so neither reaches the callback.
                if (end != buf && (*end == '\n' || *end == '\0')) {
                    try {
                        self->onCommand(static_cast<uint32_t>(value));
                    } catch (...) {
                    }
                }
            }
        }
        return G_SOURCE_CONTINUE;
    }
};

ActivationListener::ActivationListener(const std::string& name, std::function<void(uint32_t)> onCommand)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->onCommand = std::move(onCommand);
    for (const std::string& sock : {name + ".sock", name + "-" + std::to_string(getpid()) + ".sock"}) {
        Impl::Endpoint ep;
        ep.path = InRuntime(sock);
        ep.fd = Listen(ep.path);
        // A socket that cannot listen is left out, and the other one may still work.
        if (ep.fd < 0) continue;
        // The watch keeps a bare pointer to Impl, so the destructor has to remove it before Impl
        // goes.
        ep.watch = g_unix_fd_add(ep.fd, G_IO_IN, Impl::OnReadable, m_impl.get());
        m_impl->endpoints.push_back(ep);
    }
}

ActivationListener::~ActivationListener() {
    for (auto& ep : m_impl->endpoints) {
        // The watch goes before the descriptor is closed, so the main loop does not poll a closed
        // or reused number.
        if (ep.watch) g_source_remove(ep.watch);
        close(ep.fd);
        unlink(ep.path.c_str());
    }
}

bool ActivationListener::listening() const { return !m_impl->endpoints.empty(); }

bool SendToWellKnownInstance(const std::string& name, uint32_t command) {
    return Send(InRuntime(name + ".sock"), command);
}

bool SendToRunningInstance(const std::string& name, const std::string& exePath, uint32_t command) {
    DIR* proc = opendir("/proc");
    if (!proc) return false;
    bool sent = false;
    const pid_t self = getpid();
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == self) continue;
        std::string link = std::string("/proc/") + e->d_name + "/exe";
        char buf[4096];
        ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
        // A process whose link cannot be read is skipped. A matching one that does not take the
        // command does not end the search.
        if (n <= 0 || std::string(buf, static_cast<size_t>(n)) != exePath) continue;
        if (Send(InRuntime(name + "-" + std::to_string(pid) + ".sock"), command)) {
            sent = true;
            break;
        }
    }
    closedir(proc);
    return sent;
}

}  // namespace platform
