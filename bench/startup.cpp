// Start-up to the wallpaper's first frame, in one run on one private X
// server with openbox: the program started with a wallpaper stored from the
// last session (config.ini's [Wallpaper] LastTheme) against the floor, a bare
// WebKitGTK window (bench_bare_webview) started and told to load the same
// page at once. Each time runs from the process's start until the page's
// colour is on the screen (a corner the main window does not cover);
// medians of alternating runs (one pair first, unmeasured, warms the
// caches), the median of each pair's own ratio, which follows a machine
// whose load drifts during the run better than the ratio of medians, and
// the log's milestones of the last run.
//
//   bench_startup [RUNS]   (default 7; BENCH_DUMP=1 also prints the last run's log)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "measure.h"

using namespace bench;

namespace {

const std::string kBare = std::string(SCREEN_BINARY_DIR) + "/bench/bench_bare_webview";

// The page's colour #30c060 at (x, y) of the screen.
bool PageShows(Display* d, int x, int y) {
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return false;
    const unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return ((p >> 16) & 0xFF) == 0x30 && ((p >> 8) & 0xFF) == 0xc0 && (p & 0xFF) == 0x60;
}

// Paints the root black, so the next run starts from a screen without the page.
void ClearScreen(Display* d) {
    Window root = DefaultRootWindow(d);
    XSetWindowBackground(d, root, BlackPixel(d, DefaultScreen(d)));
    XClearWindow(d, root);
    XSync(d, False);
    for (int i = 0; i < 200 && PageShows(d, 8, 712); ++i) std::this_thread::sleep_for(10ms);
}

double WaitForPage(Display* d, Clock::time_point t0) {
    while (Clock::now() - t0 < 60s) {
        if (PageShows(d, 8, 712)) return Ms(Clock::now() - t0);
        std::this_thread::sleep_for(5ms);
    }
    return -1;
}

// Milliseconds from the first line of the log to the first line with `needle`.
double LogOffset(const std::string& text, const std::string& needle) {
    auto stamp = [&](size_t at) {
        const size_t line = text.rfind('\n', at);
        const size_t open = line == std::string::npos ? 0 : line + 1;
        int h = 0, m = 0, s = 0, ms = 0;
        if (sscanf(text.c_str() + open, "[%d:%d:%d.%d", &h, &m, &s, &ms) != 4) return -1.0;
        return ((h * 60.0 + m) * 60.0 + s) * 1000.0 + ms;
    };
    size_t at = text.find(needle);
    if (at == std::string::npos || text.empty()) return -1;
    return stamp(at) - stamp(0);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    auto desk = StartDesktop("startup", true);
    if (!desk) return 1;
    const std::map<std::string, std::string>& env = desk->env;
    const std::string& log = desk->log;
    const std::string program = desk->dir + "/program";
    ProgramFolderAt(program, true);
    const std::string theme = program + "/wallpapers/green";
    mkdir((program + "/wallpapers").c_str(), 0700);
    mkdir(theme.c_str(), 0700);
    std::ofstream(theme + "/LivelyInfo.json")
        << R"({"Title":"绿色","Desc":"","Author":"bench","FileName":"index.html"})";
    std::ofstream(theme + "/index.html") << "<!doctype html><body style=\"margin:0;background:#30c060\"></body>";

    Display* x = XOpenDisplay(desk->display.c_str());
    if (!x) return 1;

    auto startProgram = [&]() {
        // The wallpaper of the last session, on all monitors.
        std::ofstream(program + "/config.ini") << "[General]\nAutoStart=0\n[Wallpaper]\nLastTheme=\"green\"\n"
                                                  "LastTarget=-1\n";
        unlink(log.c_str());
        ClearScreen(x);
        const auto t0 = Clock::now();
        auto p = Spawn({program + "/screen"}, env, false);
        const double ms = WaitForPage(x, t0);
        kill(p->pid, SIGTERM);
        AwaitExit(*p);
        return ms;
    };
    auto startBare = [&]() {
        ClearScreen(x);
        const auto t0 = Clock::now();
        auto b = Spawn({kBare, "1280", "720"}, env, true);
        WriteLine(b->in, "load " + theme + "/index.html");
        const double ms = WaitForPage(x, t0);
        WriteLine(b->in, "quit");
        b->Stop();
        return ms;
    };
    // One of each first, so that both find the engine's files in the cache.
    startProgram();
    startBare();
    std::vector<double> prog, bare, pairs;
    for (int r = 0; r < runs; ++r) {
        prog.push_back(startProgram());
        bare.push_back(startBare());
        if (prog.back() > 0 && bare.back() > 0) pairs.push_back(prog.back() / bare.back());
    }
    const std::string text = ReadAll(log);
    if (getenv("BENCH_DUMP")) fputs(text.c_str(), stderr);

    printf("start-up to the wallpaper's first frame (1280x720, software rendering; %d runs, medians)\n", runs);
    printf("  program with a stored wallpaper %7.0f ms   bare WebKitGTK window %7.0f ms   ratio %.2f (goal <= 1.50)\n",
           Median(prog), Median(bare), Median(bare) > 0 ? Median(prog) / Median(bare) : 0.0);
    std::string each;
    for (size_t i = 0; i < prog.size(); ++i) {
        char buf[48];
        snprintf(buf, sizeof buf, " %.0f/%.0f", prog[i], bare[i]);
        each += buf;
    }
    printf("  each run (program/bare ms):%s\n  median of the pairs' ratios %.2f\n", each.c_str(), Median(pairs));
    printf(
        "  last run's log, ms after its first line: player spawned %.0f, player connected %.0f,\n"
        "    theme command %.0f, navigation completed %.0f, interface view asked for %.0f\n",
        LogOffset(text, "spawned PID="), LogOffset(text, "entering message loop"), LogOffset(text, "  theme html="),
        LogOffset(text, "NavigationCompleted ok=1"), LogOffset(text, "InitUiWebView"));

    XCloseDisplay(x);
    return 0;
}
