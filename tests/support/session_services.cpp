/*
 * Runs a private D-Bus daemon whose socket lies in a temporary folder, and makes test tones by
 * running sox through the shell.
 */
#include "session_services.h"

#include <sys/stat.h>

#include <filesystem>
#include <thread>

namespace testing_support {

using namespace std::chrono_literals;

SessionBus::SessionBus() {
    m_address = "unix:path=" + (m_dir / "bus");
}

SessionBus::~SessionBus() {
    Kill();
}

bool SessionBus::Start() {
    Kill();
    m_daemon = std::make_unique<Process>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + m_address},
        std::map<std::string, std::string>{}, m_dir / "dbus.log");
    struct stat st;
    return WaitUntil([&] { return ::stat((m_dir / "bus").c_str(), &st) == 0; }, 10s) && m_daemon->running();
}

void SessionBus::Kill() {
    // Does nothing without a daemon, so Start and the destructor may call it in either state.
    if (!m_daemon) return;
    m_daemon->Kill();
    m_daemon->Wait(5s);
    m_daemon.reset();
}

bool MakeSound(const std::string& file, int rate, int channels, double seconds, const std::string& effects,
               const std::string& encoding) {
    // Only the file name is quoted: effects and encoding may each hold several words for sox.
    std::string cmd = "sox -q -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " " + encoding +
                      " " + ShellQuote(file) + " synth " + std::to_string(seconds) + " " + effects + " 2>&1";
    return Run(cmd) == 0;
}

}  // namespace testing_support
