#pragma once
// The application object: process-wide start-up, the choice of run mode,
// the single-instance rule and the modal run of the main window.

class DEzizizOde {
public:
    static DEzizizOde& Instance();
    // Runs InitInstance and, for a control process, ExitInstance; returns the
    // process exit code. A player or second copy exits from inside.
    int Run(int argc, char** argv);

    // Start-up; returns false on every path that reaches its end.
    bool InitInstance(int argc, char** argv);
    int ExitInstance();

private:
    DEzizizOde() = default;
    int m_exitCode = 0;
};
