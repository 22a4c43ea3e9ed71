// A page that changes a small area, played by two wallpaper players at once
// in one run: one on a private Xvfb (X11) and one in a running Wayland
// compositor with layer-shell (bench/run_wayland.sh starts a headless sway
// and runs this with its pid), both at 1280x720 in software rendering.
// Prints, for a few rounds of the same seconds, the players' CPU (each summed
// over the player and WebKit's helper processes) and the servers' CPU, with
// the Wayland / X11 ratio of each and their medians.
//
//   bench_wayland_small_area [ROUNDS] [COMPOSITOR_PID]   (default 3 rounds)
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "measure.h"

using namespace bench;

namespace {

const std::string kScreen = std::string(SCREEN_BINARY_DIR) + "/screen";

// A still backdrop with a 160x90 counter redrawn on every animation frame.
const char* kSmallArea =
    R"(<!doctype html><html><head><meta charset="utf-8"><style>
body{margin:0;height:100vh;background:linear-gradient(#203040,#506070)}#c{position:absolute;left:40px;top:40px}
</style></head><body><canvas id="c" width="160" height="90"></canvas><script>
var g=document.getElementById('c').getContext('2d'),t=0;
function f(){t+=1;g.fillStyle='hsl('+(t%360)+',70%,50%)';g.fillRect(0,0,160,90);
g.fillStyle='#fff';g.font='30px sans-serif';g.fillText(String(t),10,55);requestAnimationFrame(f);}
requestAnimationFrame(f);
</script></body></html>)";

double Ticks(pid_t pid) {
    return pid > 0 ? static_cast<double>(CpuTicks(pid)) : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const pid_t compositor = argc > 2 ? static_cast<pid_t>(atoi(argv[2])) : 0;
    const char* wl = std::getenv("WAYLAND_DISPLAY");
    if (!wl) {
        fprintf(stderr, "run this inside a Wayland session with layer-shell (bench/run_wayland.sh)\n");
        return 2;
    }
    char tmpl[] = "/tmp/bench-small-area-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    mkdir((dir + "/x").c_str(), 0700);
    mkdir((dir + "/w").c_str(), 0700);
    mkdir((dir + "/page").c_str(), 0700);
    std::ofstream(dir + "/page/index.html") << kSmallArea;

    std::string xdisplay;
    auto xvfb = StartXvfb("1280x720x24", &xdisplay);
    if (xdisplay.empty()) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    auto xenv = PrivateSession(dir + "/x", xdisplay);
    xenv["GDK_BACKEND"] = "x11";
    xenv["WAYLAND_DISPLAY"] = "";
    // WAYLAND_DISPLAY is resolved against the compositor's runtime folder;
    // the player gets a runtime folder of its own.
    std::string socket = wl;
    if (socket.front() != '/' && std::getenv("XDG_RUNTIME_DIR"))
        socket = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + socket;
    auto wenv = PrivateSession(dir + "/w", "");
    wenv.erase("DISPLAY");
    wenv["WAYLAND_DISPLAY"] = socket;
    wenv["GDK_BACKEND"] = "wayland";

    // The pipes to both players are in one runtime folder, this process's.
    mkdir((dir + "/run").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    xenv["XDG_RUNTIME_DIR"] = wenv["XDG_RUNTIME_DIR"] = dir + "/run";

    auto x = StartBenchPlayer(kScreen, xenv, dir + "/x/tmp/Korvessa.log");
    auto w = StartBenchPlayer(kScreen, wenv, dir + "/w/tmp/Korvessa.log");
    if (!x || !w) {
        fprintf(stderr, "a player did not connect\n");
        return 1;
    }
    if (!x->Load(dir + "/page/index.html") || !w->Load(dir + "/page/index.html")) {
        fprintf(stderr, "a player showed no page\n");
        return 1;
    }
    std::this_thread::sleep_for(3s);

    printf("small-area page (160x90 redrawn each frame on a still 1280x720 page), Wayland vs X11, one run\n");
    printf("  %-6s %14s %14s %7s   %14s %14s %7s\n", "round", "player X11", "player Wayland", "ratio", "Xvfb",
           "compositor", "ratio");
    std::vector<double> playerRatios, serverRatios, px, pw, sx, sw;
    for (int r = 0; r < rounds; ++r) {
        // Both players over the same seconds of the same machine.
        const double x0 = Ticks(x->child->pid), w0 = Ticks(w->child->pid);
        const double xs0 = Ticks(xvfb->pid), ws0 = Ticks(compositor);
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(8s);
        const double ticks = std::chrono::duration<double>(Clock::now() - t0).count() * sysconf(_SC_CLK_TCK);
        const double xp = 100 * (Ticks(x->child->pid) - x0) / ticks, wp = 100 * (Ticks(w->child->pid) - w0) / ticks;
        const double xs = 100 * (Ticks(xvfb->pid) - xs0) / ticks, ws = 100 * (Ticks(compositor) - ws0) / ticks;
        px.push_back(xp);
        pw.push_back(wp);
        sx.push_back(xs);
        sw.push_back(ws);
        playerRatios.push_back(xp > 0 ? wp / xp : 0);
        serverRatios.push_back(xs > 0 ? ws / xs : 0);
        printf("  %-6d %12.1f %% %12.1f %% %7.2f   %12.1f %% %12.1f %% %7.2f\n", r + 1, xp, wp, playerRatios.back(), xs,
               ws, compositor > 0 ? serverRatios.back() : 0.0);
        fflush(stdout);
    }
    printf("  %-6s %12.1f %% %12.1f %% %7.2f   %12.1f %% %12.1f %% %7.2f\n", "median", Median(px), Median(pw),
           Median(playerRatios), Median(sx), Median(sw), compositor > 0 ? Median(serverRatios) : 0.0);
    printf("  player CPU ratio Wayland / X11 %.2f   (goal <= 1.30)\n", Median(playerRatios));
    x->Stop();
    w->Stop();
    xvfb->Stop();
    std::string rm = "rm -rf '" + dir + "'";
    (void)!system(rm.c_str());
    return 0;
}
