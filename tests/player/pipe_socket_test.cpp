// The pipe's Unix-socket server and client, and the reader's line splitting.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "platform/ipc/pipe.h"
#include "platform/ipc/pipe_sender.h"
#include "platform/system/post.h"
#include "player/pipe_reader.h"
#include "player/recv_wnd.h"
#include "support/harness.h"

namespace {

using namespace std::chrono_literals;
using platform::ConnectPipe;
using platform::PipeConnectResult;
using platform::PipeServer;
using Stage = PipeConnectResult::Stage;

const std::string kName = "\\\\.\\pipe\\kvs-01234567-89AB-CDEF-0123-456789ABCDEF";

class PipeSocket : public ::testing::Test {
protected:
    void SetUp() override { ::chmod(dir.path().c_str(), 0700); }
    // A server and a client connected to it over a real socket.
    void Connect(std::unique_ptr<PipeServer>& server, PipeConnectResult& client) {
        server = PipeServer::Create(kName, dir.path());
        ASSERT_TRUE(server);
        std::thread connector([&] { client = ConnectPipe(kName, dir.path(), 2000ms); });
        const bool served = server->WaitForClient(2000ms);
        connector.join();
        ASSERT_TRUE(served);
        ASSERT_EQ(client.stage, Stage::Connected) << client.error;
    }
    testing_support::TempDir dir;
};

TEST_F(PipeSocket, NamesMapToOneFileInTheFolderAndNothingElse) {
    EXPECT_EQ(platform::PipeSocketPath(kName, dir.path()), dir.path() + "/kvs-01234567-89AB-CDEF-0123-456789ABCDEF");
    for (const char* bad :
         {"", "kvs-1", "\\\\.\\pipe\\", "\\\\.\\pipe\\..", "\\\\.\\pipe\\.hidden", "\\\\.\\pipe\\a/b",
          "\\\\.\\pipe\\../../etc/passwd", "\\\\.\\pipe\\a b", "\\\\.\\pipe\\a\\b", "//./pipe/kvs-1"}) {
        int err = 0;
        EXPECT_FALSE(platform::PipeSocketPath(bad, dir.path(), &err)) << bad;
        EXPECT_EQ(err, EINVAL) << bad;
        const auto r = ConnectPipe(bad, dir.path(), 100ms);
        EXPECT_EQ(r.stage, Stage::WaitFailed) << bad;
        EXPECT_EQ(r.error, EINVAL) << bad;
    }
    int err = 0;
    EXPECT_FALSE(
        platform::PipeSocketPath("\\\\.\\pipe\\" + std::string(100, 'a'), "/tmp/" + std::string(20, 'b'), &err));
    EXPECT_EQ(err, ENAMETOOLONG);
}

TEST_F(PipeSocket, ConnectsWritesAndSeesTheEnd) {
    int err = 0;
    auto server = PipeServer::Create(kName, dir.path(), &err);
    ASSERT_TRUE(server) << err;
    struct stat st {};
    ASSERT_EQ(::lstat(server->socketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    PipeConnectResult client;
    std::thread t([&] { client = ConnectPipe(kName, dir.path(), 2000ms); });
    ASSERT_TRUE(server->WaitForClient(2000ms, &err)) << err;
    t.join();
    ASSERT_EQ(client.stage, Stage::Connected) << client.error;

    ASSERT_TRUE(server->Write("hello\n"));
    char buf[16];
    ASSERT_EQ(client.connection.Read(buf, sizeof buf), 6);
    EXPECT_EQ(std::string(buf, 6), "hello\n");

    // The client goes: writes fail with EPIPE, not with a signal.
    client.connection.Close();
    bool failed = false;
    for (int i = 0; i < 50 && !failed; ++i) failed = !server->Write(std::string(4096, 'x'), &err);
    EXPECT_TRUE(failed);
    EXPECT_EQ(err, EPIPE);

    const std::string path = server->socketPath();
    server.reset();
    EXPECT_NE(::access(path.c_str(), F_OK), 0);  // the socket file is removed
}

TEST_F(PipeSocket, AbsentFailsAtOnceBusyIsWaitedFor) {
    auto started = std::chrono::steady_clock::now();
    auto r = ConnectPipe(kName, dir.path(), 5000ms);
    EXPECT_EQ(r.stage, Stage::WaitFailed);
    EXPECT_EQ(r.error, ENOENT);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);

    std::unique_ptr<PipeServer> server;
    PipeConnectResult first;
    ASSERT_NO_FATAL_FAILURE(Connect(server, first));

    // One instance: the second client finds the pipe busy until its time is up.
    started = std::chrono::steady_clock::now();
    r = ConnectPipe(kName, dir.path(), 600ms);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.stage, Stage::WaitFailed);
    EXPECT_EQ(r.error, ETIMEDOUT);
    EXPECT_GE(waited, 550ms);
    EXPECT_LT(waited, 1500ms);
}

// A socket file that nobody listens on: what a client sees while the
// server is busy or not ready yet.
void MakeDeadSocket(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
}

TEST_F(PipeSocket, ABusyNameThatFreesUpWithinTheWaitConnects) {
    MakeDeadSocket(*platform::PipeSocketPath(kName, dir.path()));
    PipeConnectResult r;
    const auto started = std::chrono::steady_clock::now();
    std::atomic<bool> done{false};
    std::thread t([&] {
        r = ConnectPipe(kName, dir.path(), 5000ms);
        done = true;
    });
    // For a while the name stays busy, and the client keeps waiting for it.
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(done) << "gave up on a busy name within its wait";
    auto server = PipeServer::Create(kName, dir.path());  // replaces the dead socket file
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->WaitForClient(5000ms));
    t.join();
    EXPECT_EQ(r.stage, Stage::Connected) << r.error;
    EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
}

TEST_F(PipeSocket, StaleSocketIsReplacedOtherFilesAreNot) {
    const std::string path = dir.path() + "/kvs-01234567-89AB-CDEF-0123-456789ABCDEF";
    testing_support::WriteFile(path, "precious");
    int err = 0;
    EXPECT_FALSE(PipeServer::Create(kName, dir.path(), &err));
    EXPECT_EQ(err, EEXIST);
    EXPECT_EQ(testing_support::ReadFile(path), "precious");
    // The client refuses to treat it as a pipe, at once.
    const auto started = std::chrono::steady_clock::now();
    const auto r = ConnectPipe(kName, dir.path(), 5000ms);
    EXPECT_EQ(r.stage, Stage::OpenFailed);
    EXPECT_EQ(r.error, ENOTSOCK);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
}

TEST_F(PipeSocket, CancelWaitEndsAWaitingServer) {
    auto server = PipeServer::Create(kName, dir.path());
    ASSERT_TRUE(server);
    // The cancel comes once the server waits (its thread sleeps in the kernel).
    const int waiter = testing_support::ThreadId();
    std::thread canceller([&] {
        testing_support::WaitUntil([&] { return testing_support::ThreadBlocked(waiter); }, 5s);
        server->CancelWait();
    });
    int err = 0;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(server->WaitForClient(5000ms, &err));
    EXPECT_EQ(err, ECANCELED);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2000ms);
    canceller.join();
    int werr = 0;
    EXPECT_FALSE(server->Write("x", &werr));
    EXPECT_EQ(werr, ENOTCONN);
}

TEST_F(PipeSocket, AClientOfAnotherUserIsNotServed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ::chmod(dir.path().c_str(), 0755);  // let the other user reach the folder at all
    auto server = PipeServer::Create(kName, dir.path());
    ASSERT_TRUE(server);
    ::chmod(server->socketPath().c_str(), 0666);  // and the socket: only the credential check is left
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(65534) != 0) ::_exit(9);
        const auto r = ConnectPipe(kName, dir.path(), 300ms);
        ::_exit(r.stage == Stage::Connected ? 0 : 1);
    }
    int err = 0;
    EXPECT_FALSE(server->WaitForClient(1000ms, &err));
    EXPECT_EQ(err, ETIMEDOUT);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);  // and the client refused the server of another user
}

// ---- Line splitting ----

std::vector<std::string> SplitReads(const std::vector<std::string>& reads, size_t* pending = nullptr) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    for (const auto& r : reads) splitter.Feed(r, [&](std::string line) { lines.push_back(std::move(line)); });
    if (pending) *pending = splitter.Pending();
    return lines;
}

TEST(LineSplitterTest, Table) {
    using V = std::vector<std::string>;
    const struct {
        const char* what;
        V reads;
        V lines;
        size_t pending;
    } cases[] = {
        {"one line", {"{\"c\":\"exit\"}\n"}, {"{\"c\":\"exit\"}"}, 0},
        {"two in one read", {"a\nb\n"}, {"a", "b"}, 0},
        {"split over reads", {"{\"c\":", "\"ex", "it\"}\n"}, {"{\"c\":\"exit\"}"}, 0},
        {"line feed alone", {"abc", "\n", "d\n"}, {"abc", "d"}, 0},
        {"empty lines skipped", {"\n\na\n\n\nb\n"}, {"a", "b"}, 0},
        {"CR stays in the line", {"a\r\nb\r\n"}, {"a\r", "b\r"}, 0},
        {"tail waits", {"a\nbc"}, {"a"}, 2},
        {"UTF-8 split inside a character", {"\xE5", "\xA3\x81\n"}, {"\xE5\xA3\x81"}, 0},
        {"invalid bytes replaced",
         {"a\xFF"
          "b\n"},
         {"a\xEF\xBF\xBD"
          "b"},
         0},
        {"only line feeds", {"\n\n\n"}, {}, 0},
    };
    for (const auto& c : cases) {
        size_t pending = 0;
        EXPECT_EQ(SplitReads(c.reads, &pending), c.lines) << c.what;
        EXPECT_EQ(pending, c.pending) << c.what;
    }
}

TEST(LineSplitterTest, VeryLongLinesArriveWholeInAnyCut) {
    std::string big(3 * 1024 * 1024, 'x');
    for (size_t i = 0; i < big.size(); i += 997) big[i] = 'y';
    const std::string stream = "first\n" + big + "\nlast\n";
    std::vector<std::string> reads;
    for (size_t i = 0; i < stream.size(); i += 4096) reads.push_back(stream.substr(i, 4096));
    const auto lines = SplitReads(reads);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "first");
    EXPECT_EQ(lines[1], big);
    EXPECT_EQ(lines[2], "last");
}

TEST(LineSplitterTest, LinesOverTheCapAreDroppedOnceAndNeverKept) {
    using V = std::vector<std::string>;
    const struct {
        const char* what;
        V reads;
        V lines;
        int drops;
    } cases[] = {
        {"exactly the cap", {"12345678\n"}, {"12345678"}, 0},
        {"one byte over", {"123456789\nok\n"}, {"ok"}, 1},
        {"over the cap across reads", {"before\n1234", "56789abc", "def\nafter\n"}, {"before", "after"}, 1},
        {"the line feed in a later read", {"123456789", "0", "\n", "ok\n"}, {"ok"}, 1},
        {"two long lines", {"aaaaaaaaaaaa\nbbbbbbbbbbbbbbb\nc\n"}, {"c"}, 2},
    };
    for (const auto& c : cases) {
        LineSplitter splitter(8);
        V lines;
        int drops = 0;
        for (const auto& r : c.reads)
            splitter.Feed(
                r, [&](std::string line) { lines.push_back(std::move(line)); }, [&] { ++drops; });
        EXPECT_EQ(lines, c.lines) << c.what;
        EXPECT_EQ(drops, c.drops) << c.what;
        EXPECT_EQ(splitter.Pending(), 0u) << c.what;
    }
    // An endless line is let go at the cap: what is kept never grows past it.
    LineSplitter splitter(8);
    int drops = 0;
    for (int i = 0; i < 100; ++i) {
        splitter.Feed(
            "xxx", [](const std::string&) { ADD_FAILURE() << "no line ended"; }, [&] { ++drops; });
        EXPECT_LE(splitter.Pending(), 8u);
    }
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(LineSplitter::kMaxLine, 16u << 20);
}

// The reader thread over a real socket, posting to a real mailbox.
TEST_F(PipeSocket, ReaderThreadPostsEachLineOnceInOrderThenTheEnd) {
    std::unique_ptr<PipeServer> server;
    PipeConnectResult client;
    ASSERT_NO_FATAL_FAILURE(Connect(server, client));

    GMainContext* context = g_main_context_new();
    std::vector<std::string> got;
    bool closed = false;
    platform::Mailbox mailbox(
        [&](platform::Message& msg) {
            if (msg.id == WM_PLAYER_COMMAND) got.push_back(*msg.payload.Get<std::string>());
            if (msg.id == WM_PLAYER_PIPE_CLOSED) closed = true;
        },
        context);
    PipeReaderParam param{&client.connection, mailbox.Ref()};
    std::thread reader([&] { PipeReaderThread(&param); });

    // Each write is read on its own: the next comes once the reader has
    // posted what the one before completed.
    ASSERT_TRUE(server->Write("{\"c\":\"a1\"}\n{\"c\":"));
    ASSERT_TRUE(testing_support::PumpUntil([&] { return got.size() == 1; }, 5s, context));
    ASSERT_TRUE(server->Write("\"a2\"}\r\n\n{\"c\":\"a3\"}\n{\"c\":\"lost"));
    ASSERT_TRUE(testing_support::PumpUntil([&] { return got.size() == 3; }, 5s, context));
    server->Disconnect();
    reader.join();
    EXPECT_TRUE(testing_support::PumpUntil([&] { return closed; }, 2s, context));
    EXPECT_EQ(got, (std::vector<std::string>{"{\"c\":\"a1\"}", "{\"c\":\"a2\"}\r", "{\"c\":\"a3\"}"}));
    mailbox.Close();
    g_main_context_unref(context);
}

TEST_F(PipeSocket, CommandsFromSeveralSendersNeverInterleave) {
    std::unique_ptr<PipeServer> server;
    PipeConnectResult client;
    ASSERT_NO_FATAL_FAILURE(Connect(server, client));
    // Lines far larger than the socket buffer, so that writes block midway.
    std::vector<std::thread> senders;
    for (char c : std::string("abcd")) {
        senders.emplace_back([&, c] {
            for (int i = 0; i < 40; ++i) server->Write(std::string(300000, c) + "\n");
        });
    }
    LineSplitter splitter;
    size_t lines = 0, bad = 0;
    std::vector<char> block(65536);
    while (lines < 160) {
        const ssize_t n = client.connection.Read(block.data(), block.size());
        ASSERT_GT(n, 0);
        splitter.Feed(std::string_view(block.data(), static_cast<size_t>(n)), [&](std::string line) {
            ++lines;
            if (line.size() != 300000 || line.find_first_not_of(line[0]) != std::string::npos) ++bad;
        });
    }
    for (auto& t : senders) t.join();
    EXPECT_EQ(bad, 0u);
}

TEST_F(PipeSocket, ShutdownWakesABlockedReader) {
    std::unique_ptr<PipeServer> server;
    PipeConnectResult client;
    ASSERT_NO_FATAL_FAILURE(Connect(server, client));
    std::atomic<bool> returned{false};
    std::atomic<int> tid{0};
    std::thread reader([&] {
        tid = testing_support::ThreadId();
        char b[16];
        client.connection.Read(b, sizeof b);
        returned = true;
    });
    ASSERT_TRUE(testing_support::WaitUntil([&] { return tid && testing_support::ThreadBlocked(tid); }, 5s));
    EXPECT_FALSE(returned);
    client.connection.Shutdown();
    EXPECT_TRUE(testing_support::WaitUntil([&] { return returned.load(); }, 2000ms));
    reader.join();
}

}  // namespace

// A process at its descriptor limit: the sender gets no wake-up descriptor.
// It must refuse what it is given and stop at once (a writer thread that
// nothing can wake would hold its owner's stop for good). Run in a child so
// a hang is seen and ended.
TEST(PipeSenderTest, WithoutAWakeUpDescriptorItRefusesAndStopsAtOnce) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // From the lowest free descriptor on, every new one is refused.
        const int lowest = dup(0);
        close(lowest);
        rlimit lim{};
        getrlimit(RLIMIT_NOFILE, &lim);
        lim.rlim_cur = static_cast<rlim_t>(lowest);
        setrlimit(RLIMIT_NOFILE, &lim);
        int broken = 0;
        platform::PipeSender::Events events;
        events.onBroken = [&](int err) { broken = err; };
        platform::PipeSender sender(sv[0], -1, 1024, events);
        // A thread, had one started, would now wait for a wake-up. A fixed
        // pause: with no descriptor free, not even /proc can be read to see
        // whether one sleeps.
        std::this_thread::sleep_for(100ms);
        const bool refused = sender.Send("x\n") == platform::PipeSender::Result::Broken;
        sender.Stop();
        _exit(refused && broken == EMFILE ? 0 : 3);
    }
    int status = 0;
    const bool ended = testing_support::WaitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 10s);
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended) << "the sender's Stop did not return";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(sv[0]);
    close(sv[1]);
}
