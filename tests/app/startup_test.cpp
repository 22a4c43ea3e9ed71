// Start-up of the real program: run modes and the single-instance rule.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <memory>
#include <thread>
#include <vector>

#include "support/harness.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

bool MainWindowVisible(const std::string& display) {
    return testing_support::Run("DISPLAY=" + display +
                                " xdotool search --onlyvisible --name 'Vantrel Desktop' >/dev/null 2>&1") == 0;
}

// Waits for the first copy's window, then closes it with the window
// manager's close (Alt+F4 under openbox), which hides it; true when it was
// shown and is hidden now. Without a tray icon the first close of a loaded
// interface only explains how to get the window back, so another close
// follows when the first left it shown, and a close that met a window not
// yet focused by a loaded window manager is pressed again.
bool ShownThenHidden(XServer& x) {
    if (!x.StartWindowManager()) return false;
    if (!WaitUntil([&] { return MainWindowVisible(x.display()); }, 30s)) return false;
    for (int attempt = 0; attempt < 4; ++attempt) {
        // The key goes through the server (XTEST) to the window manager's
        // binding: chained after a window, xdotool would send it to the
        // window itself, past the binding, and a loaded interface keeps it.
        testing_support::Run("DISPLAY=" + x.display() +
                             " xdotool search --onlyvisible --name 'Vantrel Desktop' windowactivate --sync >/dev/null "
                             "2>&1; DISPLAY=" +
                             x.display() + " xdotool key alt+F4 >/dev/null 2>&1");
        if (WaitUntil([&] { return !MainWindowVisible(x.display()); }, 5s)) return true;
    }
    return false;
}

TEST(Startup, EmptyPlayerNameExitsWithCode2) {
    Sandbox box;
    Process p({ScreenBinary(), "--player", ""}, box.Env());
    EXPECT_EQ(p.Wait(10s), 2);
    EXPECT_NE(box.ReadLog().find("[player] Run pipe="), std::string::npos) << box.ReadLog();
    EXPECT_NE(box.ReadLog().find("[startup] DPI awareness: PMv2="), std::string::npos);
}

TEST(Startup, PlantedFifoInTheTemporaryFolderStallsNoProcess) {
    // Another user's FIFO at the log's name in a shared temporary folder:
    // the player still reaches its end, and its lines go to the per-user
    // runtime folder instead.
    Sandbox box;
    ASSERT_EQ(::mkfifo((box.temp() + "/Korvessa.log").c_str(), 0666), 0);
    Process p({ScreenBinary(), "--player", ""}, box.Env());
    const auto rc = p.Wait(20s);
    EXPECT_EQ(rc, 2) << "the player blocked on the FIFO";
    EXPECT_NE(ReadFile(box.runtime() + "/Korvessalo/Korvessa.log").find("[player] Run pipe="), std::string::npos);
}

TEST(Startup, TenControlProcessesLeaveExactlyOne) {
    XServer x;
    Sandbox box;
    std::vector<std::unique_ptr<Process>> procs;
    for (int i = 0; i < 10; ++i)
        procs.push_back(std::make_unique<Process>(std::vector<std::string>{ScreenBinary()}, box.Env()));
    // Every copy but one ends with code 0; the survivor keeps running.
    ASSERT_TRUE(WaitUntil(
        [&] {
            int running = 0;
            for (auto& p : procs) running += p->running() ? 1 : 0;
            return running == 1;
        },
        30s));
    // A while in which the survivor keeps running and no other copy is left
    // (a fixed pause: the check is that nothing changes).
    std::this_thread::sleep_for(1s);
    int running = 0;
    for (auto& p : procs) {
        if (p->running()) {
            ++running;
        } else {
            EXPECT_EQ(p->Wait(0ms), 0);
        }
    }
    EXPECT_EQ(running, 1);
}

TEST(Startup, SecondCopyShowsTheHiddenFirstAndExits) {
    XServer x;
    Sandbox box;
    Process first({ScreenBinary()}, box.Env());
    ASSERT_TRUE(ShownThenHidden(x));
    Process second({ScreenBinary()}, box.Env());
    EXPECT_EQ(second.Wait(20s), 0);
    EXPECT_TRUE(WaitUntil([&] { return MainWindowVisible(x.display()); }, 10s));
    EXPECT_TRUE(first.running());
}

// A connection to the running copy's activation socket, made the way any
// local program of the user could; -1 when it cannot be made.
int ConnectActivationSocket(const Sandbox& box) {
    const std::string path = box.runtime() + "/Korvessalo/Korvessalo_SingleInstance_v1.sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

TEST(Startup, IdleClientsOfTheActivationSocketDoNotStallTheWindow) {
    XServer x;
    Sandbox box;
    Process first({ScreenBinary()}, box.Env());
    ASSERT_TRUE(ShownThenHidden(x));
    // Ten clients connect and say nothing; then one asks to show the window.
    std::vector<int> idle;
    for (int i = 0; i < 10; ++i) {
        idle.push_back(ConnectActivationSocket(box));
        ASSERT_GE(idle.back(), 0);
    }
    const int asking = ConnectActivationSocket(box);
    ASSERT_GE(asking, 0);
    ASSERT_EQ(::send(asking, "2301\n", 5, MSG_NOSIGNAL), 5);
    ::close(asking);
    EXPECT_TRUE(WaitUntil([&] { return MainWindowVisible(x.display()); }, 10s));
    // The window came back while every idle client was still waiting: the
    // request was not read only after the idle ones had been given up on.
    for (int fd : idle) {
        char c;
        EXPECT_EQ(::recv(fd, &c, 1, MSG_DONTWAIT), -1) << "an idle client was closed before the request was read";
        ::close(fd);
    }
    EXPECT_TRUE(first.running());
}

TEST(Startup, StaleLockAndSocketOfACrashedRunDoNotBlock) {
    XServer x;
    Sandbox box;
    {
        Process crashed({ScreenBinary()}, box.Env());
        ASSERT_TRUE(WaitUntil([&] { return MainWindowVisible(x.display()); }, 30s));
        crashed.Signal(SIGKILL);
        crashed.Wait(5s);
    }
    // The lock file and the socket files of the killed run are still there.
    Process next({ScreenBinary()}, box.Env());
    EXPECT_FALSE(next.Wait(3s).has_value()) << "the next start must become the running copy";
    EXPECT_TRUE(WaitUntil([&] { return MainWindowVisible(x.display()); }, 30s));
}

TEST(Startup, PlayerIsNeverRefusedWhileAControlProcessRuns) {
    XServer x;
    Sandbox box;
    Process control({ScreenBinary()}, box.Env());
    ASSERT_TRUE(WaitUntil([&] { return MainWindowVisible(x.display()); }, 30s));
    // A player whose pipe does not exist ends with its own code, not 0.
    Process player({ScreenBinary(), "--player", "\\\\.\\pipe\\kvs-00000000-0000-0000-0000-000000000000"}, box.Env());
    auto rc = player.Wait(15s);
    ASSERT_TRUE(rc.has_value());
    EXPECT_NE(*rc, 0);
    EXPECT_TRUE(control.running());
}

// Another user took the shared fallback name of the runtime folder first
// (XDG_RUNTIME_DIR unset). The scenario runs inside a mount namespace of its
// own whose /tmp is a fresh tmpfs: the planted folder and the program's own
// touch nothing of the machine's /tmp. It is this test program itself, run
// again there with the variable below set.
constexpr const char* kInPrivateTmp = "SCREEN_TEST_IN_PRIVATE_TMP";

void SquattedRuntimeFolderScenario() {
    XServer x;
    Sandbox box;
    const std::string squat = "/tmp/Korvessalo-" + std::to_string(getuid());
    ASSERT_EQ(::mkdir(squat.c_str(), 0700), 0);
    ASSERT_EQ(::chown(squat.c_str(), 65534, 65534), 0);
    // A still theme that the last session left applied: the start applies
    // it, through a player pipe in the runtime folder.
    TempDir lib;
    ASSERT_EQ(::mkdir((lib / "warm").c_str(), 0755), 0);
    WriteFile(lib / "warm/LivelyInfo.json", "{\"Title\":\"暖阳\",\"FileName\":\"index.html\"}");
    WriteFile(lib / "warm/index.html", "<!doctype html><body style=background:#c03030></body>");
    ProgramFolder folder(lib.path());
    WriteFile(folder.config(), "[Wallpaper]\nLastTheme=\"warm\"\nLastTarget=-1\n");
    auto env = box.Env();
    env["XDG_RUNTIME_DIR"] = "";

    Process first({folder.program()}, env, box.temp() + "/first.out");
    EXPECT_TRUE(
        box.WaitForLog("[startup] runtime folder " + squat + " belongs to user 65534: using " + squat + "-1", 30s))
        << box.ReadLog();
    EXPECT_TRUE(box.WaitForLog("[wp-page] DCL|", 60s)) << "the apply reaches its player\n" << box.ReadLog();
    ASSERT_TRUE(WaitUntil([&] { return MainWindowVisible(x.display()); }, 30s));
    // A second start finds the first in the same private folder and ends.
    Process second({folder.program()}, env, box.temp() + "/second.out");
    EXPECT_EQ(second.Wait(20s), 0) << box.ReadLog();
    EXPECT_TRUE(first.running());
    struct stat st {};
    ASSERT_EQ(::lstat((squat + "-1").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::is_empty(squat)) << "nothing of ours in the other user's folder";
}

TEST(Startup, SquattedSharedRuntimeFolderStillAppliesAndFindsTheFirstCopy) {
    if (std::getenv(kInPrivateTmp)) {
        SquattedRuntimeFolderScenario();
        return;
    }
    if (getuid() != 0) GTEST_SKIP() << "needs root for a mount namespace and a folder of another user";
    if (testing_support::Run("unshare -m --propagation private true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no mount namespaces here";
    TempDir out;
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    Process inner({"unshare", "-m", "--propagation", "private", "sh", "-c",
                   std::string("mount -t tmpfs tmpfs /tmp && exec \"$0\" ") +
                       "--gtest_filter=Startup.SquattedSharedRuntimeFolderStillAppliesAndFindsTheFirstCopy",
                   self},
                  {{kInPrivateTmp, "1"}}, out / "inner.out");
    EXPECT_EQ(inner.Wait(240s), 0) << ReadFile(out / "inner.out");
}

}  // namespace
