#pragma once
// The control side of a wallpaper player, for tests: makes the pipe's socket
// with platform/pipe inside a Sandbox's runtime folder, starts
// `build/screen --player NAME` in that Sandbox, sends command lines the way
// the control process does (or split and joined in awkward ways) and watches
// the shared log.
//
// Typical use:
//   testing_support::XServer x;
//   testing_support::Sandbox box;
//   testing_support::PlayerHarness player(box);
//   ASSERT_TRUE(player.Start());
//   player.Send(BuildThemeCommand(fixture, 0, 0, 1280, 720));
//   ASSERT_TRUE(player.WaitForLog("[wp-page] DCL|", 20s));
//   player.Send(BuildExitCommand());
//   EXPECT_EQ(player.WaitExit(10s), 0);
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace platform {
class PipeServer;
}

namespace testing_support {

using namespace std::chrono_literals;

class PlayerHarness {
public:
    // Makes a fresh pipe name of the player form (prefix and upper-case GUID)
    // and, when `createServer`, its socket in the sandbox's runtime folder
    // ($XDG_RUNTIME_DIR/Korvessalo of the sandbox, made 0700).
    explicit PlayerHarness(Sandbox& sandbox, bool createServer = true);
    ~PlayerHarness();  // ends the player (SIGKILL) if it still runs
    PlayerHarness(const PlayerHarness&) = delete;
    PlayerHarness& operator=(const PlayerHarness&) = delete;

    const std::string& pipeName() const { return m_pipeName; }
    // The socket file's path for this pipe name in the sandbox.
    std::string socketPath() const;
    // The sandbox's runtime folder that holds the socket.
    std::string socketFolder() const;
    platform::PipeServer* server() { return m_server.get(); }

    // Starts the player with the sandbox's environment plus `extraEnv`
    // (WEBKIT_DISABLE_COMPOSITING_MODE=1 is set unless given) and `args`
    // instead of {"--player", pipeName()} when not empty. Standard output and
    // error go to <sandbox>/player.out. A `wrapper` command, when given,
    // runs the player: its words come before the program's path.
    void Launch(const std::vector<std::string>& args = {}, const std::map<std::string, std::string>& extraEnv = {},
                const std::vector<std::string>& wrapper = {});
    // Starts `program` instead of build/screen from now on (a copy with a
    // config.ini of its own, see ProgramFolder).
    void SetProgram(const std::string& program) { m_program = program; }
    // Launch, then wait up to `timeout` for the player to connect.
    bool Start(std::chrono::milliseconds timeout = 15s, const std::map<std::string, std::string>& extraEnv = {},
               const std::vector<std::string>& wrapper = {});
    bool WaitConnected(std::chrono::milliseconds timeout);

    // Sends one command the way the control process does: text + "\n" in one
    // write. False when the write failed.
    bool Send(std::string_view command);
    // Writes exactly these bytes in one write.
    bool SendRaw(std::string_view bytes);
    // Writes `bytes` in pieces cut at the given offsets, pausing `pause`
    // between writes (so the reader sees separate reads).
    bool SendSplit(std::string_view bytes, const std::vector<size_t>& cuts, std::chrono::milliseconds pause = 150ms);
    // Closes the control side's end of the pipe (the player sees it break).
    void ClosePipe();

    Process* process() { return m_process.get(); }
    // The player's exit code, or nullopt when it still runs after `timeout`.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);

    std::string Log() const { return m_sandbox.ReadLog(); }
    bool WaitForLog(const std::string& needle, std::chrono::milliseconds timeout) const {
        return m_sandbox.WaitForLog(needle, timeout);
    }
    std::vector<std::string> LogLines(const std::string& needle) const { return m_sandbox.LogLines(needle); }
    size_t CountLog(const std::string& needle) const { return m_sandbox.CountLog(needle); }
    bool WaitForLogCount(const std::string& needle, size_t count, std::chrono::milliseconds timeout) const {
        return m_sandbox.WaitForLogCount(needle, count, timeout);
    }
    // Standard output and error of the player so far.
    std::string Output() const;

    Sandbox& sandbox() { return m_sandbox; }

private:
    Sandbox& m_sandbox;
    std::string m_pipeName;
    std::unique_ptr<platform::PipeServer> m_server;
    std::unique_ptr<Process> m_process;
    std::string m_program;
};

}  // namespace testing_support
