// The entry of the Wayland suite: the compositor's session around the tests
// (see sway_session.h) and the helper roles.
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "mainwindow/main_dlg.h"
#include "mainwindow/ui_support.h"
#include "platform/toolkit.h"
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
    argv.push_back("env");
    argv.push_back("-i");
    argv.insert(argv.end(), env.begin(), env.end());
    return argv;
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
    char tmpl[] = "/tmp/kvs-sway.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    if (chown(dir.c_str(), user.uid, user.gid) != 0 || chmod(dir.c_str(), 0700) != 0) return 1;
    const std::string config = dir + "/config";
    testing_support::WriteFile(config,
                               "output HEADLESS-1 resolution 1280x720 position 0 0\n"
                               "xwayland disable\n"
                               "default_border none\n"
                               "focus_follows_mouse no\n");
    if (chown(config.c_str(), user.uid, user.gid) != 0) return 1;

    const std::string path = "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    std::vector<std::string> swayEnv = {path,
                                        "HOME=" + user.home,
                                        "XDG_RUNTIME_DIR=" + dir,
                                        "WLR_BACKENDS=headless",
                                        "WLR_LIBINPUT_NO_DEVICES=1",
                                        "WLR_RENDERER=pixman"};
    auto swayArgv = AsUser(user, root, swayEnv);
    swayArgv.insert(swayArgv.end(), {"sway", "-c", config});
    auto sway =
        std::make_unique<testing_support::Process>(swayArgv, std::map<std::string, std::string>{}, dir + "/sway.log");
    std::string socket, ipc;
    testing_support::WaitUntil(
        [&] {
            socket = FindIn(dir, "wayland-", "");
            ipc = FindIn(dir, "sway-ipc.", ".sock");
            return (!socket.empty() && !ipc.empty()) || !sway->running();
        },
        15s);
    if (socket.empty() || ipc.empty()) {
        std::string log = testing_support::ReadFile(dir + "/sway.log");
        if (log.size() > 1500) log = log.substr(log.size() - 1500);
        std::cout << "[  SKIPPED ] the Wayland suite: sway cannot start on this machine:\n" << log << "\n";
        sway.reset();
        testing_support::Run("rm -rf " + Quote(dir));
        return kSkipped;
    }

    std::vector<std::string> env = {path,
                                    "HOME=" + user.home,
                                    "XDG_RUNTIME_DIR=" + dir,
                                    "WAYLAND_DISPLAY=" + socket,
                                    "SWAYSOCK=" + ipc,
                                    "GDK_BACKEND=wayland",
                                    "NO_AT_BRIDGE=1",
                                    "LANG=C.UTF-8",
                                    "KVS_SWAY_INNER=1"};
    for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* v = std::getenv(pass)) env.push_back(std::string(pass) + "=" + v);
    auto inner = AsUser(user, root, env);
    inner.push_back(SelfPath());
    for (int i = 1; i < argc; ++i) inner.push_back(argv[i]);
    int code = 1;
    {
        testing_support::Process tests(inner);
        code = tests.Wait(290s).value_or(124);
    }
    testing_support::Run("env " + Quote("SWAYSOCK=" + ipc) + " swaymsg exit >/dev/null 2>&1");
    if (!sway->Wait(5s)) sway->Kill();
    sway.reset();
    testing_support::Run("rm -rf " + Quote(dir));
    return code;
}

// Another application: a plain GTK window.
int RunWindowRole(const std::string& title) {
    if (!gtk_init_check(nullptr, nullptr)) return 2;
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w), 320, 200);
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

std::vector<std::string> WindowRoleCommand(const std::string& title) {
    return {SelfPath(), "--role=window", title};
}

std::vector<std::string> ControlRoleCommand(const std::string& library, const std::string& theme) {
    return {SelfPath(), "--role=control", library, theme};
}

}  // namespace sway_test

int main(int argc, char** argv) {
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--role=window" && argc > 2) return sway_test::RunWindowRole(argv[2]);
    if (first == "--role=control" && argc > 3) return sway_test::RunControlRole(argv[2], argv[3]);
    if (!std::getenv("KVS_SWAY_INNER")) return sway_test::RunSession(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
