/*
 * Runs the program under test as a child process and drives it through a pipe server held on this
 * side. The constructor prepares the socket folder and, if asked, the server; Launch hands the
 * pipe's name to the child, WaitConnected waits for its connection, and the Send methods then
 * write to it. With no server, waiting and sending return false.
 */
#include "player_harness.h"

#include <sys/stat.h>

#include <random>
#include <sstream>
#include <thread>

#include "platform/ipc/pipe.h"

namespace testing_support {

namespace {

// The player pipe name form: "\\.\pipe\kvs-" + an upper-case GUID.
std::string FreshPipeName() {
    std::random_device rd;
    // The cast comes before the shift because shifting a 32-bit value by 32 is undefined.
    std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd());
    static const char* const kHex = "0123456789ABCDEF";
    std::string name = "\\\\.\\pipe\\kvs-";
    const int groups[] = {8, 4, 4, 4, 12};
    for (int g = 0; g < 5; ++g) {
        if (g) name += '-';
        for (int i = 0; i < groups[g]; ++i) name += kHex[gen() & 0xF];
    }
    return name;
}

}  // namespace

PlayerHarness::PlayerHarness(Sandbox& sandbox, bool createServer) : m_sandbox(sandbox), m_pipeName(FreshPipeName()) {
    ::mkdir(socketFolder().c_str(), 0700);
    ::chmod(socketFolder().c_str(), 0700);
    if (createServer) {
        int err = 0;
        m_server = platform::PipeServer::Create(m_pipeName, socketFolder(), &err);
    }
}

PlayerHarness::~PlayerHarness() {
    // The child is ended before the server goes, so it does not outlive its pipe.
    if (m_process) m_process->Kill();
    m_process.reset();
    m_server.reset();
}

std::string PlayerHarness::socketFolder() const {
    return m_sandbox.runtime() + "/Korvessalo";
}

std::string PlayerHarness::socketPath() const {
    return platform::PipeSocketPath(m_pipeName, socketFolder()).value_or(std::string());
}

void PlayerHarness::Launch(const std::vector<std::string>& args, const std::map<std::string, std::string>& extraEnv,
                           const std::vector<std::string>& wrapper) {
    std::vector<std::string> argv = wrapper;
    argv.push_back(m_program.empty() ? ScreenBinary() : m_program);
    // Only an empty list gets --player and the pipe name; other arguments replace both.
    if (args.empty()) {
        argv.emplace_back("--player");
        argv.push_back(m_pipeName);
    } else {
        argv.insert(argv.end(), args.begin(), args.end());
    }
    auto env = m_sandbox.Env();
    // Entries in extraEnv win over the sandbox's own.
    for (const auto& [k, v] : extraEnv) env[k] = v;
    m_process = std::make_unique<Process>(argv, env, m_sandbox.dir() / "player.out");
}

bool PlayerHarness::Start(std::chrono::milliseconds timeout, const std::map<std::string, std::string>& extraEnv,
                          const std::vector<std::string>& wrapper) {
    Launch({}, extraEnv, wrapper);
    return WaitConnected(timeout);
}

bool PlayerHarness::WaitConnected(std::chrono::milliseconds timeout) {
    return m_server && m_server->WaitForClient(timeout);
}

bool PlayerHarness::Send(std::string_view command) {
    std::string line(command);
    line += '\n';
    return SendRaw(line);
}

bool PlayerHarness::SendRaw(std::string_view bytes) {
    return m_server && m_server->Write(bytes);
}

bool PlayerHarness::SendSplit(std::string_view bytes, const std::vector<size_t>& cuts,
                              std::chrono::milliseconds pause) {
    size_t from = 0;
    for (size_t cut : cuts) {
        // Cuts are offsets from the start and must rise; others are skipped. Ten bytes with cuts
        // 3, 3, 12, 7 go out as 0-3, 3-7 and, after the loop, 7-10.
        if (cut <= from || cut > bytes.size()) continue;
        if (!SendRaw(bytes.substr(from, cut - from))) return false;
        from = cut;
        std::this_thread::sleep_for(pause);
    }
    // A last cut at the very end leaves nothing to send, which counts as success.
    return from >= bytes.size() || SendRaw(bytes.substr(from));
}

void PlayerHarness::ClosePipe() {
    if (m_server) m_server->Disconnect();
}

std::optional<int> PlayerHarness::WaitExit(std::chrono::milliseconds timeout) {
    // Nullopt means either never launched or still running after the timeout.
    if (!m_process) return std::nullopt;
    return m_process->Wait(timeout);
}

std::string PlayerHarness::Output() const {
    return ReadFile(m_sandbox.dir() / "player.out");
}

}  // namespace testing_support
