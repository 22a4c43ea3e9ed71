// The end of a control process by a termination signal, with real processes:
// SIGTERM, SIGINT and SIGHUP end it as the tray's "退出" does (players
// stopped, exit code 0) and leave nothing of it in the runtime folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "support/harness.h"

using namespace testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += n + " ";
    return out;
}

// The running players of `parent` (children started with --player).
std::vector<int> PlayersOf(int parent) {
    std::vector<int> found;
    for (int pid : AllPids()) {
        const auto st = ReadProcStat(pid);
        if (!st || st->ppid != parent || st->state == 'Z') continue;
        if (ReadFile("/proc/" + std::to_string(pid) + "/cmdline").find("--player") != std::string::npos)
            found.push_back(pid);
    }
    return found;
}

// Starts a theme through the interface, as a user does: a click on the first tile.
void ApplyFirstTheme(const XServer& x, const Sandbox& box) {
    std::string id;
    ASSERT_TRUE(WaitUntil(
        [&] {
            id.clear();
            Run("DISPLAY=" + x.display() + " xdotool search --name 'Vantrel桌面' 2>/dev/null | head -n 1", &id);
            return !id.empty();
        },
        20s));
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    const auto g = WindowGeometry(x.display(), id);
    ASSERT_TRUE(g.width > 0 && g.height > 0) << "window " << id;
    // The gallery draws its tiles after the page reports ready: the first
    // tile's picture shows where the click goes, no longer a plain background
    // (the empty window's, the page's own or the black of a window not drawn yet).
    ASSERT_TRUE(testing_support::WaitForScreen(
        x, testing_support::ShotPath("session_end_gallery.png"),
        {{g.x + g.width * 17 / 100, g.y + g.height * 33 / 100}},
        [](const std::vector<std::string>& c) {
            return c[0] != "srgb(0,0,0)" && c[0] != "srgb(28,28,32)" && c[0] != "srgb(13,15,20)";
        },
        30s));
    Run("DISPLAY=" + x.display() + " xdotool mousemove " + std::to_string(g.x + g.width * 17 / 100) + " " +
        std::to_string(g.y + g.height * 33 / 100) + " click 1");
    ASSERT_TRUE(box.WaitForLog("ApplyTheme idx=0", 15s)) << box.ReadLog();
    ASSERT_TRUE(box.WaitForLog("player connected", 30s)) << box.ReadLog();
}

TEST(SessionEnd, TerminationSignalsEndTheControlProcessAsExitDoes) {
    struct Case {
        int signal;
        bool withPlayer;  // one case runs a wallpaper, so its pipe and its player must go too
    };
    for (const Case c : {Case{SIGTERM, true}, Case{SIGINT, false}, Case{SIGHUP, false}}) {
        SCOPED_TRACE(strsignal(c.signal));
        XServer x(1280, 800);
        x.StartWindowManager();
        Sandbox box;
        // A program folder of its own: the applied theme is stored in its
        // config.ini and brought back by the next start.
        ProgramFolder folder;
        Process program({folder.program()}, box.Env(), box.temp() + "/screen.out");
        ASSERT_TRUE(box.WaitForLog("  UI CtrlCallback hr=0x00000000", 60s)) << box.ReadLog();
        const std::string ours = box.runtime() + "/Korvessalo";
        std::vector<int> players;
        if (c.withPlayer) {
            ApplyFirstTheme(x, box);
            ASSERT_TRUE(WaitUntil([&] { return !(players = PlayersOf(program.pid())).empty(); }, 10s));
        }
        // The lock file and both activation sockets, and a pipe per player.
        EXPECT_EQ(Entries(ours).size(), 3 + players.size()) << Joined(Entries(ours));

        program.Signal(c.signal);
        EXPECT_EQ(program.Wait(30s), 0) << box.ReadLog();
        for (int pid : players) EXPECT_TRUE(WaitUntil([&] { return ProcessGone(pid); }, 10s)) << "player " << pid;
        EXPECT_TRUE(Entries(ours).empty()) << Joined(Entries(ours));
    }
}

// A start after such an end finds no lock and becomes the running copy.
TEST(SessionEnd, TheNextStartAfterASignalRunsNormally) {
    XServer x;
    Sandbox box;
    {
        Process first({ScreenBinary()}, box.Env());
        ASSERT_TRUE(box.WaitForLog("  UI CtrlCallback hr=0x00000000", 60s)) << box.ReadLog();
        first.Signal(SIGTERM);
        ASSERT_EQ(first.Wait(30s), 0);
    }
    Process next({ScreenBinary()}, box.Env());
    EXPECT_TRUE(box.WaitForLogCount("  UI CtrlCallback hr=0x00000000", 2, 60s)) << box.ReadLog();
    EXPECT_TRUE(next.running());
}

}  // namespace
