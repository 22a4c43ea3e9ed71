// The thread's message loop: quit by a call or by a termination signal
// during one run, and the signal watch whose second signal ends the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/system/message_loop.h"
#include "platform/system/post.h"

namespace {

using platform::MessageLoop;
using platform::SignalWatch;

// Each message runs its action on the loop's thread, inside Run.
struct Actions {
    std::vector<std::function<void()>> list;
    platform::Mailbox box{[this](platform::Message& m) { list[static_cast<size_t>(m.wparam)](); }};
    void Post(std::function<void()> f) {
        list.push_back(std::move(f));
        box.Ref().Post(1, static_cast<int64_t>(list.size() - 1));
    }
};

TEST(MessageLoop, EndsWithTheCodeOfAQuitOrOfAWatchedSignal) {
    MessageLoop loop;
    Actions a;
    a.Post([&] { loop.Quit(5); });
    EXPECT_EQ(loop.Run(), 5);

    // A quit before the run only keeps its code: the run still waits for its own end.
    loop.Quit(9);
    a.Post([&] { loop.Quit(3); });
    EXPECT_EQ(loop.Run(), 3);

    a.Post([] { kill(getpid(), SIGUSR1); });
    EXPECT_EQ(loop.Run({SIGUSR1}, 7), 7);
    EXPECT_FALSE(loop.IsRunning());

    // After that run the signal is no longer watched: its default action is back.
    struct sigaction now {};
    sigaction(SIGUSR1, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// In a child process: the first SIGHUP reaches the handler on the loop's
// thread, the second ends the process with the signal while that thread is
// still busy (it never returns to its loop).
TEST(SignalWatch, TheSecondSignalEndsTheProcessAtOnce) {
    int marks[2];
    ASSERT_EQ(pipe(marks), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(marks[0]);
        MessageLoop loop;
        SignalWatch watch(
            {SIGHUP, SIGTERM},
            [&](int sig) {
                const char c = static_cast<char>(sig);
                (void)!write(marks[1], &c, 1);
                kill(getpid(), SIGTERM);  // a second signal while the handler is still at work
                sleep(10);
                _exit(3);
            },
            SignalWatch::Repeat::EndAtOnce);
        Actions a;
        a.Post([] { kill(getpid(), SIGHUP); });
        loop.Run();
        _exit(4);
    }
    close(marks[1]);
    char got = 0;
    EXPECT_EQ(read(marks[0], &got, 1), 1);
    EXPECT_EQ(got, SIGHUP);
    close(marks[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

}  // namespace
