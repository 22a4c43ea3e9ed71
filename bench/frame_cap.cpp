// The frame-rate cap on a WebGL wallpaper, in one run on one private X
// server: one player shows a page that draws a shader every animation frame
// (a 640x360 canvas stretched over the screen), first at the engine's own
// pace, then capped at 15 frames per second by the maxfps command (and at 30
// for comparison). Printed: the
// player tree's CPU and the page's own frame count per second for each,
// with the ratios the cap is held to (CPU <= 0.5x uncapped, frames within
// 10 % of 15/s).
//
// Steadiness: an uncapped software-rendered WebGL page takes every core it
// can get, so its CPU (the ratio's denominator) follows whatever else the
// machine runs. The benchmark therefore pins itself, its X server and the
// player to four cores of those it may use, lets the page warm up, and
// measures the three modes in rounds, each round in another order; printed
// are the medians over the rounds and the median of each round's own ratio.
//
//   bench_frame_cap [SECONDS [ROUNDS]]   (window per mode, default 6; rounds, default 3)
#include <sched.h>
#include <sys/stat.h>
#include <cmath>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "measure.h"
#include "players/protocol.h"

using namespace bench;

namespace {

const std::string kScreen = std::string(SCREEN_BINARY_DIR) + "/screen";

// A full-screen fragment shader with some work per pixel; the page counts
// its frames and reports the rate every two seconds as a console error,
// which reaches the player's log.
const char* kWebGl = R"(<!doctype html><html><head><meta charset="utf-8"><style>html,body{margin:0;height:100%}
canvas{width:100vw;height:100vh;display:block}</style></head><body><canvas id="c"></canvas><script>
var c=document.getElementById('c');c.width=640;c.height=360;
var gl=c.getContext('webgl');
function sh(t,s){var o=gl.createShader(t);gl.shaderSource(o,s);gl.compileShader(o);return o;}
var p=gl.createProgram();
gl.attachShader(p,sh(gl.VERTEX_SHADER,'attribute vec2 a;void main(){gl_Position=vec4(a,0.,1.);}'));
gl.attachShader(p,sh(gl.FRAGMENT_SHADER,'precision mediump float;uniform float t;void main(){vec2 u=gl_FragCoord.xy/vec2(640.,360.);'+
 'float v=0.;for(int i=0;i<2;i++){v+=sin(u.x*float(i)*7.+t)*cos(u.y*float(i)*5.-t*.7);}'+
 'gl_FragColor=vec4(.5+.5*sin(v),.5+.5*sin(v+2.),.5+.5*sin(v+4.),1.);}'));
gl.linkProgram(p);gl.useProgram(p);
var b=gl.createBuffer();gl.bindBuffer(gl.ARRAY_BUFFER,b);
gl.bufferData(gl.ARRAY_BUFFER,new Float32Array([-1,-1,1,-1,-1,1,1,1]),gl.STATIC_DRAW);
var a=gl.getAttribLocation(p,'a');gl.enableVertexAttribArray(a);gl.vertexAttribPointer(a,2,gl.FLOAT,false,0,0);
var ut=gl.getUniformLocation(p,'t'),n=0,t0=performance.now();
function f(ts){gl.uniform1f(ut,ts/1000);gl.drawArrays(gl.TRIANGLE_STRIP,0,4);n++;requestAnimationFrame(f);}
requestAnimationFrame(f);
setInterval(function(){var now=performance.now();console.error('FPS '+(n*1000/(now-t0)).toFixed(2));n=0;t0=now;},2000);
</script></body></html>)";

// The median of the page's frame rates reported since `mark` of the log.
double PageFps(const std::string& log, size_t mark) {
    const std::string text = ReadAll(log).substr(mark);
    std::vector<double> rates;
    for (size_t at = text.find("CON|FPS "); at != std::string::npos; at = text.find("CON|FPS ", at + 1))
        rates.push_back(std::atof(text.c_str() + at + 8));
    return Median(rates);
}

struct Mode {
    double cpu = 0, fps = 0;
};

// Keeps this process and all it starts on the first `n` cores it may use;
// the number of cores kept.
int PinToCores(int n) {
    cpu_set_t allowed, pinned;
    CPU_ZERO(&pinned);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
    int kept = 0;
    for (int c = 0; c < CPU_SETSIZE && kept < n; ++c)
        if (CPU_ISSET(c, &allowed)) {
            CPU_SET(c, &pinned);
            ++kept;
        }
    return sched_setaffinity(0, sizeof pinned, &pinned) == 0 ? kept : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(4, atoi(argv[1])) : 6;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    // Pinned before the desktop starts, so Xvfb and the player inherit it.
    const int cores = PinToCores(4);
    auto desk = StartDesktop("framecap", false);
    if (!desk) return 1;
    const std::string& dir = desk->dir;
    const std::string& log = desk->log;
    mkdir((dir + "/a").c_str(), 0700);
    std::ofstream(dir + "/a/index.html") << kWebGl;

    auto player = StartBenchPlayer(kScreen, desk->env, log);
    if (!player || !player->Load(dir + "/a/index.html")) {
        fprintf(stderr, "the player did not show the page\n");
        return 1;
    }
    auto measure = [&](int cap) {
        player->Send(BuildMaxFpsCommand(cap));
        std::this_thread::sleep_for(3s);  // the new pace settles
        const size_t mark = ReadAll(log).size();
        Mode m;
        m.cpu = CpuShare(player->child->pid, std::chrono::seconds(seconds));
        m.fps = PageFps(log, mark);
        return m;
    };
    // The page's shader compiled, the engine's caches warm.
    std::this_thread::sleep_for(3s);
    const int caps[3] = {0, 15, 30};
    std::map<int, std::vector<double>> cpu, fps;
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
        std::map<int, Mode> got;
        for (int i = 0; i < 3; ++i) {
            const int cap = caps[(i + r) % 3];
            got[cap] = measure(cap);
            cpu[cap].push_back(got[cap].cpu);
            fps[cap].push_back(got[cap].fps);
        }
        if (got[0].cpu > 0) ratios.push_back(got[15].cpu / got[0].cpu);
    }
    player->Stop();

    printf(
        "frame-rate cap on a WebGL page (1280x720, software rendering, %d cores, %d rounds of %d s per mode, "
        "medians)\n",
        cores, rounds, seconds);
    const char* names[3] = {"uncapped", "MaxFps=15", "MaxFps=30"};
    for (int i = 0; i < 3; ++i) {
        const int cap = caps[i];
        std::string each;
        for (double c : cpu[cap]) each += " " + std::to_string(std::lround(c * 100));
        printf("  %-10s CPU %6.1f %% (rounds:%s)   page %6.2f frames/s\n", names[i], Median(cpu[cap]) * 100,
               each.c_str(), Median(fps[cap]));
    }
    std::string each;
    for (double q : ratios) {
        char buf[16];
        snprintf(buf, sizeof buf, " %.2f", q);
        each += buf;
    }
    const double f15 = Median(fps[15]);
    printf(
        "  15 fps cap: CPU ratio %.2f of uncapped (rounds:%s; goal <= 0.50), frames %.2f/s = %+.1f %% of 15 "
        "(goal within 10 %%)\n",
        Median(ratios), each.c_str(), f15, (f15 / 15.0 - 1) * 100);
    // A cap that leaks (frames drawn beyond it) costs more per counted frame
    // than the uncapped page; the ratio itself follows the uncapped rate the
    // machine allows (about 15 / that rate when nothing leaks).
    const double f0 = Median(fps[0]);
    printf(
        "  CPU per page frame: uncapped %.2f %%, capped %.2f %% (cap leak if clearly higher); expected ratio at "
        "the uncapped %.1f frames/s: %.2f\n",
        f0 > 0 ? Median(cpu[0]) * 100 / f0 : 0.0, f15 > 0 ? Median(cpu[15]) * 100 / f15 : 0.0, f0,
        f0 > 0 ? 15.0 / f0 : 0.0);

    return 0;
}
