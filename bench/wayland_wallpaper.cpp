// Wallpaper player against a bare layer-shell WebKitGTK window
// (bench_bare_webview --layer), the same animated page, in one run inside a
// running Wayland compositor with layer-shell and two outputs side by side
// (bench/run_wayland.sh starts a headless sway for it):
//   - memory: PSS summed over the process and WebKit's helper processes;
//   - CPU while playing;
//   - the player's CPU while paused by its pause policy (another
//     application's window in front, from the compositor's toplevel list).
// Each figure is printed with its ratio against the bare window.
//
//   bench_wayland_wallpaper
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "measure.h"
#include "platform/ipc/pipe.h"
#include "players/protocol.h"

using namespace bench;

namespace {

const std::string kScreen = std::string(SCREEN_BINARY_DIR) + "/screen";
const std::string kBare = std::string(SCREEN_BINARY_DIR) + "/bench/bench_bare_webview";

struct Figures {
    long pss = 0;
    std::string pssDetail;
    double playing = 0, paused = 0;
};

}  // namespace

int main() {
    if (!std::getenv("WAYLAND_DISPLAY")) {
        fprintf(stderr, "run this inside a Wayland session with layer-shell (bench/run_wayland.sh)\n");
        return 2;
    }
    char tmpl[] = "/tmp/bench-wayland-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    for (const char* sub : {"/tmp", "/home", "/run", "/data", "/config", "/a", "/b"}) mkdir((dir + sub).c_str(), 0700);
    std::ofstream(dir + "/a/index.html") << kAnimated;
    std::ofstream(dir + "/b/index.html") << "<!doctype html><body>another application</body>";
    // WAYLAND_DISPLAY is resolved against the compositor's runtime folder;
    // the processes here get a runtime folder of their own.
    std::string socket = std::getenv("WAYLAND_DISPLAY");
    if (socket.front() != '/' && std::getenv("XDG_RUNTIME_DIR"))
        socket = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + socket;
    std::map<std::string, std::string> env = {{"WAYLAND_DISPLAY", socket},
                                              {"GDK_BACKEND", "wayland"},
                                              {"TEMP", dir + "/tmp"},
                                              {"HOME", dir + "/home"},
                                              {"XDG_RUNTIME_DIR", dir + "/run"},
                                              {"XDG_DATA_HOME", dir + "/data"},
                                              {"XDG_CONFIG_HOME", dir + "/config"},
                                              {"NO_AT_BRIDGE", "1"},
                                              {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}};
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    const std::string log = dir + "/tmp/Korvessa.log";

    // Both at once, the player on the first output and the bare window on
    // the second, so that each CPU figure is taken over the same seconds of
    // the same machine.
    Figures player, bare;
    std::string name = MakePlayerPipeName();
    auto server = platform::PipeServer::Create(name);
    if (!server) return 1;
    auto p = Spawn({kScreen, "--player", name}, env, false);
    if (!server->WaitForClient(15s)) {
        fprintf(stderr, "player did not connect\n");
        return 1;
    }
    server->Write(FrameCommand(BuildThemeCommand(dir + "/a/index.html", 0, 0, 1280, 720)));
    if (!WaitLogCount(log, "[wp-page] DCL|", 1, 30s)) {
        fprintf(stderr, "the player showed no page\n");
        return 1;
    }
    auto b = Spawn({kBare, "--layer=1", "1280", "720"}, env, true);
    if (ReadLine(b->out, 15s) != "READY") {
        fprintf(stderr, "bare window did not start\n");
        return 1;
    }
    WriteLine(b->in, "load " + dir + "/a/index.html");
    if (ReadLine(b->out, 30s).rfind("DCL", 0) != 0) return 1;
    std::this_thread::sleep_for(3s);
    player.pss = StablePssKiB(p->pid, &player.pssDetail);
    bare.pss = StablePssKiB(b->pid, &bare.pssDetail);
    {
        const long long p0 = CpuTicks(p->pid), b0 = CpuTicks(b->pid);
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(10s);
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count() * sysconf(_SC_CLK_TCK);
        player.playing = static_cast<double>(CpuTicks(p->pid) - p0) / secs;
        bare.playing = static_cast<double>(CpuTicks(b->pid) - b0) / secs;
    }
    WriteLine(b->in, "quit");
    b->Stop();

    // Paused by its pause policy: another application's window in front.
    server->Write(FrameCommand(BuildPausefocusCommand(1)));
    auto other = Spawn({kBare, "400", "300"}, env, true);
    ReadLine(other->out, 15s);
    WriteLine(other->in, "load " + dir + "/b/index.html");
    ReadLine(other->out, 30s);
    std::this_thread::sleep_for(3s);
    player.paused = CpuShare(p->pid, 5s);
    other->Stop();
    server->Write(FrameCommand(BuildExitCommand()));
    AwaitExit(*p);

    printf("player wallpaper vs bare layer-shell WebKitGTK window (Wayland, 1280x720, software rendering)\n");
    auto line = [](const char* what, double p, double b, const char* unit, const char* goal) {
        printf("  %-28s player %9.1f %s   bare %9.1f %s   ratio %.2f   (goal %s)\n", what, p, unit, b, unit,
               b > 0 ? p / b : 0.0, goal);
    };
    line("PSS, playing", player.pss / 1024.0, bare.pss / 1024.0, "MiB", "<= 1.10");
    printf("  %-28s player:%s\n  %-28s bare:%s\n", "PSS by process (MiB)", player.pssDetail.c_str(), "",
           bare.pssDetail.c_str());
    line("CPU, playing", player.playing * 100, bare.playing * 100, "% ", "<= 1.05");
    printf("  %-28s player %9.2f %%    = %.2f %% of its playing CPU (goal <= 1 %%)\n", "CPU, paused",
           player.paused * 100, player.playing > 0 ? 100.0 * player.paused / player.playing : 0.0);
    std::string rm = "rm -rf '" + dir + "'";
    (void)!system(rm.c_str());
    return 0;
}
