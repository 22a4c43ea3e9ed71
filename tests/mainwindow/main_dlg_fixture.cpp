/*
 * Keeps one X server and one sandbox for the whole test process, and builds on them the helpers
 * that lay out monitors, write themes, find player processes and inspect windows, pixels and the
 * log. Server() and Box() each start the pair on first use, so a test may call either one first.
 * The monitor and window helpers run command-line tools with DISPLAY set to that server, while the
 * waiting helpers pump the main context so that the window under test keeps working. A global test
 * environment takes the server down after the last test.
 */
#include "main_dlg_fixture.h"

#include <gdk/gdk.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "mainwindow/main_dlg.h"
#include "platform/desktop/toolkit.h"
#include "platform/desktop/top_window.h"
#include "players/player_proxy.h"
#include "support/proxy_harness.h"

namespace fs = std::filesystem;

namespace maindlg_test {

namespace {

// Both pointers are null until EnsureStarted() fills them, and a set server doubles as the mark
// that start-up has been done.
struct Shared {
    std::unique_ptr<testing_support::Sandbox> box;
    std::unique_ptr<testing_support::XServer> server;
};

Shared& State() {
    static Shared s;
    return s;
}

// Tears the server down after the last test, with GTK's connection to it
// closed first (GDK ends the process when its server goes away).
class SharedEnvironment : public ::testing::Environment {
public:
    // Does nothing when no test asked for the server. The sandbox is not released here; it lives
    // until the static state is destroyed at exit.
    void TearDown() override {
        Shared& s = State();
        if (!s.server) return;
        if (GdkDisplay* d = gdk_display_get_default()) {
            // Dispatches what is already pending without blocking, and stops once an iteration
            // finds nothing to do, so that events still queued are handled while the display is
            // open.
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            gdk_display_close(d);
        }
        s.server.reset();
    }
};

// The order matters: the environment and the session bus are set before the toolkit starts, and
// the server must be running before the toolkit can connect to it.
void EnsureStarted() {
    Shared& s = State();
    if (s.server) return;
    s.box = std::make_unique<testing_support::Sandbox>();
    testing_support::UseSandboxEnvironment(*s.box);
    // A session bus with no tray host: the tray icon stays "not added" unless
    // a test makes one.
    testing_support::UseOwnSessionBus();
    // Players are the real program, not this test binary.
    PlayerProxy::SetPlayerProgram(testing_support::ScreenBinary());
    s.server = std::make_unique<testing_support::XServer>(1280, 720, 1);
    s.server->StartWindowManager();
    ::testing::AddGlobalTestEnvironment(new SharedEnvironment);
    int argc = 0;
    char** argv = nullptr;
    // The server is already set at this point, so a later call would return early and go on
    // without a toolkit; ending the process prevents that.
    if (!platform::InitToolkit(&argc, &argv)) std::abort();
}

}  // namespace

testing_support::XServer& Server() {
    EnsureStarted();
    return *State().server;
}

testing_support::Sandbox& Box() {
    EnsureStarted();
    return *State().box;
}

// Both named monitors are deleted first, so the result doesn't depend on the layout a previous
// test left. Deleting one that does not exist fails, and that is ignored. Any count other than 2
// leaves the single monitor.
void SetMonitors(int count) {
    const std::string d = "DISPLAY=" + Server().display() + " ";
    testing_support::Run(d + "xrandr --delmonitor A >/dev/null 2>&1");
    testing_support::Run(d + "xrandr --delmonitor B >/dev/null 2>&1");
    if (count == 2) {
        // The geometry is pixels/millimetres for each side, then the offset: 640 px over 169 mm is
        // about 96 dpi. B starts at x=640, where A ends.
        testing_support::Run(d + "xrandr --setmonitor A 640/169x720/190+0+0 screen >/dev/null 2>&1");
        testing_support::Run(d + "xrandr --setmonitor B 640/169x720/190+640+0 none >/dev/null 2>&1");
    }
}

// The title and arguments go into the JSON as they are, so a caller must pass text that needs no
// escaping there. With empty arguments the "Arguments" key is left out altogether.
std::string MakeTheme(const std::string& root, const std::string& name, const std::string& title,
                      const std::string& cssColour, const std::string& arguments) {
    std::string dir = root + "/" + name;
    fs::create_directories(dir);
    std::string info = "{\n  \"Title\": \"" + title + "\",\n  \"Desc\": \"test\",\n  \"FileName\": \"index.html\"";
    if (!arguments.empty()) info += ",\n  \"Arguments\": \"" + arguments + "\"";
    info += "\n}\n";
    testing_support::WriteFile(dir + "/LivelyInfo.json", info);
    // Still page: the colour fills the window, a light frame marks its edges
    // and the label says how big the page thinks it is.
    testing_support::WriteFile(
        dir + "/index.html",
        "<!doctype html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;height:100%;}"
        "body{box-sizing:border-box;border:10px solid #e8e8e8;background:" +
            cssColour +
            ";display:flex;align-items:center;justify-content:center;font:bold 48px sans-serif;color:#fff}"
            "</style></head><body><div id=\"l\"></div><script>document.getElementById('l').textContent="
            "document.title=innerWidth+'x'+innerHeight;</script></body></html>\n");
    return dir;
}

std::set<int> RunningPlayerPids() {
    std::set<int> pids;
    const int self = getpid();
    for (int pid : testing_support::AllPids()) {
        const auto stat = testing_support::ReadProcStat(pid);
        // Keeps direct children only, and skips a zombie, which has exited but still has its entry
        // until it is reaped.
        if (!stat || stat->ppid != self || stat->state == 'Z') continue;
        std::string cmd = testing_support::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
        // Arguments in cmdline each end with a NUL. Including it in the search means that
        // "--player" must end its argument, so a longer option starting the same way doesn't
        // match.
        if (cmd.find(std::string("--player") + '\0') != std::string::npos) pids.insert(pid);
    }
    return pids;
}

std::vector<std::string> WindowGeometriesOfPid(int pid) {
    std::string out;
    const std::string d = "DISPLAY=" + Server().display() + " ";
    testing_support::Run(d + "xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null", &out);
    std::vector<std::string> result;
    std::istringstream ids(out);
    std::string id;
    while (ids >> id) {
        const auto g = testing_support::WindowGeometry(Server().display(), id);
        // Leaves out windows that are one pixel wide or high. A window filling the right-hand
        // monitor would come out as "640x720+640+0".
        if (g.width > 1 && g.height > 1)
            result.push_back(std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) +
                             "+" + std::to_string(g.y));
    }
    return result;
}

std::string PixelColour(const std::string& png, int x, int y) {
    std::string out;
    testing_support::Run("convert '" + png + "' -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                             " -depth 8 -format '#%[hex:p{0,0}]' info:- 2>/dev/null",
                         &out);
    // Keeps "#" and six digits, dropping a line end or an alpha pair: "#C03030FF" becomes
    // "#C03030", then "#c03030" in lower case. If the tool prints nothing, the result is empty and
    // matches no colour.
    std::string c = out.substr(0, 7);
    for (auto& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return c;
}

size_t LogSize() {
    return testing_support::ReadFile(Box().LogPath()).size();
}

// Take the mark with LogSize() before the action under test. A mark at or past the end gives an
// empty string, where substr would throw for one past it.
std::string LogSince(size_t mark) {
    std::string all = testing_support::ReadFile(Box().LogPath());
    return mark < all.size() ? all.substr(mark) : std::string();
}

bool WaitForColours(const std::vector<std::pair<int, std::string>>& columns, const std::string& png,
                    std::chrono::milliseconds timeout) {
    return PumpUntil(
        [&] {
            // A failed screenshot counts as "not yet" and is tried again. Columns should keep
            // clear of the label and the 10-pixel frame of a MakeTheme() page: row 360 crosses the
            // label, which is centred at x=640 on a full-width page.
            if (!Server().Screenshot(png)) return false;
            for (const auto& [x, colour] : columns)
                if (PixelColour(png, x, 360) != colour) return false;
            return true;
        },
        timeout);
}

bool MinimizeAndWait(CMainDlg& dlg) {
    // Up to four requests of 4 s each, so it gives up after about 16 s.
    for (int attempt = 0; attempt < 4; ++attempt) {
        dlg.Window()->Minimize();
        if (PumpUntil([&] { return dlg.Window()->IsMinimized(); }, 4s)) return true;
    }
    return false;
}

}  // namespace maindlg_test
