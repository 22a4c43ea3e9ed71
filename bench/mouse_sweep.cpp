// Pointer sweep through the whole forwarding chain, with a real player on a
// private Xvfb:
//   XTest motions -> hook reports -> move messages handled (mmove commands
//   sent) -> scripts run in the page,
// then the end-to-end latency of single moves (XTest motion until the
// page's console line lands in the shared log).
// Prints the figures; nothing here passes or fails.
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mainwindow/messages.h"
#include "platform/system/post.h"
#include "platform/system/process.h"
#include "players/mouse_forwarding.h"
#include "players/player_proxy.h"
#include "players/protocol.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace std::chrono;
using namespace std::chrono_literals;

namespace {

// One thread here injects the pointer motions and also runs the main loop, draining a private
// GMainContext whose mailbox handler turns move messages into player commands, while the hook runs
// on its own thread. The page answers only through the shared log, so page results come from
// rereading that file and searching it for console lines. The setup order matters: environment
// first, then the X server, the player, the mailbox and last the hook, which posts into the
// mailbox.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// User plus system clock ticks a thread of this process has used.
long ThreadTicks(uint64_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The second field is the thread name in parentheses, which may itself hold spaces or
    // brackets, so counting starts after the last one. An unreadable stat file leaves the line
    // empty and gives -1.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // The text after the bracket and its space begins with field 3, the state; fields 14 and 15
    // are utime and stime.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

// The page writes its coordinates as text, and the searches below look for them in the log as
// "CON|MOVE x,y".
const char* kPage = R"(<!doctype html><html><body style="margin:0;background:#102030"><script>
function livelyMouseMove(x, y) { console.error('MOVE ' + x + ',' + y); }
</script></body></html>)";

}  // namespace

int main() {
    char dirTemplate[] = "/tmp/screen-bench-mouse-XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);
    // The XDG rules require the runtime directory to be accessible to its owner alone, hence 0700.
    for (const char* sub : {"/tmp", "/run", "/data", "/theme"}) ::mkdir((dir + sub).c_str(), 0700);
    setenv("TEMP", (dir + "/tmp").c_str(), 1);
    setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    // Keeps GTK on the private X server even when the bench is started from a Wayland session.
    setenv("GDK_BACKEND", "x11", 1);
    const std::string log = dir + "/tmp/Korvessa.log";
    const std::string page = dir + "/theme/index.html";
    std::ofstream(page) << kPage;

    // A private X server.
    const int number = 300 + static_cast<int>(::getpid() % 600);
    // The display number lies between 300 and 899, clear of the low numbers desktops use: pid 4321
    // gives 300 + 121, so ":421".
    const std::string display = ":" + std::to_string(number);
    auto xvfb = platform::ChildProcess::Spawn("/usr/bin/Xvfb",
                                              {display, "-screen", "0", "1280x720x24", "-noreset", "-nolisten", "tcp"});
    if (!xvfb) return std::fprintf(stderr, "no Xvfb\n"), 1;
    Display* dpy = nullptr;
    // XOpenDisplay returns null until the server accepts connections, so it is retried for about 5
    // s.
    for (int i = 0; i < 200 && !dpy; ++i) {
        std::this_thread::sleep_for(25ms);
        dpy = XOpenDisplay(display.c_str());
    }
    if (!dpy) return std::fprintf(stderr, "Xvfb did not start\n"), 1;
    // Must be set before the player starts, so that it opens its window on the private server.
    setenv("DISPLAY", display.c_str(), 1);

    PlayerProxy::SetPlayerProgram(std::string(SCREEN_BINARY_DIR) + "/screen");
    std::vector<std::shared_ptr<PlayerProxy>> players{std::make_shared<PlayerProxy>()};
    if (!players[0]->StartPlayer(page, Rect{0, 0, 1280, 720})) return std::fprintf(stderr, "player failed\n"), 1;
    players[0]->SendCommand(BuildInteractCommand(1));
    // Waits up to about 30 s for the page's DOMContentLoaded line, so that the page's script
    // exists before moves are sent.
    for (int i = 0; i < 600 && ReadAll(log).find("[wp-page] DCL|") == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(500ms);

    // The main window's part, with counters.
    GMainContext* ctx = g_main_context_new();
    // Plain variables suffice, because the handler runs on this thread, inside the
    // g_main_context_iteration calls below.
    int commandsSent = 0;
    Point lastSent;
    platform::Mailbox mailbox(
        [&](platform::Message& m) {
            if (m.id != WM_APP_MOUSE_MOVE) return;
            // The position comes from TakeMouseMove, not from the message.
            const Point p = TakeMouseMove();
            ForwardMouseEventTo(players, kMouseMoveMessage, p.x, p.y);
            ++commandsSent;
            lastSent = p;
        },
        ctx);
    // The program's hook thread.
    auto forwarding = StartMouseForwarding(mailbox.Ref(), display.c_str());
    // Motions injected before the hook reads would not be reported, so the sweep waits for it.
    if (!forwarding->WaitUntilReading(5s)) return std::fprintf(stderr, "no XInput 2\n"), 1;
    auto pump = [&](milliseconds d) {
        const auto end = steady_clock::now() + d;
        while (steady_clock::now() < end) {
            // FALSE keeps the iteration from blocking: all ready work is drained, then the thread
            // naps for 1 ms.
            while (g_main_context_iteration(ctx, FALSE)) {
            }
            std::this_thread::sleep_for(1ms);
        }
    };
    pump(200ms);

    // Sweep: one XTest motion per millisecond across the screen, while the
    // main loop runs as the program's would.
    const int motions = 1280;
    // The log and the hook's counter are cumulative, so both are sampled here and subtracted after
    // the sweep.
    const size_t pageBefore = Count(ReadAll(log), "CON|MOVE ");
    const uint64_t hookBefore = MouseHookMoveCount();
    commandsSent = 0;
    const auto sweepStart = steady_clock::now();
    for (int i = 0; i < motions; ++i) {
        XTestFakeMotionEvent(dpy, -1, i, 360, CurrentTime);
        // Without the flush, Xlib would keep requests in its buffer and the motions would reach
        // the server in bursts.
        XFlush(dpy);
        // Deadlines are counted from the start of the sweep, so one late step does not delay the
        // rest: i = 9 is due at 10 ms. The wait spins without sleeping, to keep the pace and
        // handle messages at once.
        const auto due = sweepStart + microseconds(1000 * (i + 1));
        while (steady_clock::now() < due) {
            while (g_main_context_iteration(ctx, FALSE)) {
            }
        }
    }
    const double sweepMs = duration<double, std::milli>(steady_clock::now() - sweepStart).count();
    // Gives moves still in flight time to reach the page and the log before it is read.
    pump(1500ms);
    const std::string afterSweep = ReadAll(log);
    const size_t pageScripts = Count(afterSweep, "CON|MOVE ") - pageBefore;
    const size_t lastAt = afterSweep.rfind("CON|MOVE ");
    // The marker is 9 characters long, and 8 more are enough for "1279,360". A shorter point such
    // as "99,360" drags in the line end, which the next statement cuts off.
    std::string lastPoint = lastAt == std::string::npos ? "-" : afterSweep.substr(lastAt + 9, 8);
    lastPoint = lastPoint.substr(0, lastPoint.find_first_of("\r\n"));
    std::printf("pointer sweep: %d XTest motions in %.0f ms\n", motions, sweepMs);
    std::printf("  hook move reports      %llu\n", static_cast<unsigned long long>(MouseHookMoveCount() - hookBefore));
    std::printf("  mmove commands sent    %d (last at %d,%d)\n", commandsSent, lastSent.x, lastSent.y);
    std::printf("  scripts run in page    %zu (last at %s; the sweep ended at 1279,360)\n", pageScripts,
                lastPoint.c_str());

    // Latency: single moves, 120 ms apart (beyond the player's 30 ms limit).
    std::vector<double> latencies;
    for (int i = 0; i < 25; ++i) {
        // The points run from 100,100 to 988,412, inside the 1280x720 screen.
        const int x = 100 + 37 * i, y = 100 + 13 * i;
        const std::string needle = "CON|MOVE " + std::to_string(x) + "," + std::to_string(y);
        const auto t0 = steady_clock::now();
        XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
        XFlush(dpy);
        bool seen = false;
        // A move not seen within 2 s adds no latency; the printed count shows how many were seen.
        while (steady_clock::now() - t0 < 2s) {
            while (g_main_context_iteration(ctx, FALSE)) {
            }
            if (ReadAll(log).find(needle) != std::string::npos) {
                seen = true;
                break;
            }
            // The polling nap and the rereading of the log are part of the measured latency.
            std::this_thread::sleep_for(200us);
        }
        if (seen) latencies.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
        pump(120ms);
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        std::printf("end-to-end move latency (XTest -> page console line in the log), %zu of 25 moves:\n",
                    latencies.size());
        // With all 25 samples, sorted, the median is index 12 and p90 is index 22 (225 / 10
        // rounded down).
        std::printf("  median %.1f ms, p90 %.1f ms, max %.1f ms (one frame at 60 Hz: 16.7 ms)\n",
                    latencies[latencies.size() / 2], latencies[latencies.size() * 9 / 10], latencies.back());
    }

    // Idle: the hook thread sleeps in poll while the pointer rests.
    const long before = ThreadTicks(forwarding->id());
    std::this_thread::sleep_for(2s);
    const long after = ThreadTicks(forwarding->id());
    // At 100 ticks per second, for example, 2 ticks over the 2 s would be 1 % of a core.
    std::printf("hook thread while the pointer rests: %ld clock ticks in 2 s (%ld per second is one core)\n",
                after - before, ::sysconf(_SC_CLK_TCK));

    // The hook stops first, while its X server and the player are still there.
    StopMouseForwarding(forwarding);
    players[0]->StopPlayer();
    XCloseDisplay(dpy);
    xvfb->Terminate(0);
    xvfb->Wait(2s);
    g_main_context_unref(ctx);
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
