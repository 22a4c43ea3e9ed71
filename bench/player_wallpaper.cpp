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

#include "platform/pipe.h"
#include "players/protocol.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kScreen = std::string(SCREEN_BINARY_DIR) + "/screen";
const std::string kBare = std::string(SCREEN_BINARY_DIR) + "/bench/bench_bare_webview";

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string ReadAll(const std::string& path) {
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

std::unique_ptr<Child> Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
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
std::string ReadLine(int fd, std::chrono::milliseconds timeout) {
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

void WriteLine(int fd, const std::string& s) {
    std::string l = s + "\n";
    (void)!write(fd, l.data(), l.size());
}

// Every process whose parent chain leads to `root`, root included.
std::vector<pid_t> Tree(pid_t root) {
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

std::string Comm(pid_t p) {
    std::string c = ReadAll("/proc/" + std::to_string(p) + "/comm");
    while (!c.empty() && c.back() == '\n') c.pop_back();
    return c;
}

// PSS in KiB summed over the tree; `detail` gets "name=MiB" per process.
long PssKiB(pid_t root, std::string* detail = nullptr) {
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

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The median of five PSS readings one second apart (the engine's memory
// moves with its collections); `detail` is the last reading's breakdown.
long StablePssKiB(pid_t root, std::string* detail) {
    std::vector<double> v;
    for (int i = 0; i < 5; ++i) {
        if (i) std::this_thread::sleep_for(1s);
        detail->clear();
        v.push_back(static_cast<double>(PssKiB(root, detail)));
    }
    return static_cast<long>(Median(v));
}

// utime + stime in clock ticks summed over the tree.
long long CpuTicks(pid_t root) {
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
double CpuShare(pid_t root, std::chrono::milliseconds window) {
    long long a = CpuTicks(root);
    auto t0 = Clock::now();
    std::this_thread::sleep_for(window);
    long long b = CpuTicks(root);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    return (static_cast<double>(b - a) / sysconf(_SC_CLK_TCK)) / secs;
}

size_t CountIn(const std::string& s, const std::string& needle) {
    size_t n = 0;
    for (size_t p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) ++n;
    return n;
}

bool WaitLogCount(const std::string& log, const std::string& needle, size_t count, std::chrono::milliseconds t) {
    auto end = Clock::now() + t;
    while (Clock::now() < end) {
        if (CountIn(ReadAll(log), needle) >= count) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

const char* kAnimated =
    R"(<!doctype html><html><head><meta charset="utf-8"><style>body{margin:0;background:#102030}</style></head>
<body><canvas id="c" width="640" height="360" style="width:100vw;height:100vh"></canvas><script>
var c=document.getElementById('c'),g=c.getContext('2d'),t=0;
function f(){t+=1;g.fillStyle='#102030';g.fillRect(0,0,640,360);
for(var i=0;i<40;i++){g.fillStyle='hsl('+((i*9+t)%360)+',70%,55%)';
g.beginPath();g.arc(320+200*Math.cos(t/60+i),180+120*Math.sin(t/45+i*2),12,0,6.283);g.fill();}
requestAnimationFrame(f);}
requestAnimationFrame(f);
</script></body></html>)";

const char* kSecond = R"(<!doctype html><html><head><meta charset="utf-8"></head>
<body style="background:#402010;color:#fff;font:40px sans-serif">second theme</body></html>)";

struct Result {
    std::vector<double> cold, sw;
    long pss = 0;
    std::string pssDetail;
    double playing = 0, paused = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    char tmpl[] = "/tmp/bench-player-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    for (const char* sub : {"/tmp", "/home", "/run", "/data", "/config", "/a", "/b"}) mkdir((dir + sub).c_str(), 0700);
    std::ofstream(dir + "/a/index.html") << kAnimated;
    std::ofstream(dir + "/b/index.html") << kSecond;

    // A private X server and window manager.
    const std::string display = ":" + std::to_string(180 + getpid() % 60);
    auto xvfb = Spawn({"Xvfb", display, "-screen", "0", "1280x720x24", "-noreset", "-nolisten", "tcp"}, {}, false);
    std::this_thread::sleep_for(1500ms);
    std::map<std::string, std::string> env = {{"DISPLAY", display},
                                              {"TEMP", dir + "/tmp"},
                                              {"HOME", dir + "/home"},
                                              {"XDG_RUNTIME_DIR", dir + "/run"},
                                              {"XDG_DATA_HOME", dir + "/data"},
                                              {"XDG_CONFIG_HOME", dir + "/config"},
                                              {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}};
    auto wm = Spawn({"openbox"}, env, false);
    std::this_thread::sleep_for(800ms);
    for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    const std::string log = dir + "/tmp/Korvessa.log";

    Result player, bare;
    for (int r = 0; r < runs; ++r) {
        // ---- player
        std::string name = MakePlayerPipeName();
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
        size_t before = CountIn(ReadAll(log), "[wp-page] DCL|");
        auto t0 = Clock::now();
        server->Write(FrameCommand(BuildThemeCommand(dir + "/a/index.html", 0, 0, 1280, 720)));
        if (!WaitLogCount(log, "[wp-page] DCL|", before + 1, 30s)) return 1;
        player.cold.push_back(Ms(Clock::now() - t0));
        std::this_thread::sleep_for(500ms);
        t0 = Clock::now();
        server->Write(FrameCommand(BuildThemeCommand(dir + "/b/index.html", 0, 0, 1280, 720)));
        if (!WaitLogCount(log, "[wp-page] DCL|", before + 2, 30s)) return 1;
        player.sw.push_back(Ms(Clock::now() - t0));
        if (r == runs - 1) {
            // Back to the animated page for memory and CPU.
            server->Write(FrameCommand(BuildThemeCommand(dir + "/a/index.html", 0, 0, 1280, 720)));
            WaitLogCount(log, "[wp-page] DCL|", before + 3, 30s);
            std::this_thread::sleep_for(3s);
            player.pss = StablePssKiB(p->pid, &player.pssDetail);
            player.playing = CpuShare(p->pid, 5s);
            server->Write(FrameCommand(BuildPausefocusCommand(1)));
            auto other = Spawn({"xmessage", "-geometry", "300x100+100+100", "in front"}, env, false);
            std::this_thread::sleep_for(3s);
            player.paused = CpuShare(p->pid, 5s);
            other->Stop();
        }
        server->Write(FrameCommand(BuildExitCommand()));
        for (int i = 0; i < 100 && waitpid(p->pid, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
        p->pid = waitpid(p->pid, nullptr, WNOHANG) == 0 ? p->pid : -1;
        p->Stop();

        // ---- bare window
        auto b = Spawn({kBare, "1280", "720"}, env, true);
        if (ReadLine(b->out, 15s) != "READY") {
            fprintf(stderr, "bare window did not start\n");
            return 1;
        }
        t0 = Clock::now();
        WriteLine(b->in, "load " + dir + "/a/index.html");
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
            WriteLine(b->in, "hide");
            std::this_thread::sleep_for(2s);
            bare.paused = CpuShare(b->pid, 5s);
        }
        WriteLine(b->in, "quit");
        b->Stop();
    }

    printf("player wallpaper vs bare WebKitGTK window (%d runs, medians; 1280x720, software rendering)\n", runs);
    auto line = [](const char* what, double p, double b, const char* unit, const char* goal) {
        printf("  %-28s player %9.1f %s   bare %9.1f %s   ratio %.2f   (goal %s)\n", what, p, unit, b, unit,
               b > 0 ? p / b : 0.0, goal);
    };
    line("theme -> DCL, cold", Median(player.cold), Median(bare.cold), "ms", "<= 1.20");
    line("theme -> DCL, switch", Median(player.sw), Median(bare.sw), "ms", "<= 1.20");
    line("PSS, playing", player.pss / 1024.0, bare.pss / 1024.0, "MiB", "<= 1.10");
    printf("  %-28s player:%s\n  %-28s bare:%s\n", "PSS by process (MiB)", player.pssDetail.c_str(), "",
           bare.pssDetail.c_str());
    line("CPU, playing", player.playing * 100, bare.playing * 100, "% ", "<= 1.10");
    printf("  %-28s player %9.2f %%    = %.2f %% of its playing CPU (goal < 1 %%); bare hidden %.2f %%\n",
           "CPU, paused", player.paused * 100, player.playing > 0 ? 100.0 * player.paused / player.playing : 0.0,
           bare.paused * 100);

    wm->Stop();
    xvfb->Stop();
    std::string rm = "rm -rf '" + dir + "'";
    (void)!system(rm.c_str());
    return 0;
}
