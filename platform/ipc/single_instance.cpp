#include "platform/ipc/single_instance.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <vector>

#include "platform/ipc/unix_socket.h"
#include "platform/system/paths.h"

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
    struct stat held {
    }, named{};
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
    if (m_result == Result::Acquired && SameFile(m_fd, m_path)) unlink(m_path.c_str());
    close(m_fd);
}

// Activation requests are read without ever waiting on a client: each
// accepted connection gets a watch of its own on the main context and is read
// as its bytes arrive. A client that sends nothing is dropped after
// kClientTimeoutMs, and at most kMaxPendingClients wait at once (the oldest
// goes first), so idle connections can neither stall the window's thread nor
// pile up.
constexpr guint kClientTimeoutMs = 10000;
constexpr size_t kMaxPendingClients = 16;

struct ActivationListener::Impl {
    std::function<void(uint32_t)> onCommand;
    std::function<void(const std::string&, RequestReply)> onRequest;
    struct Endpoint {
        int fd = -1;
        guint watch = 0;
        std::string path;
    };
    std::vector<Endpoint> endpoints;

    // One accepted connection whose line has not come in yet.
    struct Client {
        Impl* owner = nullptr;
        int fd = -1;
        guint watch = 0;
        guint timer = 0;
        std::string buf;
    };
    std::list<std::unique_ptr<Client>> clients;  // oldest first

    // Removes the client's sources (except one that is ending itself by
    // returning G_SOURCE_REMOVE; its id is 0 by then) and closes it.
    void Drop(Client* c) {
        if (c->watch) g_source_remove(c->watch);
        if (c->timer) g_source_remove(c->timer);
        if (c->fd >= 0) close(c->fd);
        clients.remove_if([c](const std::unique_ptr<Client>& p) { return p.get() == c; });
    }

    static gboolean OnClientTimeout(gpointer data) noexcept {
        auto* c = static_cast<Client*>(data);
        c->timer = 0;
        c->owner->Drop(c);
        return G_SOURCE_REMOVE;
    }

    static gboolean OnClientReadable(gint fd, GIOCondition, gpointer data) noexcept {
        auto* c = static_cast<Client*>(data);
        bool done = false;
        while (!done) {
            char chunk[4096];
            ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
            if (n <= 0) break;  // the sender closed (its line is complete) or an error
            c->buf.append(chunk, static_cast<size_t>(n));
            done = c->buf.find('\n') != std::string::npos || c->buf.size() > kMaxRequestBytes;
        }
        // One line per connection: take it and stop reading.
        std::string line = std::move(c->buf);
        if (size_t end = line.find('\n'); end != std::string::npos) line.resize(end);
        Impl* self = c->owner;
        c->watch = 0;
        if (line.size() > kMaxRequestBytes || line.empty() || !IsRequest(line) || !self->onRequest) {
            self->Drop(c);
            self->Deliver(line);
            return G_SOURCE_REMOVE;
        }
        // A request keeps its connection until it is answered: the reply
        // owns the socket from here on.
        auto conn = std::make_shared<Connection>(c->fd);
        c->fd = -1;
        self->Drop(c);
        RequestReply reply = [conn](const std::string& text) { conn->Answer(text); };
        try {
            self->onRequest(line, std::move(reply));
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
    }

    // Activation commands are decimal numbers; every other line is a request.
    static bool IsRequest(const std::string& line) { return line[0] < '0' || line[0] > '9'; }

    // The socket of a request waiting for its answer; closed with the last
    // reply that refers to it, answered or not.
    struct Connection {
        explicit Connection(int f) : fd(f) {}
        ~Connection() {
            if (fd >= 0) close(fd);
        }
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;
        void Answer(const std::string& text) {
            if (fd < 0) return;
            // The answer is written whole, waiting at most two seconds for a
            // requester that does not read.
            int flags = fcntl(fd, F_GETFL);
            if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            timeval limit{2, 0};
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            size_t sent = 0;
            while (sent < text.size()) {
                ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            close(fd);
            fd = -1;
        }
        int fd = -1;
    };

    void Deliver(const std::string& line) {
        if (line.empty() || !onCommand) return;
        char* end = nullptr;
        unsigned long value = std::strtoul(line.c_str(), &end, 10);
        if (end == line.c_str() || (*end != '\n' && *end != '\0')) return;
        try {
            onCommand(static_cast<uint32_t>(value));
        } catch (...) {
        }
    }

    static gboolean OnReadable(gint fd, GIOCondition, gpointer data) noexcept {
        auto* self = static_cast<Impl*>(data);
        for (;;) {
            int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0) {
                if (errno == EINTR) continue;
                break;
            }
            struct ucred cred {};
            socklen_t len = sizeof cred;
            if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
                close(client);
                continue;
            }
            if (self->clients.size() >= kMaxPendingClients) self->Drop(self->clients.front().get());
            auto c = std::make_unique<Client>();
            c->owner = self;
            c->fd = client;
            c->watch = g_unix_fd_add(client, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnClientReadable,
                                     c.get());
            c->timer = g_timeout_add(kClientTimeoutMs, OnClientTimeout, c.get());
            self->clients.push_back(std::move(c));
        }
        return G_SOURCE_CONTINUE;
    }
};

ActivationListener::ActivationListener(const std::string& name, std::function<void(uint32_t)> onCommand,
                                       std::function<void(const std::string&, RequestReply)> onRequest)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->onCommand = std::move(onCommand);
    m_impl->onRequest = std::move(onRequest);
    for (const std::string& sock : {name + ".sock", name + "-" + std::to_string(getpid()) + ".sock"}) {
        Impl::Endpoint ep;
        ep.path = InRuntime(sock);
        ep.fd = Listen(ep.path);
        if (ep.fd < 0) continue;
        ep.watch = g_unix_fd_add(ep.fd, G_IO_IN, Impl::OnReadable, m_impl.get());
        m_impl->endpoints.push_back(ep);
    }
}

ActivationListener::~ActivationListener() {
    while (!m_impl->clients.empty()) m_impl->Drop(m_impl->clients.front().get());
    for (auto& ep : m_impl->endpoints) {
        if (ep.watch) g_source_remove(ep.watch);
        close(ep.fd);
        unlink(ep.path.c_str());
    }
}

bool ActivationListener::listening() const {
    return !m_impl->endpoints.empty();
}

bool SendToWellKnownInstance(const std::string& name, uint32_t command) {
    return Send(InRuntime(name + ".sock"), command);
}

RequestOutcome RequestWellKnownInstance(const std::string& name, const std::string& line, int timeoutMs,
                                        std::string& reply) {
    reply.clear();
    sockaddr_un addr;
    if (!FillAddress(InRuntime(name + ".sock"), addr)) return RequestOutcome::NotRunning;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return RequestOutcome::NotRunning;
    if (ConnectRetry(fd, addr) != 0) {
        close(fd);
        return RequestOutcome::NotRunning;
    }
    // The listener must be this user's too: a socket another user put there
    // gets no request.
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
        close(fd);
        return RequestOutcome::NotRunning;
    }
    const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(timeoutMs) * 1000;
    const std::string text = line + "\n";
    bool sent = true;
    for (size_t done = 0; done < text.size();) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            sent = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    bool closed = false;
    while (sent) {
        const gint64 left = (deadline - g_get_monotonic_time()) / 1000;
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int rc = poll(&p, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) break;
        char chunk[4096];
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            closed = n == 0;
            break;
        }
        reply.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    // The listener closes after its answer; a close with nothing said is no answer.
    return closed && !reply.empty() ? RequestOutcome::Replied : RequestOutcome::NoReply;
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
