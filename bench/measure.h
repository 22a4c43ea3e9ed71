#pragma once
// Measuring helpers shared by the wallpaper benchmarks: child processes in
// their own process groups, PSS and CPU summed over a process tree (the
// player or bare window and WebKit's helper processes), log waits, and the
// animated test page, and a player driven over its pipe.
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
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/pipe.h"
#include "players/protocol.h"

// Xlib's macros clash with names above: it comes last.
#include <X11/Xlib.h>

namespace bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A child with its own process group; optional pipes to its stdin/stdout.
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1;
    ~Child() { Stop(); }
    void Stop() {
        if (pid > 0) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        if (in >= 0) close(in);
        if (out >= 0) close(out);
        in = out = -1;
    }
};

// Waits up to 5 s for a child that was asked to end, then stops it (a
// child that ended on its own is only reaped).
inline void AwaitExit(Child& c) {
    for (int i = 0; i < 100 && waitpid(c.pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
    c.pid = waitpid(c.pid, nullptr, WNOHANG) == 0 ? c.pid : -1;
    c.Stop();
}

inline std::unique_ptr<Child> Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                                    bool pipes) {
    auto c = std::make_unique<Child>();
    int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
    if (pipes && (pipe(inPipe) != 0 || pipe(outPipe) != 0)) return nullptr;
    c->pid = fork();
    if (c->pid == 0) {
        setpgid(0, 0);
        for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        if (pipes) {
            dup2(inPipe[0], 0);
            dup2(outPipe[1], 1);
            close(inPipe[1]);
            close(outPipe[0]);
        } else {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
        }
        int err = open("/dev/null", O_WRONLY);
        dup2(err, 2);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pipes) {
        close(inPipe[0]);
        close(outPipe[1]);
        c->in = inPipe[1];
        c->out = outPipe[0];
    }
    return c;
}

// Reads one line from `fd` within `timeout`; empty on time-out.
inline std::string ReadLine(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        if (poll(&p, 1, std::max(ms, 1)) <= 0) continue;
        char ch;
        if (read(fd, &ch, 1) != 1) break;
        if (ch == '\n') return line;
        line += ch;
    }
    return {};
}

inline void WriteLine(int fd, const std::string& s) {
    std::string l = s + "\n";
    (void)!write(fd, l.data(), l.size());
}

// Every process whose parent chain leads to `root`, root included.
inline std::vector<pid_t> Tree(pid_t root) {
    std::map<pid_t, pid_t> parent;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            pid_t p = atoi(e->d_name);
            if (p <= 0) continue;
            std::string stat = ReadAll("/proc/" + std::to_string(p) + "/stat");
            size_t rp = stat.rfind(')');
            if (rp == std::string::npos) continue;
            char state;
            int pp = 0;
            if (sscanf(stat.c_str() + rp + 2, "%c %d", &state, &pp) == 2) parent[p] = pp;
        }
        closedir(d);
    }
    std::vector<pid_t> out;
    for (auto& [p, pp] : parent) {
        for (pid_t cur = p; cur > 1;) {
            if (cur == root) {
                out.push_back(p);
                break;
            }
            auto it = parent.find(cur);
            if (it == parent.end()) break;
            cur = it->second;
        }
    }
    return out;
}

inline std::string Comm(pid_t p) {
    std::string c = ReadAll("/proc/" + std::to_string(p) + "/comm");
    while (!c.empty() && c.back() == '\n') c.pop_back();
    return c;
}

// PSS in KiB summed over the tree; `detail` gets "name=MiB" per process.
inline long PssKiB(pid_t root, std::string* detail = nullptr) {
    long sum = 0;
    for (pid_t p : Tree(root)) {
        std::istringstream in(ReadAll("/proc/" + std::to_string(p) + "/smaps_rollup"));
        std::string key;
        long v;
        while (in >> key) {
            if (key == "Pss:" && in >> v) {
                sum += v;
                if (detail) {
                    char buf[96];
                    snprintf(buf, sizeof buf, " %s=%.1f", Comm(p).c_str(), v / 1024.0);
                    *detail += buf;
                }
                break;
            }
        }
    }
    return sum;
}

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The median of five PSS readings one second apart (the engine's memory
// moves with its collections); `detail` is the last reading's breakdown.
inline long StablePssKiB(pid_t root, std::string* detail) {
    std::vector<double> v;
    for (int i = 0; i < 5; ++i) {
        if (i) std::this_thread::sleep_for(1s);
        detail->clear();
        v.push_back(static_cast<double>(PssKiB(root, detail)));
    }
    return static_cast<long>(Median(v));
}

// utime + stime in clock ticks summed over the tree.
inline long long CpuTicks(pid_t root) {
    long long sum = 0;
    for (pid_t p : Tree(root)) {
        std::string stat = ReadAll("/proc/" + std::to_string(p) + "/stat");
        size_t rp = stat.rfind(')');
        if (rp == std::string::npos) continue;
        std::istringstream in(stat.substr(rp + 2));
        std::string f;
        std::vector<std::string> fields;
        while (in >> f) fields.push_back(f);
        if (fields.size() > 12) sum += std::stoll(fields[11]) + std::stoll(fields[12]);
    }
    return sum;
}

// Share of one core used by the tree over `window`.
inline double CpuShare(pid_t root, std::chrono::milliseconds window) {
    long long a = CpuTicks(root);
    auto t0 = Clock::now();
    std::this_thread::sleep_for(window);
    long long b = CpuTicks(root);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    return (static_cast<double>(b - a) / sysconf(_SC_CLK_TCK)) / secs;
}

inline size_t CountIn(const std::string& s, const std::string& needle) {
    size_t n = 0;
    for (size_t p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) ++n;
    return n;
}

inline bool WaitLogCount(const std::string& log, const std::string& needle, size_t count, std::chrono::milliseconds t) {
    auto end = Clock::now() + t;
    while (Clock::now() < end) {
        if (CountIn(ReadAll(log), needle) >= count) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

inline const char* kAnimated =
    R"(<!doctype html><html><head><meta charset="utf-8"><style>body{margin:0;background:#102030}</style></head>
<body><canvas id="c" width="640" height="360" style="width:100vw;height:100vh"></canvas><script>
var c=document.getElementById('c'),g=c.getContext('2d'),t=0;
function f(){t+=1;g.fillStyle='#102030';g.fillRect(0,0,640,360);
for(var i=0;i<40;i++){g.fillStyle='hsl('+((i*9+t)%360)+',70%,55%)';
g.beginPath();g.arc(320+200*Math.cos(t/60+i),180+120*Math.sin(t/45+i*2),12,0,6.283);g.fill();}
requestAnimationFrame(f);}
requestAnimationFrame(f);
</script></body></html>)";

// A private Xvfb on a display it picks itself (-displayfd); the display name
// ("" when it did not start) goes to `display`.
inline std::unique_ptr<Child> StartXvfb(const std::string& screen, std::string* display) {
    int fds[2];
    if (pipe(fds) != 0) return nullptr;
    auto c = std::make_unique<Child>();
    c->pid = fork();
    if (c->pid == 0) {
        setpgid(0, 0);
        close(fds[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-noreset", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char ch;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    close(fds[0]);
    *display = number.empty() ? std::string() : ":" + number;
    return c;
}

// The environment of a private session below `dir` (its tmp, home, run,
// data and config folders, made here) on `display`; the diagnostic log is
// dir + "/tmp/Korvessa.log".
inline std::map<std::string, std::string> PrivateSession(const std::string& dir, const std::string& display) {
    for (const char* sub : {"/tmp", "/home", "/run", "/data", "/config"}) mkdir((dir + sub).c_str(), 0700);
    return {{"DISPLAY", display},
            {"TEMP", dir + "/tmp"},
            {"HOME", dir + "/home"},
            {"XDG_RUNTIME_DIR", dir + "/run"},
            {"XDG_DATA_HOME", dir + "/data"},
            {"XDG_CONFIG_HOME", dir + "/config"},
            {"NO_AT_BRIDGE", "1"}};
}

// True once the window manager of `display` reparents and maps a window of
// ours: openbox announces itself before its event loop runs, and a window
// mapped in between can stay unmapped for good.
inline bool WindowManagerReady(const std::string& display, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    bool managed = false;
    while (!managed && Clock::now() < end) {
        // A fresh probe every few seconds: a map request sent before the
        // manager listened goes unheard.
        Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 4, 4, 0, 0, 0);
        XMapWindow(d, probe);
        XSync(d, False);
        for (auto tryUntil = std::min(end, Clock::now() + 3s); !managed && Clock::now() < tryUntil;) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            XWindowAttributes wa{};
            if (XQueryTree(d, probe, &root, &parent, &children, &n)) {
                if (children) XFree(children);
                managed = parent != root && XGetWindowAttributes(d, probe, &wa) && wa.map_state == IsViewable;
            }
            if (!managed) std::this_thread::sleep_for(20ms);
        }
        XDestroyWindow(d, probe);
        XSync(d, False);
    }
    XCloseDisplay(d);
    return managed;
}

// A benchmark's private desktop: a fresh folder below /tmp, an Xvfb of
// `screen` (e.g. "1280x720x24"), the private session below the folder (set
// in this process too, so what the benchmark starts itself sees it) and,
// when asked, openbox, ready to manage windows. All of it is ended and the
// folder removed on destruction.
struct BenchDesktop {
    std::string dir, display, log;
    std::map<std::string, std::string> env;
    std::unique_ptr<Child> xvfb, wm;
    BenchDesktop() = default;
    BenchDesktop(const BenchDesktop&) = delete;
    BenchDesktop& operator=(const BenchDesktop&) = delete;
    ~BenchDesktop() {
        wm.reset();
        xvfb.reset();
        if (!dir.empty()) {
            const std::string rm = "rm -rf '" + dir + "'";
            (void)!system(rm.c_str());
        }
    }
};

// `name` names the folder (/tmp/bench-NAME-XXXXXX); `extraEnv` is added to
// the session's environment. nullptr, after saying why, when a part did not
// start.
inline std::unique_ptr<BenchDesktop> StartDesktop(const std::string& name, bool windowManager,
                                                  const std::map<std::string, std::string>& extraEnv = {},
                                                  const std::string& screen = "1280x720x24") {
    auto desk = std::make_unique<BenchDesktop>();
    std::string tmpl = "/tmp/bench-" + name + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        fprintf(stderr, "no temporary folder\n");
        return nullptr;
    }
    desk->dir = tmpl;
    desk->xvfb = StartXvfb(screen, &desk->display);
    if (!desk->xvfb || desk->display.empty()) {
        fprintf(stderr, "Xvfb did not start\n");
        return nullptr;
    }
    desk->env = PrivateSession(desk->dir, desk->display);
    for (auto& [k, v] : extraEnv) desk->env[k] = v;
    desk->log = desk->dir + "/tmp/Korvessa.log";
    if (windowManager) {
        desk->wm = Spawn({"openbox", "--sm-disable"}, desk->env, false);
        if (!WindowManagerReady(desk->display, 30s)) {
            fprintf(stderr, "openbox did not start\n");
            return nullptr;
        }
    }
    for (auto& [k, v] : desk->env) setenv(k.c_str(), v.c_str(), 1);
    return desk;
}

// A program folder at `dir` (made here): a hard link (else a copy) of the
// built program and, when `interface`, the source tree's ui/ and resources/
// beside it. The program's path, empty when it could not be put there.
inline std::string ProgramFolderAt(const std::string& dir, bool interface) {
    const std::string built = std::string(SCREEN_BINARY_DIR) + "/screen";
    mkdir(dir.c_str(), 0700);
    std::string program = dir + "/screen";
    unlink(program.c_str());
    if (link(built.c_str(), program.c_str()) != 0) {
        const std::string cp = "cp '" + built + "' '" + program + "'";
        if (system(cp.c_str()) != 0) return {};
    }
    if (interface) {
        const std::string source = SCREEN_SOURCE_DIR;
        (void)!symlink((source + "/ui").c_str(), (dir + "/ui").c_str());
        (void)!symlink((source + "/resources").c_str(), (dir + "/resources").c_str());
    }
    return program;
}

// A wallpaper player (`program --player NAME`) driven over its pipe, as the
// control process drives one; its page loads are counted in the shared log.
struct BenchPlayer {
    std::unique_ptr<Child> child;
    std::unique_ptr<platform::PipeServer> server;
    std::string log;

    void Send(const std::string& command) { server->Write(FrameCommand(command)); }
    // Shows `path` at 1280x720 and waits until the page has loaded.
    bool Load(const std::string& path) {
        const size_t seen = CountIn(ReadAll(log), "[wp-page] DCL|");
        Send(BuildThemeCommand(path, 0, 0, 1280, 720));
        return WaitLogCount(log, "[wp-page] DCL|", seen + 1, 30s);
    }
    // The exit command, a while to end by itself, then the process group.
    void Stop() {
        Send(BuildExitCommand());
        for (int i = 0; i < 100 && waitpid(child->pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
        child->Stop();
    }
};

// Starts a player with sound off; nullptr when it did not connect.
inline std::unique_ptr<BenchPlayer> StartBenchPlayer(const std::string& program,
                                                     const std::map<std::string, std::string>& env,
                                                     const std::string& log) {
    auto p = std::make_unique<BenchPlayer>();
    p->log = log;
    const std::string name = MakePlayerPipeName();
    p->server = platform::PipeServer::Create(name);
    if (!p->server) return nullptr;
    p->child = Spawn({program, "--player", name}, env, false);
    if (!p->server->WaitForClient(15s)) return nullptr;
    p->Send(BuildVolumeCommand(0));
    return p;
}

}  // namespace bench
