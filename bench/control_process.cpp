// What the control process costs, in one run on one private X server with
// openbox, the real program started from program folders of the bench's own:
//   (a) gallery paint: from the program's start to the first theme picture
//       on the screen, with a library of 6 themes and one of 2,000 (medians
//       of alternating runs);
//   (b) the control process tree's PSS and CPU with its window shown and
//       idle, then minimised for longer than the release delay (a minute):
//       the interface view is released, so the hidden program costs little
//       and uses no CPU.
//
//   bench_control_process [RUNS] [--paint]   (default 2 per library size;
//   --paint: the gallery part only)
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

// A program folder: the program, ui/ and resources/ of the source tree, and
// a library of `count` themes whose thumbnails are magenta.
std::string MakeProgramFolder(const std::string& root, int count) {
    std::string dir = root + "/program-" + std::to_string(count);
    ProgramFolderAt(dir, true);
    const std::string lib = dir + "/wallpapers";
    mkdir(lib.c_str(), 0700);
    const std::string thumb = root + "/thumb.png";
    for (int i = 0; i < count; ++i) {
        char name[32];
        snprintf(name, sizeof name, "/theme%04d", i);
        const std::string t = lib + name;
        mkdir(t.c_str(), 0700);
        std::ofstream(t + "/LivelyInfo.json") << "{\"Title\":\"主题 " << i
                                              << "\",\"Desc\":\"\",\"Author\":\"bench\",\"FileName\":\"index.html\","
                                                 "\"Thumbnail\":\"thumb.png\"}";
        std::ofstream(t + "/index.html") << "<!doctype html><body style=\"background:#204060\"></body>";
        (void)!link(thumb.c_str(), (t + "/thumb.png").c_str());
    }
    return dir;
}

// True when the screen shows a magenta pixel (a theme picture).
bool MagentaOnScreen(Display* d) {
    Window root = DefaultRootWindow(d);
    XWindowAttributes a;
    XGetWindowAttributes(d, root, &a);
    XImage* img = XGetImage(d, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return false;
    bool found = false;
    for (int y = 0; y < a.height && !found; y += 4)
        for (int x = 0; x < a.width && !found; x += 4) {
            unsigned long p = XGetPixel(img, x, y);
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            found = r > 240 && g < 16 && b > 240;
        }
    XDestroyImage(img);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 2;
    const bool paintOnly = argc > 2 && std::string(argv[2]) == "--paint";
    auto desk = StartDesktop("control", true);
    if (!desk) return 1;
    const std::string& dir = desk->dir;
    const std::string& display = desk->display;
    const std::map<std::string, std::string>& env = desk->env;
    const std::string& log = desk->log;
    std::string convert = "convert -size 160x90 xc:'#ff00ff' '" + dir + "/thumb.png'";
    if (system(convert.c_str()) != 0) {
        fprintf(stderr, "ImageMagick's convert is needed\n");
        return 1;
    }
    const std::string small = MakeProgramFolder(dir, 6);
    const std::string large = MakeProgramFolder(dir, 2000);

    Display* x = XOpenDisplay(display.c_str());
    if (!x) return 1;

    // One start of the program in `folder` until its gallery shows a picture.
    auto paint = [&](const std::string& folder, std::unique_ptr<Child>* keep) -> double {
        const auto t0 = Clock::now();
        auto p = Spawn({folder + "/screen"}, env, false);
        double ms = -1;
        while (Clock::now() - t0 < 60s) {
            if (MagentaOnScreen(x)) {
                ms = Ms(Clock::now() - t0);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        if (keep) {
            *keep = std::move(p);
        } else {
            kill(p->pid, SIGTERM);
            AwaitExit(*p);
        }
        return ms;
    };
    // A first start warms the engine's caches for both sizes alike.
    paint(small, nullptr);
    std::vector<double> few, many;
    for (int r = 0; r < runs; ++r) {
        few.push_back(paint(small, nullptr));
        many.push_back(paint(large, nullptr));
    }

    printf("control process (1280x720, software rendering; %d runs per library, medians)\n", runs);
    printf(
        "  gallery paint, start -> first picture: 6 themes %.0f ms, 2000 themes %.0f ms, ratio %.2f (goal <= 1.50)\n",
        Median(few), Median(many), Median(few) > 0 ? Median(many) / Median(few) : 0.0);
    fflush(stdout);
    if (!paintOnly) {
        // Shown and idle, then minimised past the release delay.
        std::unique_ptr<Child> program;
        const double shownPaint = paint(small, &program);
        std::this_thread::sleep_for(3s);
        std::string shownDetail, hiddenDetail;
        const long shownPss = StablePssKiB(program->pid, &shownDetail);
        const double shownCpu = CpuShare(program->pid, 5s);
        const std::string minimise =
            "DISPLAY=" + display + " xdotool search --name 'Vantrel桌面' windowminimize >/dev/null 2>&1";
        (void)!system(minimise.c_str());
        const bool released = WaitLogCount(log, "UI web view released", 1, 90s);
        std::this_thread::sleep_for(3s);
        const long hiddenPss = StablePssKiB(program->pid, &hiddenDetail);
        const double hiddenCpu = CpuShare(program->pid, 5s);
        kill(program->pid, SIGTERM);
        AwaitExit(*program);

        printf("  shown, idle:     PSS %6.1f MiB  CPU %5.2f %%   (painted in %.0f ms)\n", shownPss / 1024.0,
               shownCpu * 100, shownPaint);
        printf("  minimised %s: PSS %6.1f MiB  CPU %5.2f %%   (goal PSS <= 80 MiB, CPU 0)\n",
               released ? "60 s" : "(NOT released)", hiddenPss / 1024.0, hiddenCpu * 100);
        printf("  PSS by process (MiB), shown:%s\n  PSS by process (MiB), hidden:%s\n", shownDetail.c_str(),
               hiddenDetail.c_str());
    }

    XCloseDisplay(x);
    return 0;
}
