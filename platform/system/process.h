#pragma once
// Child processes of the control process (players, archive tools).
//
// Every child started here dies with the control process, however that ends
// (a kill -9 included): the kernel sends it SIGKILL when its parent goes
// (PR_SET_PDEATHSIG). That signal is tied to the thread that forked, so all
// forks happen on one spawner thread that lives as long as the process;
// Spawn hands its request to that thread and waits for the outcome. A child
// inherits no descriptors besides standard input, output and error, and the
// parent's environment and current folder.
#include <sys/types.h>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The full path of `name` found in $PATH (a default search path when unset),
// the first executable regular file; empty when there is none. A name that
// holds a slash is returned as it is when it is executable.
std::string FindProgramInPath(const std::string& name);

class ChildProcess {
public:
    // Starts `program` (a full path; no PATH search) with `args` after
    // argv[0] (which is `program`). Null with *err set (errno of the fork or
    // of the exec, e.g. ENOENT, EACCES) when it could not be started.
    static std::unique_ptr<ChildProcess> Spawn(const std::string& program, const std::vector<std::string>& args,
                                               int* err = nullptr);
    // Does not wait and does not kill: a child still running at destruction
    // is reaped later by nobody until the control process ends (callers stop
    // it first). Releases the process handle.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // A descriptor that becomes readable once the child has ended (to wait
    // for it among other things); -1 where the system offers none. It stays
    // the process object's.
    int exitFd() const { return m_pidfd; }

    // Waits up to `timeout` for the child to end (0: just look). True when it
    // has ended; it is then reaped and exitCode() is known.
    bool Wait(std::chrono::milliseconds timeout);
    // True once the child has ended (reaps it when it has).
    bool HasExited() { return Wait(std::chrono::milliseconds(0)); }
    // Ends the child at once (SIGKILL). A POSIX parent cannot choose the
    // exit status of a killed child; `exitCode` is what the caller would
    // have wanted and is only recorded for exitCode(). False when the child
    // had already ended.
    bool Terminate(int exitCode);
    // After Wait returned true: the exit status (0..255), or 128 + signal
    // number for a child ended by a signal, or the code given to Terminate
    // when the child died of that call's SIGKILL. -1 before that.
    int exitCode() const { return m_exitCode; }
    // True when the child ended by a signal (Terminate included).
    bool killedBySignal() const { return m_signaled; }

private:
    ChildProcess(pid_t pid, int pidfd) : m_pid(pid), m_pidfd(pidfd) {}
    pid_t m_pid = 0;
    int m_pidfd = -1;  // process descriptor (pidfd_open), -1 when unsupported
    bool m_reaped = false;
    bool m_terminated = false;
    int m_terminateCode = 0;
    int m_exitCode = -1;
    bool m_signaled = false;
};

}  // namespace platform
