#pragma once
// The application object: process-wide start-up, the choice of run mode,
// the single-instance rule and the modal run of the main window.
#include <memory>

namespace platform {
class SignalWatch;
class SingleInstanceLock;
}  // namespace platform

class DEzizizOde {
public:
    static DEzizizOde& Instance();
    // Runs InitInstance and, for a control process, ExitInstance; returns the
    // process exit code. A player or second copy exits from inside.
    int Run(int argc, char** argv);

    // Start-up; returns false on every path that reaches its end.
    bool InitInstance(int argc, char** argv);
    // The control process's one way out, whatever ended it (the window's
    // "退出", a termination signal, no display): process-wide services stop
    // here and the files the process made go. Returns the exit code.
    int ExitInstance();

private:
    DEzizizOde();
    ~DEzizizOde();
    int m_exitCode = 0;
    // Held from the single-instance check until ExitInstance.
    std::unique_ptr<platform::SingleInstanceLock> m_instanceLock;
    // SIGTERM, SIGINT and SIGHUP while the main window runs.
    std::unique_ptr<platform::SignalWatch> m_signals;
};
