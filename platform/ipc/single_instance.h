#pragma once
// One control process per user session: an advisory lock on a file in the
// per-user runtime folder, held for the life of the process, and a local
// socket through which a second copy activates the running one.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class SingleInstanceLock {
public:
    enum class Result {
        Acquired,        // this is the first copy; the lock is held until destruction
        AlreadyRunning,  // another process holds the lock
        Unavailable,     // the lock file could not be made: the rule is not enforced
    };
    explicit SingleInstanceLock(const std::string& name);
    // The copy that holds the lock removes its lock file, so the runtime
    // folder keeps nothing of a finished run.
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
    Result result() const { return m_result; }

private:
    int m_fd = -1;
    std::string m_path;
    Result m_result = Result::Unavailable;
};

// The answer to one request line: call it once with the reply text (it is
// written to the requester and the connection closed). Copies share the
// connection; when the last copy goes without an answer, the connection
// closes and the requester sees no reply.
using RequestReply = std::function<void(const std::string& reply)>;

// Listens for activation commands on the well-known socket `name` and on a
// socket of its own ("<name>-<pid>") in the runtime folder. The callbacks
// run on the thread that iterates the default main context. Peers of
// another user are refused.
//
// A line that is a decimal number is an activation command; any other line
// (at most kMaxRequestBytes) is a request, handed to `onRequest` with the
// means to answer it, at once or later.
class ActivationListener {
public:
    static constexpr size_t kMaxRequestBytes = 16384;
    ActivationListener(const std::string& name, std::function<void(uint32_t command)> onCommand,
                       std::function<void(const std::string& request, RequestReply reply)> onRequest = {});
    ~ActivationListener();
    ActivationListener(const ActivationListener&) = delete;
    ActivationListener& operator=(const ActivationListener&) = delete;
    bool listening() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Sends `command` to the copy listening on the well-known socket `name`.
// True when it was delivered.
bool SendToWellKnownInstance(const std::string& name, uint32_t command);
// Looks through the running processes for another one whose executable is
// `exePath` and that listens on its own activation socket; sends `command`
// to the first found. True when delivered.
bool SendToRunningInstance(const std::string& name, const std::string& exePath, uint32_t command);

// Sends one request line (no line break in it) to the copy listening on the
// well-known socket `name` and waits up to `timeoutMs` for its whole reply.
enum class RequestOutcome {
    Replied,     // `reply` holds the answer
    NotRunning,  // nobody listens on the socket
    NoReply,     // connected, but the answer did not come in time (or the line was refused)
};
RequestOutcome RequestWellKnownInstance(const std::string& name, const std::string& line, int timeoutMs,
                                        std::string& reply);

}  // namespace platform
