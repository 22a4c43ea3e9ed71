// The wallpaper player's rendering choice against a bare WebKitGTK window
// with the engine's defaults (bench_bare_webview), page by page, in one run
// on one private X server with a window manager:
//   - every bundled theme, an animated 2D canvas page and an animated WebGL
//     page (a full-screen fragment shader), both at 30 frames a second at
//     most, as the bundled canvas themes draw;
//   - the player in the mode it chooses by itself (HardwareAcceleration=auto)
//     and in the other mode, each from a copy of the program with its own
//     config.ini;
//   - CPU (share of one core, the whole process tree: the program and its
//     web and network processes) and PSS of the tree while the page plays.
// They are measured page by page, one after the other, each started afresh
// for the page (two wallpapers on one monitor would cover each other, and a
// long-lived view would carry the earlier pages' memory). Each player figure is
// printed with its ratio against the bare window on the same page. Screenshots of the auto mode go to
// <build>/bench-shots/.
//
//   bench_rendering [SECONDS]   (CPU window per page, default 5)
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "measure.h"

using namespace bench;

namespace {

const std::string kBare = std::string(SCREEN_BINARY_DIR) + "/bench/bench_bare_webview";

const char* kCanvas2d =
    R"(<!doctype html><html><head><meta charset="utf-8"><style>html,body{margin:0;background:#102030;overflow:hidden}</style></head>
<body><canvas id="c" style="width:100vw;height:100vh;display:block"></canvas><script>
var c=document.getElementById('c'),g=c.getContext('2d'),t=0;
function size(){c.width=innerWidth;c.height=innerHeight;}size();addEventListener('resize',size);
var last=0;function f(now){requestAnimationFrame(f);if(now-last<33)return;last=now;t+=1;g.fillStyle='#102030';g.fillRect(0,0,c.width,c.height);
for(var i=0;i<60;i++){g.fillStyle='hsl('+((i*9+t)%360)+',70%,55%)';g.beginPath();
g.arc(c.width/2+c.width/3*Math.cos(t/60+i),c.height/2+c.height/3*Math.sin(t/45+i*2),18,0,6.283);g.fill();}}
requestAnimationFrame(f);
</script></body></html>)";

const char* kWebgl =
    R"(<!doctype html><html><head><meta charset="utf-8"><style>html,body{margin:0;background:#000;overflow:hidden}</style></head>
<body><canvas id="c" style="width:100vw;height:100vh;display:block"></canvas><script>
var c=document.getElementById('c');c.width=innerWidth;c.height=innerHeight;
var gl=c.getContext('webgl');
if(!gl){document.body.style.background='#f00';}else{
function sh(type,src){var s=gl.createShader(type);gl.shaderSource(s,src);gl.compileShader(s);return s;}
var p=gl.createProgram();
gl.attachShader(p,sh(gl.VERTEX_SHADER,'attribute vec2 a;void main(){gl_Position=vec4(a,0.,1.);}'));
gl.attachShader(p,sh(gl.FRAGMENT_SHADER,'precision mediump float;uniform float t;uniform vec2 r;void main(){'+
 'vec2 u=gl_FragCoord.xy/r;float v=sin(u.x*10.+t)+sin((u.y*10.+t)/2.)+sin((u.x*10.+u.y*10.+t)/2.);'+
 'vec2 q=u*10.-5.;v+=sin(sqrt(q.x*q.x+q.y*q.y+1.)+t);gl_FragColor=vec4(.5+.5*sin(v),.5+.5*sin(v+2.),.5+.5*sin(v+4.),1.);}'));
gl.linkProgram(p);gl.useProgram(p);
var b=gl.createBuffer();gl.bindBuffer(gl.ARRAY_BUFFER,b);
gl.bufferData(gl.ARRAY_BUFFER,new Float32Array([-1,-1,1,-1,-1,1,1,1]),gl.STATIC_DRAW);
var a=gl.getAttribLocation(p,'a');gl.enableVertexAttribArray(a);gl.vertexAttribPointer(a,2,gl.FLOAT,false,0,0);
var tl=gl.getUniformLocation(p,'t'),rl=gl.getUniformLocation(p,'r'),t0=performance.now();
var last=0;function f(now){requestAnimationFrame(f);if(now-last<33)return;last=now;gl.viewport(0,0,c.width,c.height);gl.uniform1f(tl,(performance.now()-t0)/500);gl.uniform2f(rl,c.width,c.height);
gl.drawArrays(gl.TRIANGLE_STRIP,0,4);}
requestAnimationFrame(f);}
</script></body></html>)";

struct Page {
    std::string name;
    std::string path;
    bool webgl = false;
};

struct Figure {
    double cpu = 0;  // share of one core
    long pss = 0;    // KiB
    bool loaded = false;
};

// Median of three PSS readings one second apart.
long PssNow(pid_t root) {
    std::vector<double> v;
    for (int i = 0; i < 3; ++i) {
        if (i) std::this_thread::sleep_for(1s);
        v.push_back(static_cast<double>(PssKiB(root)));
    }
    return static_cast<long>(Median(v));
}

// The program linked into `dir` beside a config.ini of its own (the program
// reads its settings from its own folder).
std::string ProgramIn(const std::string& dir, const std::string& config) {
    std::string program = ProgramFolderAt(dir, false);
    std::ofstream(dir + "/config.ini") << config;
    return program;
}

// A player or the bare window, kept running for the whole benchmark; the
// ones not measured show a blank page meanwhile.
struct Subject {
    std::unique_ptr<BenchPlayer> player;  // players
    std::unique_ptr<Child> bare;          // the bare window

    pid_t pid() const { return player ? player->child->pid : bare->pid; }
    bool Load(const std::string& path) {
        if (player) return player->Load(path);
        WriteLine(bare->in, "load " + path);
        return ReadLine(bare->out, 30s).rfind("DCL", 0) == 0;
    }
    void Stop() {
        if (player) {
            player->Stop();
        } else {
            WriteLine(bare->in, "quit");
            bare->Stop();
        }
    }
};

// The bare window gets no live data either (no system information, no
// track, no spectrum): both show the same page with the same input.
std::unique_ptr<Subject> StartPlayer(const std::string& program, const std::map<std::string, std::string>& env,
                                     const std::string& log) {
    auto player = StartBenchPlayer(program, env, log);
    if (!player) return nullptr;
    auto s = std::make_unique<Subject>();
    s->player = std::move(player);
    return s;
}

std::unique_ptr<Subject> StartBare(const std::map<std::string, std::string>& env) {
    auto s = std::make_unique<Subject>();
    s->bare = Spawn({kBare, "1280", "720"}, env, true);
    if (ReadLine(s->bare->out, 15s) != "READY") return nullptr;
    return s;
}

// Loads `page`, lets it settle, measures, and puts the blank page back.
Figure Measure(Subject& s, const Page& page, const std::string& blank, std::chrono::milliseconds window,
               const std::string& shot) {
    Figure f;
    // The bare window covers the screen: it is mapped only while it is measured
    // (a wallpaper under it would count as covered and stop drawing).
    if (s.bare) WriteLine(s.bare->in, "map");
    if (!s.Load(page.path)) return f;
    std::this_thread::sleep_for(2500ms);
    f.loaded = true;
    f.cpu = CpuShare(s.pid(), window);
    f.pss = PssNow(s.pid());
    if (!shot.empty()) {
        const std::string cmd = "import -window root '" + shot + "' 2>/dev/null";
        (void)!system(cmd.c_str());
    }
    s.Load(blank);
    if (s.bare) WriteLine(s.bare->in, "unmap");
    return f;
}

// What the player started last says it chose in the log: "on" or "off".
std::string ChosenMode(const std::string& log) {
    const std::string text = ReadAll(log);
    const size_t at = text.rfind("rendering: accelerated compositing ");
    if (at == std::string::npos) return "?";
    const size_t from = at + std::strlen("rendering: accelerated compositing ");
    return text.substr(from, text.find(' ', from) - from);
}

}  // namespace

int main(int argc, char** argv) {
    const auto window = std::chrono::milliseconds(1000 * (argc > 1 ? std::max(1, atoi(argv[1])) : 5));
    // The engine's defaults: no WEBKIT_DISABLE_COMPOSITING_MODE anywhere.
    unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    auto desk = StartDesktop("rendering", true);
    if (!desk) return 1;
    const std::string& dir = desk->dir;
    const std::map<std::string, std::string>& env = desk->env;
    const std::string& log = desk->log;
    for (const char* sub : {"/canvas", "/webgl"}) mkdir((dir + sub).c_str(), 0700);
    std::ofstream(dir + "/canvas/index.html") << kCanvas2d;
    std::ofstream(dir + "/webgl/index.html") << kWebgl;
    std::vector<Page> pages;
    for (const char* theme :
         {"aurora-palette", "firefly-pond", "harbor-dusk", "now-playing", "spectrum-bars", "system-monitor"})
        pages.push_back({theme, std::string(SCREEN_SOURCE_DIR) + "/wallpapers/" + theme + "/index.html"});
    pages.push_back({"canvas-2d", dir + "/canvas/index.html"});
    pages.push_back({"webgl", dir + "/webgl/index.html", true});
    const std::string shots = std::string(SCREEN_BINARY_DIR) + "/bench-shots";
    mkdir(shots.c_str(), 0755);

    std::ofstream(dir + "/blank.html") << "<!doctype html><html><body style=\"background:#000\"></body></html>";
    const std::string blank = dir + "/blank.html";

    // Page by page, each program fresh: a player in the mode it chooses, one in
    // the other mode (two wallpapers on one monitor would cover each other),
    // and the bare window.
    const std::string autoProgram = ProgramIn(dir + "/auto", "[Performance]\nHardwareAcceleration=auto\n");
    std::string autoMode = "?", otherMode = "?", other;
    std::vector<Figure> chosen(pages.size()), forced(pages.size()), bare(pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        if (auto player = StartPlayer(autoProgram, env, log)) {
            chosen[i] = Measure(*player, pages[i], blank, window, shots + "/" + pages[i].name + ".png");
            autoMode = ChosenMode(log);
            player->Stop();
        }
        if (other.empty()) other = autoMode == "off" ? "on" : "off";
        if (auto player = StartPlayer(ProgramIn(dir + "/other", "[Performance]\nHardwareAcceleration=" + other + "\n"),
                                      env, log)) {
            forced[i] = Measure(*player, pages[i], blank, window, "");
            otherMode = ChosenMode(log);
            player->Stop();
        }
        if (auto bareWindow = StartBare(env)) {
            bare[i] = Measure(*bareWindow, pages[i], blank, window, "");
            bareWindow->Stop();
        }
    }

    printf("wallpaper player vs bare WebKitGTK window with the engine's defaults (1280x720, %lld s per figure)\n",
           static_cast<long long>(window.count() / 1000));
    printf("player auto mode: accelerated compositing %s; other mode: %s\n", autoMode.c_str(), otherMode.c_str());
    printf("  %-15s %18s   %-32s   %-32s\n", "page", "bare CPU / PSS", ("player auto (" + autoMode + ")").c_str(),
           ("player " + other).c_str());
    bool autoOk = true, otherOk = true;
    for (size_t i = 0; i < pages.size(); ++i) {
        auto cell = [&](const Figure& f, const Figure& b) {
            char buf[96];
            if (!f.loaded || !b.loaded) return std::string("not loaded");
            const double cr = b.cpu > 0.005 ? f.cpu / b.cpu : 0.0;
            snprintf(buf, sizeof buf, "%5.1f%% (%4.2fx) %6.1f MiB (%4.2fx)", f.cpu * 100, cr, f.pss / 1024.0,
                     b.pss ? static_cast<double>(f.pss) / b.pss : 0.0);
            return std::string(buf);
        };
        char bareCell[64];
        snprintf(bareCell, sizeof bareCell, "%5.1f%% %6.1f MiB", bare[i].cpu * 100, bare[i].pss / 1024.0);
        printf("  %-15s %18s   %-32s   %-32s\n", pages[i].name.c_str(), bare[i].loaded ? bareCell : "not loaded",
               cell(chosen[i], bare[i]).c_str(), cell(forced[i], bare[i]).c_str());
        // Pages that cost the bare window under 5 % of a core give no ratio worth a verdict.
        if (!bare[i].loaded || bare[i].cpu <= 0.05) continue;
        const double goal = pages[i].webgl ? 1.05 : (autoMode == "off" ? 0.50 : 1.00);
        if (!chosen[i].loaded || chosen[i].cpu / bare[i].cpu > goal) autoOk = false;
        if (!forced[i].loaded || forced[i].cpu / bare[i].cpu > 1.00) otherOk = false;
    }
    printf("goals, auto mode: 2D pages <= 0.50x on software GL, WebGL <= 1.05x, nothing above 1.00x: %s\n",
           autoOk ? "met" : "NOT met");
    printf("goal, other mode: nothing above 1.00x: %s\n", otherOk ? "met" : "NOT met");
    printf("screenshots of the auto mode: %s\n", shots.c_str());

    return 0;
}
