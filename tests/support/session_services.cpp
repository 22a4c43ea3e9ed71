#include "session_services.h"

#include <sys/stat.h>

#include <filesystem>
#include <thread>

namespace testing_support {

namespace {

using namespace std::chrono_literals;

std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace

PulseServer::PulseServer() {
    std::filesystem::create_directories(m_dir / "home");
    std::filesystem::create_directories(m_dir / "run");
    ::chmod((m_dir / "run").c_str(), 0700);
}

PulseServer::~PulseServer() {
    Kill();
}

std::map<std::string, std::string> PulseServer::ClientEnv() const {
    return {{"PULSE_SERVER", "unix:" + (m_dir / "run") + "/pulse/native"},
            {"PULSE_RUNTIME_PATH", (m_dir / "run") + "/pulse"},
            {"PULSE_COOKIE", (m_dir / "home") + "/.config/pulse/cookie"}};
}

int PulseServer::pid() const {
    return m_server ? m_server->pid() : -1;
}

bool PulseServer::Start() {
    Kill();
    std::map<std::string, std::string> env = {{"HOME", m_dir / "home"},
                                              {"XDG_RUNTIME_DIR", m_dir / "run"},
                                              {"XDG_CONFIG_HOME", (m_dir / "home") + "/.config"},
                                              {"PULSE_RUNTIME_PATH", (m_dir / "run") + "/pulse"},
                                              {"PULSE_STATE_PATH", (m_dir / "home") + "/state"}};
    m_server = std::make_unique<Process>(
        std::vector<std::string>{"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--use-pid-file=no",
                                 "--disallow-exit", "--load=module-null-sink sink_name=nullsink",
                                 "--load=module-native-protocol-unix"},
        env, m_dir / "pulse.log");
    const bool up = WaitUntil([&] { return !m_server->running() ? true : Pactl("info") == 0; }, 15s);
    if (!up || !m_server->running()) {
        m_server.reset();
        return false;
    }
    return Pactl("set-default-sink nullsink") == 0;
}

void PulseServer::Kill() {
    if (!m_server) return;
    m_server->Kill();
    m_server->Wait(5s);
    m_server.reset();
}

int PulseServer::Pactl(const std::string& args, std::string* out) const {
    std::string cmd = "env";
    for (const auto& [k, v] : ClientEnv()) cmd += " " + k + "=" + Quote(v);
    cmd += " HOME=" + Quote(m_dir / "home") + " pactl " + args + " 2>&1";
    std::string ignored;
    return Run(cmd, out ? out : &ignored);
}

std::unique_ptr<Process> PulseServer::Play(const std::string& file, const std::string& sink) const {
    std::vector<std::string> argv = {"paplay"};
    if (!sink.empty()) argv.push_back("--device=" + sink);
    argv.push_back(file);
    auto env = ClientEnv();
    env["HOME"] = m_dir / "home";
    return std::make_unique<Process>(argv, env, m_dir / "paplay.log");
}

bool PulseServer::AddDefaultSink(const std::string& name, const std::string& format, int rate) {
    if (Pactl("load-module module-null-sink sink_name=" + name + " format=" + format +
              " rate=" + std::to_string(rate)) != 0)
        return false;
    return Pactl("set-default-sink " + name) == 0;
}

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
    if (!m_daemon) return;
    m_daemon->Kill();
    m_daemon->Wait(5s);
    m_daemon.reset();
}

bool MakeSound(const std::string& file, int rate, int channels, double seconds, const std::string& effects,
               const std::string& encoding) {
    std::string cmd = "sox -q -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " " + encoding +
                      " " + Quote(file) + " synth " + std::to_string(seconds) + " " + effects + " 2>&1";
    return Run(cmd) == 0;
}

}  // namespace testing_support
