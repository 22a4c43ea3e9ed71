#include "platform/system/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

extern char** environ;

namespace platform {
namespace {

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    return -1;
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void ExecChild(pid_t parent, const char* program, char* const* argv, int errorFd) {
    // The kernel kills this child when the forking thread ends; that thread
    // is the spawner, which ends only with the process.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended between fork and prctl: then nobody would
    // ever send the signal.
    if (::getppid() != parent) ::_exit(127);

    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGPIPE, &dfl, nullptr);

    // No descriptor besides 0, 1 and 2 survives the exec, whatever other
    // threads of the parent opened without close-on-exec.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        struct rlimit rl {};
        long top = 65536;
        if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < 65536)
            top = static_cast<long>(rl.rlim_cur);
        for (int fd = 3; fd < top; ++fd) {
            if (fd != errorFd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    ::execve(program, argv, environ);
    const int e = errno;
    ssize_t n;
    do {
        n = ::write(errorFd, &e, sizeof e);
    } while (n < 0 && errno == EINTR);
    ::_exit(127);
}

struct SpawnRequest {
    const std::string* program = nullptr;
    const std::vector<std::string>* args = nullptr;
    bool done = false;
    pid_t pid = -1;
    int error = 0;
};

// The one thread that forks. It is made on first use and never ends (its
// state is deliberately never destroyed), so PR_SET_PDEATHSIG fires only when
// the whole process goes.
class Spawner {
public:
    static Spawner& Instance() {
        static Spawner* instance = new Spawner();
        return *instance;
    }

    void Run(SpawnRequest& request) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_queue.push_back(&request);
        m_wake.notify_all();
        m_wake.wait(lock, [&] { return request.done; });
    }

private:
    Spawner() {
        std::thread([this] { Loop(); }).detach();
    }

    void Loop() {
        // Signals are for the other threads; this one only forks.
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [&] { return !m_queue.empty(); });
            SpawnRequest* request = m_queue.front();
            m_queue.pop_front();
            lock.unlock();
            Fork(*request);
            lock.lock();
            request->done = true;
            m_wake.notify_all();
        }
    }

    static void Fork(SpawnRequest& request) {
        // Everything the child needs is built before the fork.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(request.program->c_str()));
        for (const auto& a : *request.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);

        int errorPipe[2];
        if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
            request.error = errno;
            return;
        }
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) ExecChild(parent, request.program->c_str(), argv.data(), errorPipe[1]);
        const int forkErr = errno;
        ::close(errorPipe[1]);
        if (pid < 0) {
            ::close(errorPipe[0]);
            request.error = forkErr;
            return;
        }
        // The write end closes at a successful exec: zero bytes mean started.
        int childErr = 0;
        ssize_t n;
        do {
            n = ::read(errorPipe[0], &childErr, sizeof childErr);
        } while (n < 0 && errno == EINTR);
        ::close(errorPipe[0]);
        if (n == static_cast<ssize_t>(sizeof childErr)) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            request.error = childErr;
            return;
        }
        request.pid = pid;
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<SpawnRequest*> m_queue;
};

}  // namespace

std::string FindProgramInPath(const std::string& name) {
    if (name.empty()) return {};
    auto executable = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string::npos) return executable(name) ? name : std::string();
    const char* env = ::getenv("PATH");
    const std::string path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string dir = end > start ? path.substr(start, end - start) : ".";
        std::string candidate = dir + "/" + name;
        if (dir[0] == '/' && executable(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

std::unique_ptr<ChildProcess> ChildProcess::Spawn(const std::string& program, const std::vector<std::string>& args,
                                                  int* err) {
    if (program.empty() || program[0] != '/') {
        if (err) *err = ENOENT;
        return nullptr;
    }
    SpawnRequest request;
    request.program = &program;
    request.args = &args;
    Spawner::Instance().Run(request);
    if (request.pid <= 0) {
        if (err) *err = request.error ? request.error : EAGAIN;
        return nullptr;
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(request.pid, PidfdOpen(request.pid)));
}

ChildProcess::~ChildProcess() {
    if (m_pidfd >= 0) ::close(m_pidfd);
}

bool ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (m_reaped) return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_reaped = true;
            if (WIFEXITED(status)) {
                m_exitCode = WEXITSTATUS(status);
            } else if (WIFSIGNALED(status)) {
                m_signaled = true;
                m_exitCode = (m_terminated && WTERMSIG(status) == SIGKILL) ? m_terminateCode : 128 + WTERMSIG(status);
            }
            return true;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            // Somebody else reaped it (or SIGCHLD is ignored): it is gone.
            m_reaped = true;
            if (m_terminated) m_exitCode = m_terminateCode;
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (m_pidfd >= 0) {
            // The descriptor becomes readable when the child ends.
            pollfd pfd{m_pidfd, POLLIN, 0};
            const int p = ::poll(&pfd, 1, static_cast<int>(left.count()));
            if (p < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
}

bool ChildProcess::Terminate(int exitCode) {
    if (Wait(std::chrono::milliseconds(0))) return false;
    // Not reaped yet, so the pid cannot have been reused.
    if (::kill(m_pid, SIGKILL) != 0) return false;
    m_terminated = true;
    m_terminateCode = exitCode;
    return true;
}

}  // namespace platform
