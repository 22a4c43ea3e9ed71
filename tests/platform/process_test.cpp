// Child processes: start, exit codes, termination, no inherited descriptors,
// and death with the parent however it ends (a kill -9 included), also when
// the thread that asked for the child has long ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include "platform/system/paths.h"
#include "platform/system/process.h"
#include "support/harness.h"

using namespace std::chrono_literals;
using platform::ChildProcess;
using testing_support::TempDir;
using testing_support::WaitUntil;

namespace {

// Role of this test binary when a test starts it as "parent": it starts a
// child (`sleep 60`) from a thread that ends at once, writes the child's pid
// to the given file and waits to be killed.
const int kParentRole = [] {
    const auto args = testing_support::OwnCommandLine();
    if (args.size() == 3 && args[1] == "--process-test-parent") {
        pid_t child = 0;
        std::thread([&] {
            auto p = ChildProcess::Spawn("/bin/sleep", {"60"});
            if (p) child = p->pid();
            (void)p.release();  // the handle is not the point; the child must outlive nothing
        }).join();
        {
            std::ofstream out(args[2] + ".tmp");
            out << child << "\n";
        }
        ::rename((args[2] + ".tmp").c_str(), args[2].c_str());
        for (;;) ::pause();
    }
    return 0;
}();

}  // namespace

TEST(ChildProcess, ExitCodesAndStartFailures) {
    auto ok = ChildProcess::Spawn("/bin/sh", {"-c", "exit 0"});
    ASSERT_TRUE(ok);
    EXPECT_GT(ok->pid(), 0);
    EXPECT_TRUE(ok->Wait(5s));
    EXPECT_EQ(ok->exitCode(), 0);
    EXPECT_FALSE(ok->killedBySignal());

    auto seven = ChildProcess::Spawn("/bin/sh", {"-c", "exit 7"});
    ASSERT_TRUE(seven);
    EXPECT_TRUE(seven->Wait(5s));
    EXPECT_EQ(seven->exitCode(), 7);
    EXPECT_TRUE(seven->HasExited());  // stays ended after reaping

    int err = 0;
    EXPECT_FALSE(ChildProcess::Spawn("/no/such/program", {}, &err));
    EXPECT_EQ(err, ENOENT);
    err = 0;
    EXPECT_FALSE(ChildProcess::Spawn("sh", {"-c", "exit 0"}, &err)) << "no PATH search";
    EXPECT_EQ(err, ENOENT);
    TempDir dir;
    testing_support::WriteFile(dir / "plain.txt", "not a program");
    err = 0;
    EXPECT_FALSE(ChildProcess::Spawn(dir / "plain.txt", {}, &err));
    EXPECT_EQ(err, EACCES);
}

TEST(ChildProcess, WaitTimesOutThenTerminateEndsIt) {
    auto p = ChildProcess::Spawn("/bin/sleep", {"30"});
    ASSERT_TRUE(p);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(p->Wait(300ms));
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, 290ms);
    EXPECT_LT(waited, 2s);
    EXPECT_FALSE(p->HasExited());
    EXPECT_TRUE(p->Terminate(2));
    EXPECT_TRUE(p->Wait(1s));
    EXPECT_EQ(p->exitCode(), 2);
    EXPECT_TRUE(p->killedBySignal());
    EXPECT_FALSE(p->Terminate(2)) << "already ended";
}

TEST(ChildProcess, InheritsNoDescriptorsButTheEnvironment) {
    TempDir dir;
    const int fd = ::open((dir / "open.txt").c_str(), O_CREAT | O_WRONLY, 0600);  // no O_CLOEXEC
    ASSERT_GE(fd, 3);
    setenv("SCREEN_PROCESS_TEST_VALUE", "kept", 1);
    const std::string script = "[ -e /proc/self/fd/" + std::to_string(fd) +
                               " ] && exit 3; [ \"$SCREEN_PROCESS_TEST_VALUE\" = kept ] || exit 4; exit 0";
    auto p = ChildProcess::Spawn("/bin/sh", {"-c", script});
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->Wait(5s));
    EXPECT_EQ(p->exitCode(), 0);
    ::close(fd);
    unsetenv("SCREEN_PROCESS_TEST_VALUE");
}

TEST(ChildProcess, ChildDiesWithItsParentOnKill9) {
    TempDir dir;
    const std::string pidFile = dir / "child.pid";
    testing_support::Process parent({platform::ExecutablePath(), "--process-test-parent", pidFile});
    ASSERT_TRUE(WaitUntil([&] { return access(pidFile.c_str(), F_OK) == 0; }, 10s));
    const pid_t child = std::stoi(testing_support::ReadFile(pidFile));
    ASSERT_GT(child, 0);
    // The thread that asked for the child ended long ago; the child lives on
    // (a fixed pause: the check is that it does not end meanwhile).
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(testing_support::ProcessGone(child));

    parent.Signal(SIGKILL);
    EXPECT_TRUE(parent.Wait(2s).has_value());
    EXPECT_TRUE(WaitUntil([&] { return testing_support::ProcessGone(child); }, 1s))
        << "child " << child << " outlived its parent";
    if (!testing_support::ProcessGone(child)) ::kill(child, SIGKILL);
}

TEST(ChildProcess, ManyThreadsSpawnAtOnce) {
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            auto p = ChildProcess::Spawn("/bin/sh", {"-c", "exit " + std::to_string(i)});
            if (p && p->Wait(5s) && p->exitCode() == i) ++ok;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 8);
}
