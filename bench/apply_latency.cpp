// Apply latency on two monitors: from ApplyTheme to both pages' DOMContentLoaded
// (the "[wp-page] DCL|" lines the players write to the shared log), for a
// cold apply that starts two players and for reuse switches that only send
// the theme command to the running ones; then a change of target (two
// players stopped, one started, and back) and 停止壁纸 until both player
// processes are gone.
//
// Runs on a private Xvfb (1280x720 split into two RandR monitors) with a
// private TEMP/HOME/XDG environment, CMainDlg in this process and real
// `screen --player` processes. Usage: bench_apply_latency [switches]
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mainwindow/main_dlg.h"
#include "platform/desktop/toolkit.h"
#include "platform/desktop/top_window.h"
#include "players/player_proxy.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteAll(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Xvfb on a free display (the server tells which through -displayfd).
pid_t StartXvfb(std::string& display) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24", "-noreset", "-nolisten", "tcp",
               "+extension", "RANDR", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return -1;
    display = ":" + number;
    return pid;
}

void MakeTheme(const std::string& dir, const std::string& title, const std::string& colour) {
    WriteAll(dir + "/LivelyInfo.json", "{\"Title\":\"" + title + "\",\"FileName\":\"index.html\"}\n");
    WriteAll(dir + "/index.html",
             "<!doctype html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;height:100%;background:" +
                 colour + "}</style></head><body></body></html>\n");
}

size_t CountSince(const std::string& log, size_t mark, const std::string& needle) {
    size_t n = 0;
    for (size_t at = log.find(needle, mark); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
}

// Applies `idx` and returns the time until `expected` new DCL lines are in
// the log (negative on a time-out). The main context is pumped meanwhile so
// the window handles the run's result as it would.
double ApplyAndTime(CMainDlg& dlg, int idx, const std::string& logPath, size_t expected) {
    size_t mark = ReadAll(logPath).size();
    auto t0 = Clock::now();
    dlg.ApplyTheme(idx);
    auto deadline = t0 + 30s;
    while (Clock::now() < deadline) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (CountSince(ReadAll(logPath), mark, "[wp-page] DCL|") >= expected)
            return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::this_thread::sleep_for(1ms);
    }
    return -1;
}

void Settle(CMainDlg& dlg, std::chrono::milliseconds d) {
    auto end = Clock::now() + d;
    while (Clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(5ms);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int switches = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;

    char tmpl[] = "/tmp/bench-apply-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string root = tmpl;
    for (const char* sub : {"tmp", "home", "run", "data", "config", "program", "wallpapers"})
        fs::create_directories(root + "/" + sub);
    fs::permissions(root + "/run", fs::perms::owner_all);
    setenv("TEMP", (root + "/tmp").c_str(), 1);
    setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");

    std::string display;
    pid_t xvfb = StartXvfb(display);
    if (xvfb <= 0) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", display.c_str(), 1);
    std::string d = "DISPLAY=" + display + " ";
    std::system((d + "xrandr --setmonitor A 640/169x720/190+0+0 screen >/dev/null 2>&1").c_str());
    std::system((d + "xrandr --setmonitor B 640/169x720/190+640+0 none >/dev/null 2>&1").c_str());

    MakeTheme(root + "/wallpapers/a", "A", "#c03030");
    MakeTheme(root + "/wallpapers/b", "B", "#30a040");
    PlayerProxy::SetPlayerProgram(std::string(SCREEN_BINARY_DIR) + "/screen");
    const std::string logPath = root + "/tmp/Korvessa.log";

    int gargc = 0;
    char** gargv = nullptr;
    if (!platform::InitToolkit(&gargc, &gargv)) return 1;
    std::vector<double> reuse;
    double cold = -1, toOne = -1, toTwo = -1, stop = -1;
    {
        MainDlgPlaces places;
        places.wallpapersDir = root + "/wallpapers";
        places.settings.programDir = root + "/program";
        places.settings.programPath = root + "/program/screen";
        places.settings.autostartDir = root + "/config/autostart";
        CMainDlg dlg(places);
        dlg.Create();
        dlg.Window()->Hide();
        std::sort(dlg.m_themes.begin(), dlg.m_themes.end(),
                  [](const ThemeInfo& x, const ThemeInfo& y) { return x.folderName < y.folderName; });

        cold = ApplyAndTime(dlg, 0, logPath, 2);
        Settle(dlg, 500ms);
        for (int i = 0; i < switches; ++i) {
            reuse.push_back(ApplyAndTime(dlg, (i + 1) % 2, logPath, 2));
            Settle(dlg, 200ms);
        }
        // A change of target: each monitor keeps its own player; the first
        // monitor's page switches alone, then both switch again.
        dlg.m_monitorTarget = 0;
        toOne = ApplyAndTime(dlg, 0, logPath, 1);
        Settle(dlg, 500ms);
        dlg.m_monitorTarget = -1;
        toTwo = ApplyAndTime(dlg, 1, logPath, 2);
        Settle(dlg, 500ms);
        std::vector<pid_t> pids;
        for (const auto& p : dlg.CopyPlayers()) pids.push_back(static_cast<pid_t>(p->pid()));
        const auto t0 = Clock::now();
        dlg.StopAllPlayers();
        const auto gone = [&] {
            for (pid_t pid : pids)
                if (kill(pid, 0) == 0) return false;
            return true;
        };
        while (!gone() && Clock::now() - t0 < 30s) Settle(dlg, 1ms);
        if (gone()) stop = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }  // the window waits for its stop run

    std::vector<double> ok;
    for (double v : reuse)
        if (v >= 0) ok.push_back(v);
    std::sort(ok.begin(), ok.end());
    std::printf("apply latency, ApplyTheme -> both pages' DOMContentLoaded, two monitors\n");
    std::printf("  cold (start 2 players):   %8.1f ms\n", cold);
    if (!ok.empty()) {
        std::printf("  reuse switch (n=%zu):     median %6.1f ms  min %6.1f  max %6.1f\n", ok.size(), ok[ok.size() / 2],
                    ok.front(), ok.back());
        std::printf("  reuse / cold ratio:       %8.3f\n", ok[ok.size() / 2] / cold);
        std::printf("  goal: a switch of a running theme within 200 ms: %s\n",
                    ok[ok.size() / 2] <= 200 ? "met" : "NOT met");
    }
    std::printf("  apply to the first monitor only (1 page switches):  %8.1f ms\n", toOne);
    std::printf("  apply to all monitors again (2 pages switch):       %8.1f ms\n", toTwo);
    std::printf("  stop (停止壁纸) until both player processes are gone: %8.1f ms\n", stop);
    if (ok.size() != reuse.size()) std::printf("  %zu switch(es) timed out\n", reuse.size() - ok.size());

    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    fs::remove_all(root);
    return cold >= 0 && ok.size() == reuse.size() ? 0 : 1;
}
