// Wallpaper player against a bare WebKitGTK window (bench_bare_webview), in
// one run on one private X server:
//   (a) time from the theme command to the page's DOMContentLoaded, cold
//       (fresh process) and for a switch to a second theme;
//   (b) memory: PSS summed over the process and all its descendants (the
//       web and network processes of WebKit);
//   (c) CPU while playing an animated page, and the player's CPU while
//       paused by its pause policy (another application in front).
// Each figure is printed with its ratio against the bare window.
//
//   bench_player_wallpaper [RUNS]   (default 5; load times are medians)
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "measure.h"
#include "platform/ipc/pipe.h"
#include "players/protocol.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using namespace bench;

// Each round measures the player and then the bare window, one after the other, with the same two
// pages. The player takes framed commands over a pipe and its page loads are detected by counting
// lines in the shared log, while the bare window takes text commands and answers line by line.
// Load times are gathered in every round; memory and CPU only in the last, after the animated page
// has been loaded again. A load that fails or times out in the timed part ends the bench with 1.
const std::string kScreen = std::string(SCREEN_BINARY_DIR) + "/screen";
const std::string kBare = std::string(SCREEN_BINARY_DIR) + "/bench/bench_bare_webview";

// A static page, loaded into the process that already shows the animated one, to time a switch.
const char* kSecond = R"(<!doctype html><html><head><meta charset="utf-8"></head>
<body style="background:#402010;color:#fff;font:40px sans-serif">second theme</body></html>)";

// Load times are in milliseconds, one per round, and pss is in KiB. The CPU values are fractions,
// multiplied by 100 for printing; for the bare window, paused holds the figure taken while it is
// hidden.
struct Result {
    std::vector<double> cold, sw;
    long pss = 0;
    std::string pssDetail;
    double playing = 0, paused = 0;
};

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, and max lifts that to one run.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    // A private X server and window manager.
    auto desk = StartDesktop("player", true, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}});
    if (!desk) return 1;
    // These references point into desk, which therefore has to live until the end of main.
    const std::string& dir = desk->dir;
    const std::map<std::string, std::string>& env = desk->env;
    const std::string& log = desk->log;
    for (const char* sub : {"/a", "/b"}) mkdir((dir + sub).c_str(), 0700);
    std::ofstream(dir + "/a/index.html") << kAnimated;
    std::ofstream(dir + "/b/index.html") << kSecond;

    Result player, bare;
    for (int r = 0; r < runs; ++r) {
        // ---- player
        std::string name = MakePlayerPipeName();
        // The server end is created before the player is spawned, so the pipe exists when the
        // player tries to connect.
        auto server = platform::PipeServer::Create(name);
        if (!server) {
            fprintf(stderr, "cannot create the pipe\n");
            return 1;
        }
        auto p = Spawn({kScreen, "--player", name}, env, false);
        if (!server->WaitForClient(15s)) {
            fprintf(stderr, "player did not connect\n");
            return 1;
        }
        // The log keeps the lines of earlier rounds, so waits are relative to this count: with 2
        // lines already there, the first load waits for the 3rd and the switch for the 4th.
        size_t before = CountIn(ReadAll(log), "[wp-page] DCL|");
        // The clock starts once the player has connected, so process startup is not part of the
        // cold figure.
        auto t0 = Clock::now();
        server->Write(FrameCommand(BuildThemeCommand(dir + "/a/index.html", 0, 0, 1280, 720)));
        if (!WaitLogCount(log, "[wp-page] DCL|", before + 1, 30s)) return 1;
        player.cold.push_back(Ms(Clock::now() - t0));
        // Lets the first page settle, so that its remaining work does not weigh on the switch
        // time.
        std::this_thread::sleep_for(500ms);
        t0 = Clock::now();
        server->Write(FrameCommand(BuildThemeCommand(dir + "/b/index.html", 0, 0, 1280, 720)));
        if (!WaitLogCount(log, "[wp-page] DCL|", before + 2, 30s)) return 1;
        player.sw.push_back(Ms(Clock::now() - t0));
        if (r == runs - 1) {
            // Back to the animated page for memory and CPU.
            server->Write(FrameCommand(BuildThemeCommand(dir + "/a/index.html", 0, 0, 1280, 720)));
            WaitLogCount(log, "[wp-page] DCL|", before + 3, 30s);
            // Startup and loading work should have died down before memory and steady CPU use are
            // sampled.
            std::this_thread::sleep_for(3s);
            player.pss = StablePssKiB(p->pid, &player.pssDetail);
            player.playing = CpuShare(p->pid, 5s);
            // The pause needs both this policy and a window in front, which xmessage supplies; the
            // 3 s wait keeps the transition out of the CPU sample.
            server->Write(FrameCommand(BuildPausefocusCommand(1)));
            auto other = Spawn({"xmessage", "-geometry", "300x100+100+100", "in front"}, env, false);
            std::this_thread::sleep_for(3s);
            player.paused = CpuShare(p->pid, 5s);
            other->Stop();
        }
        server->Write(FrameCommand(BuildExitCommand()));
        // The player has to be gone before the bare window starts, or the two would compete for
        // CPU.
        AwaitExit(*p);

        // ---- bare window
        auto b = Spawn({kBare, "1280", "720"}, env, true);
        if (ReadLine(b->out, 15s) != "READY") {
            fprintf(stderr, "bare window did not start\n");
            return 1;
        }
        t0 = Clock::now();
        WriteLine(b->in, "load " + dir + "/a/index.html");
        // rfind with position 0 is a prefix test: the reply must begin with DCL but may carry more
        // text.
        if (ReadLine(b->out, 30s).rfind("DCL", 0) != 0) return 1;
        bare.cold.push_back(Ms(Clock::now() - t0));
        std::this_thread::sleep_for(500ms);
        t0 = Clock::now();
        WriteLine(b->in, "load " + dir + "/b/index.html");
        if (ReadLine(b->out, 30s).rfind("DCL", 0) != 0) return 1;
        bare.sw.push_back(Ms(Clock::now() - t0));
        if (r == runs - 1) {
            WriteLine(b->in, "load " + dir + "/a/index.html");
            ReadLine(b->out, 30s);
            std::this_thread::sleep_for(3s);
            bare.pss = StablePssKiB(b->pid, &bare.pssDetail);
            bare.playing = CpuShare(b->pid, 5s);
            // The bare window is sent no pause command, so hiding it provides its idle figure.
            WriteLine(b->in, "hide");
            std::this_thread::sleep_for(2s);
            bare.paused = CpuShare(b->pid, 5s);
        }
        WriteLine(b->in, "quit");
        b->Stop();
    }

    printf("player wallpaper vs bare WebKitGTK window (%d runs, medians; 1280x720, software rendering)\n", runs);
    auto line = [](const char* what, double p, double b, const char* unit, const char* goal) {
        // The ratio is player over bare, so 120 ms against 100 ms prints 1.20; a bare value of 0
        // prints 0.00 instead of dividing. Goals are only printed, not checked.
        printf("  %-28s player %9.1f %s   bare %9.1f %s   ratio %.2f   (goal %s)\n", what, p, unit, b, unit,
               b > 0 ? p / b : 0.0, goal);
    };
    line("theme -> DCL, cold", Median(player.cold), Median(bare.cold), "ms", "<= 1.20");
    line("theme -> DCL, switch", Median(player.sw), Median(bare.sw), "ms", "<= 1.20");
    line("PSS, playing", player.pss / 1024.0, bare.pss / 1024.0, "MiB", "<= 1.10");
    printf("  %-28s player:%s\n  %-28s bare:%s\n", "PSS by process (MiB)", player.pssDetail.c_str(), "",
           bare.pssDetail.c_str());
    line("CPU, playing", player.playing * 100, bare.playing * 100, "% ", "<= 1.10");
    // Paused CPU is set against the player's own playing CPU, not the bare window's: 0.0005
    // against 0.10 gives 0.50 %.
    printf("  %-28s player %9.2f %%    = %.2f %% of its playing CPU (goal < 1 %%); bare hidden %.2f %%\n",
           "CPU, paused", player.paused * 100, player.playing > 0 ? 100.0 * player.paused / player.playing : 0.0,
           bare.paused * 100);

    return 0;
}
