// The entry of the Wayland suite: the compositor's session around the tests
// (see sway_session.h) and the helper roles.
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "mainwindow/main_dlg.h"
#include "mainwindow/ui_support.h"
#include "platform/desktop/toolkit.h"
#include "players/player_proxy.h"
#include "support/harness.h"
#include "sway_session.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace sway_test {

namespace {

constexpr const char* kUser = "kvswl";  // the compositor's unprivileged user when started as root
constexpr int kSkipped = 77;

std::string SelfPath() {
    return fs::read_symlink("/proc/self/exe").string();
}

std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The file in `dir` whose name starts with `prefix` (and, for the Wayland
// socket, has no ".lock" suffix); empty when there is none.
std::string FindIn(const std::string& dir, const std::string& prefix, const std::string& suffix) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".lock") == 0) continue;
        if (!suffix.empty() &&
            (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0))
            continue;
        return e.path().string();
    }
    return {};
}

struct User {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
};

// The command prefix that runs a program as `user` with exactly `env`.
std::vector<std::string> AsUser(const User& user, bool switchUser, const std::vector<std::string>& env) {
    std::vector<std::string> argv;
    if (switchUser) {
        argv = {"setpriv", "--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid),
                "--init-groups"};
    }
    argv.emplace_back("env");
    argv.emplace_back("-i");
    argv.insert(argv.end(), env.begin(), env.end());
    return argv;
}

// A compositor of the suite's own, run as `user` in its own 0700 runtime
// folder: sway (headless, pixman) or, standing in for a desktop without
// layer-shell such as GNOME's, weston (headless).
struct Compositor {
    std::unique_ptr<testing_support::Process> process;
    std::string dir, socket, ipc;
    bool sway = true;
    const char* name = "sway";  // for the tests inside: sway, kwin or weston
};

const std::string kPath = "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

// Starts it; false (and `why` set) when it does not come up.
bool StartCompositor(const User& user, bool root, bool sway, Compositor& c, std::string* why) {
    c.sway = sway;
    c.name = sway ? "sway" : "weston";
    char tmpl[] = "/tmp/kvs-sway.XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    c.dir = tmpl;
    if (chown(c.dir.c_str(), user.uid, user.gid) != 0 || chmod(c.dir.c_str(), 0700) != 0) return false;
    const std::string config = c.dir + "/config";
    testing_support::WriteFile(config,
                               "output HEADLESS-1 resolution 1280x720 position 0 0\n"
                               "xwayland disable\n"
                               "default_border none\n"
                               "focus_follows_mouse no\n");
    if (chown(config.c_str(), user.uid, user.gid) != 0) return false;
    std::vector<std::string> env = {kPath, "HOME=" + user.home, "XDG_RUNTIME_DIR=" + c.dir};
    if (sway) env.insert(env.end(), {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"});
    auto argv = AsUser(user, root, env);
    if (sway)
        argv.insert(argv.end(), {"sway", "-c", config});
    else
        argv.insert(argv.end(), {"weston", "--backend=headless-backend.so", "--socket=wayland-1", "--idle-time=0",
                                 "--width=1280", "--height=720", "--use-pixman", "--debug"});  // --debug: screenshots
    c.process = std::make_unique<testing_support::Process>(argv, std::map<std::string, std::string>{},
                                                           c.dir + "/compositor.log");
    testing_support::WaitUntil(
        [&] {
            c.socket = FindIn(c.dir, "wayland-", "");
            if (sway) c.ipc = FindIn(c.dir, "sway-ipc.", ".sock");
            return (!c.socket.empty() && (!sway || !c.ipc.empty())) || !c.process->running();
        },
        15s);
    if (!c.socket.empty() && (!sway || !c.ipc.empty())) return true;
    std::string log = testing_support::ReadFile(c.dir + "/compositor.log");
    if (log.size() > 1500) log = log.substr(log.size() - 1500);
    *why = log;
    return false;
}

// KWin nested in `outer` (a window of it is KWin's one output, 1280x720),
// as `user` in the outer compositor's runtime folder. KWin's binary carries a
// file capability that a user without it may not run; a copy has none. KWin
// lets only clients it knows from their desktop files see its window list;
// the check is switched off for the tests' own processes.
bool StartKWin(const User& user, bool root, const Compositor& outer, Compositor& c, std::string* why) {
    if (testing_support::Run("command -v kwin_wayland >/dev/null 2>&1") != 0) {
        *why = "kwin_wayland is not installed";
        return false;
    }
    c.sway = false;
    c.name = "kwin";
    c.dir = outer.dir;
    const std::string copy = outer.dir + "/kwin_wayland";
    if (testing_support::Run("cp \"$(command -v kwin_wayland)\" " + Quote(copy)) != 0 ||
        chown(copy.c_str(), user.uid, user.gid) != 0) {
        *why = "kwin_wayland cannot be copied";
        return false;
    }
    std::vector<std::string> env = {kPath,
                                    "HOME=" + user.home,
                                    "XDG_RUNTIME_DIR=" + outer.dir,
                                    "WAYLAND_DISPLAY=" + fs::path(outer.socket).filename().string(),
                                    "QT_QPA_PLATFORM=wayland",
                                    "KWIN_WAYLAND_NO_PERMISSION_CHECKS=1"};
    auto argv = AsUser(user, root, env);
    argv.insert(argv.end(), {copy, "--socket", "kde-0", "--width", "1280", "--height", "720"});
    c.process =
        std::make_unique<testing_support::Process>(argv, std::map<std::string, std::string>{}, outer.dir + "/kwin.log");
    testing_support::WaitUntil(
        [&] {
            c.socket = fs::exists(outer.dir + "/kde-0") ? outer.dir + "/kde-0" : "";
            return !c.socket.empty() || !c.process->running();
        },
        20s);
    if (!c.socket.empty()) return true;
    std::string log = testing_support::ReadFile(outer.dir + "/kwin.log");
    if (log.size() > 1500) log = log.substr(log.size() - 1500);
    *why = "KWin did not start:\n" + log;
    return false;
}

void StopCompositor(Compositor& c) {
    if (c.process && c.sway)
        testing_support::Run("env " + Quote("SWAYSOCK=" + c.ipc) + " swaymsg exit >/dev/null 2>&1");
    else if (c.process)
        c.process->Signal(SIGTERM);
    if (c.process && !c.process->Wait(5s)) c.process->Kill();
    c.process.reset();
    if (!c.dir.empty()) testing_support::Run("rm -rf " + Quote(c.dir));
}

// This program again, as `user` inside the compositor, running the tests
// that `filter` selects (after the caller's own arguments).
int RunTestsInside(const User& user, bool root, const Compositor& c, int argc, char** argv, const std::string& filter) {
    std::vector<std::string> env = {kPath,
                                    "HOME=" + user.home,
                                    "XDG_RUNTIME_DIR=" + c.dir,
                                    "WAYLAND_DISPLAY=" + c.socket,
                                    "GDK_BACKEND=wayland",
                                    "NO_AT_BRIDGE=1",
                                    "LANG=C.UTF-8",
                                    "KVS_SWAY_INNER=1",
                                    std::string("KVS_COMPOSITOR=") + c.name};
    if (c.sway) env.push_back("SWAYSOCK=" + c.ipc);
    for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = std::getenv(pass)) env.push_back(std::string(pass) + "=" + v);
    auto inner = AsUser(user, root, env);
    inner.push_back(SelfPath());
    bool ownFilter = false;
    for (int i = 1; i < argc; ++i) {
        inner.emplace_back(argv[i]);
        ownFilter = ownFilter || std::string(argv[i]).rfind("--gtest_filter", 0) == 0;
    }
    if (!ownFilter) inner.push_back("--gtest_filter=" + filter);
    testing_support::Process tests(inner);
    return tests.Wait(240s).value_or(124);
}

int RunSession(int argc, char** argv) {
    const bool root = geteuid() == 0;
    User user;
    if (root) {
        testing_support::Run(std::string("id ") + kUser + " >/dev/null 2>&1 || useradd -m " + kUser +
                             " >/dev/null 2>&1");
        const passwd* pw = getpwnam(kUser);
        if (!pw) {
            std::cout << "[  SKIPPED ] the Wayland suite: no user " << kUser << " to run sway as\n";
            return kSkipped;
        }
        user = User{pw->pw_uid, pw->pw_gid, pw->pw_dir};
    } else {
        user = User{getuid(), getgid(), std::getenv("HOME") ? std::getenv("HOME") : "/tmp"};
    }
    // Screenshots for a person to look at go where the other suites keep
    // theirs; the user inside the session writes them.
    const std::string shots = std::string(SCREEN_BINARY_DIR) + "/shots/wayland";
    std::error_code ec;
    fs::create_directories(shots, ec);
    if (chown(shots.c_str(), user.uid, user.gid) != 0) {
        // Not fatal: the tests then keep no pictures.
    }

    Compositor sway;
    std::string why;
    if (!StartCompositor(user, root, true, sway, &why)) {
        std::cout << "[  SKIPPED ] the Wayland suite: sway cannot start on this machine:\n" << why << "\n";
        StopCompositor(sway);
        return kSkipped;
    }
    int code = RunTestsInside(user, root, sway, argc, argv, "SwayWallpaper.*");

    // KDE's KWin, nested in the sway above, where it is installed.
    Compositor kwin;
    if (!StartKWin(user, root, sway, kwin, &why)) {
        std::cout << "[  SKIPPED ] KWinWallpaper.*: " << why << "\n";
    } else {
        const int inKWin = RunTestsInside(user, root, kwin, argc, argv, "KWinWallpaper.*");
        if (code == 0) code = inKWin;
    }
    if (kwin.process) kwin.process->Signal(SIGTERM);
    if (kwin.process && !kwin.process->Wait(5s)) kwin.process->Kill();
    kwin.process.reset();
    StopCompositor(sway);

    // A compositor without layer-shell, where one is installed.
    Compositor weston;
    if (testing_support::Run("command -v weston >/dev/null 2>&1") != 0) {
        std::cout << "[  SKIPPED ] NoLayerShell.*: weston is not installed\n";
    } else if (!StartCompositor(user, root, false, weston, &why)) {
        std::cout << "[  SKIPPED ] NoLayerShell.*: weston cannot start on this machine:\n" << why << "\n";
    } else {
        const int second = RunTestsInside(user, root, weston, argc, argv, "NoLayerShell.*");
        if (code == 0) code = second;
    }
    StopCompositor(weston);
    return code;
}

// Another application: a plain GTK window.
int RunWindowRole(const std::string& title, bool maximised) {
    if (!gtk_init_check(nullptr, nullptr)) return 2;
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w), 320, 200);
    if (maximised) gtk_window_maximize(GTK_WINDOW(w));
    g_signal_connect(w, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(w);
    gtk_main();
    return 0;
}

// A control process: the main window's apply to every monitor, then it
// waits until it is ended.
int RunControlRole(const std::string& library, const std::string& theme) {
    int argc = 0;
    char** argv = nullptr;
    if (!platform::InitToolkit(&argc, &argv)) return 2;
    PlayerProxy::SetPlayerProgram(testing_support::ScreenBinary());
    testing_support::TempDir root;
    CMainDlg dlg(ui_test::PlacesUnder(root.path(), library));
    if (!dlg.Create()) return 3;
    int idx = -1;
    for (size_t i = 0; i < dlg.m_themes.size(); ++i)
        if (dlg.m_themes[i].folderName == theme) idx = static_cast<int>(i);
    if (idx < 0) return 3;
    dlg.ApplyTheme(idx);
    testing_support::PumpUntil([&] { return dlg.StatusText().rfind("已应用", 0) == 0; }, 60s);
    std::cout << "APPLIED " << dlg.StatusText() << std::endl;
    for (;;) testing_support::Pump(1000ms);
}

}  // namespace

std::string WaylandSocket() {
    const char* s = std::getenv("WAYLAND_DISPLAY");
    return s ? s : "";
}

int Swaymsg(const std::string& args, std::string* output) {
    return testing_support::Run("swaymsg " + args + " 2>&1", output);
}

bool Grim(const std::string& pngPath) {
    return testing_support::Run("grim " + Quote(pngPath) + " >/dev/null 2>&1") == 0;
}

std::vector<std::string> WindowRoleCommand(const std::string& title, bool maximised) {
    if (maximised) return {SelfPath(), "--role=window", title, "max"};
    return {SelfPath(), "--role=window", title};
}

std::vector<std::string> ControlRoleCommand(const std::string& library, const std::string& theme) {
    return {SelfPath(), "--role=control", library, theme};
}

}  // namespace sway_test

int main(int argc, char** argv) {
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--role=window" && argc > 2)
        return sway_test::RunWindowRole(argv[2], argc > 3 && std::string(argv[3]) == "max");
    if (first == "--role=click" && argc > 5) {
        // A click by hand at X Y of a layout W x H pixels, for looking at the
        // program as a person would.
        auto pointer = sway_test::VirtualPointer::Create();
        if (!pointer) return 2;
        // Clients take a new pointer device only after the seat announced it.
        std::this_thread::sleep_for(300ms);
        pointer->MoveTo(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
        std::this_thread::sleep_for(100ms);
        pointer->Click();
        std::this_thread::sleep_for(100ms);
        return 0;
    }
    if (first == "--role=control" && argc > 3) return sway_test::RunControlRole(argv[2], argv[3]);
    if (!std::getenv("KVS_SWAY_INNER")) return sway_test::RunSession(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
