/*
 * Writes lines with WriteLog into a temporary folder and reads the files back to check what was
 * stored. The fixture points TEMP and XDG_RUNTIME_DIR into that folder before a test body runs, so
 * both the normal log and the per-user fallback can be inspected. Single-process tests cover the
 * line format, cutting, escaping and file creation. The others fork children that write and leave
 * with _exit, and the parent reads the files once they have ended, so it sees complete output.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/log.h"
#include "platform/util/utf.h"
#include "support/harness.h"

using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

class LogTest : public ::testing::Test {
protected:
    std::string LogText() const { return ReadFile(m_dir / "Korvessa.log"); }
    // Splits on CR LF only: "a\r\nb\r\n" gives "a" and "b" with no empty last element, because
    // start then equals the text's size. A lone \n stays inside its line, where a comparison or
    // pattern can catch it.
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        std::string text = LogText();
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find("\r\n", start);
            if (end == std::string::npos) {
                out.push_back(text.substr(start));  // an unterminated tail is a fault
                break;
            }
            out.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        return out;
    }
    // The message part of a line: what follows "pid N] ".
    static std::string Message(const std::string& line) {
        // Takes the first "] ", which closes the pid prefix, so a channel tag stays in the result:
        // "[... pid 7] [player] q" gives "[player] q".
        auto pos = line.find("] ");
        return pos == std::string::npos ? std::string() : line.substr(pos + 2);
    }
    // Runs `body(w)` in `writers` child processes at once and waits for all.
    static void RunWriters(int writers, const std::function<void(int w)>& body) {
        std::vector<pid_t> children;
        for (int w = 0; w < writers; ++w) {
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // A failed gtest check inside body stays in the child's memory and the child would
                // still exit with 0, so a body has to report trouble with a nonzero _exit. Leaving
                // through _exit also skips the fixture's destructors, which belong to the parent.
                body(w);
                _exit(0);
            }
            children.push_back(pid);
        }
        for (pid_t pid : children) {
            int status = 0;
            waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }
    // The per-user fallback folder lies in the test's own folder too.
    std::string FallbackText() const { return ReadFile(m_dir / "run/Korvessalo/Korvessa.log"); }
    // Must stay declared before m_env, whose initializer takes paths from it; members are
    // initialized in declaration order.
    TempDir m_dir;
    testing_support::ScopedEnv m_env{{{"TEMP", m_dir.path()}, {"XDG_RUNTIME_DIR", m_dir / "run"}}};
};

TEST_F(LogTest, LineFormatAndTagsPerChannel) {
    WriteLog(LogChannel::General, "hello %d", 7);
    WriteLog(LogChannel::Monitors, "m");
    WriteLog(LogChannel::Proxy, "p");
    WriteLog(LogChannel::Player, "q");
    WriteLog(LogChannel::Wallpaper, "w");
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 5u);
    const std::string pid = std::to_string(getpid());
    const std::regex prefix(R"(^\[\d{2}:\d{2}:\d{2}\.\d{3} pid )" + pid + R"(\] (.*)$)");
    const char* expected[] = {"hello 7", "[MonitorEnum] m", "[proxy] p", "[player] q", "w"};
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, prefix)) << lines[i];
        EXPECT_EQ(m[1].str(), expected[i]);
    }
    // Lines() returns an unterminated tail like any other line, so this is the check that the last
    // line has its ending.
    EXPECT_EQ(LogText().back(), '\n');
}

TEST_F(LogTest, CutsLongMessagesOnCharacterBoundaries) {
    struct Case {
        LogChannel channel;
        std::string message;
        std::string stored;
    };
    const std::string a510(510, 'a');
    const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
    // The limits count UTF-16 units, not bytes: 511 for General and 1023 for Player. 510 letters
    // plus "中" make exactly 511, so "文" is dropped; 510 plus the two-unit emoji would make 512, so
    // the whole emoji goes.
    const std::vector<Case> cases = {
        {LogChannel::General, std::string(600, 'x'), std::string(511, 'x')},
        {LogChannel::General, a510 + "中文", a510 + "中"},
        {LogChannel::General, a510 + emoji, a510},  // the pair would straddle the cut
        {LogChannel::Player, std::string(1500, 'y'), std::string(1023, 'y')},
    };
    for (const auto& c : cases) {
        // Each case starts without a log file, so the single line found afterwards is its own.
        std::remove((m_dir / "Korvessa.log").c_str());
        WriteLog(c.channel, "%s", c.message.c_str());
        auto lines = Lines();
        ASSERT_EQ(lines.size(), 1u);
        std::string msg = Message(lines[0]);
        // The tag is removed before comparing, because the 1023 units cover the message alone and
        // the tag comes on top.
        if (c.channel == LogChannel::Player) msg = msg.substr(std::string("[player] ").size());
        EXPECT_EQ(msg, c.stored);
        EXPECT_TRUE(platform::IsValidUtf8(LogText()));
    }
}

TEST_F(LogTest, ChineseTextIsStoredAsUtf8) {
    WriteLog(LogChannel::General, "%s", "已停止动态壁纸");
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Message(lines[0]), "已停止动态壁纸");
    EXPECT_EQ(Message(lines[0]).size(), 7u * 3u);
}

TEST_F(LogTest, DeletedFileIsCreatedAgainAndNewFileIsPrivate) {
    WriteLog(LogChannel::General, "first");
    // A writer that kept the first file open would put "second" into the unlinked file, and
    // nothing would be found under the log's name.
    ASSERT_EQ(std::remove((m_dir / "Korvessa.log").c_str()), 0);
    WriteLog(LogChannel::General, "second");
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Message(lines[0]), "second");
    struct stat st {};
    ASSERT_EQ(stat((m_dir / "Korvessa.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, PlantedNamesInTheSharedFolderAreNotUsed) {
    // What another user (or a careless program) may leave at the log's name
    // in a shared temporary folder. None of it receives a line, and the line
    // goes to the per-user runtime folder instead.
    const std::string log = m_dir / "Korvessa.log";
    const std::string victim = m_dir / "victim.txt";
    struct Case {
        const char* what;
        std::function<bool()> plant;
    };
    const std::vector<Case> cases = {
        {"symbolic link", [&] { return symlink(victim.c_str(), log.c_str()) == 0; }},
        {"hard link", [&] { return link(victim.c_str(), log.c_str()) == 0; }},
        {"fifo", [&] { return mkfifo(log.c_str(), 0666) == 0; }},
        {"fifo with a reader", [&] { return mkfifo(log.c_str(), 0666) == 0; }},
        {"another user's file",
         [&] {
             // Only root can give a file away; elsewhere this row is skipped.
             if (geteuid() != 0) return false;
             // Mode 0666 leaves the file writable for everybody, so the permission bits alone
             // would not keep the line out of it.
             testing_support::WriteFile(log, "");
             return chmod(log.c_str(), 0666) == 0 && chown(log.c_str(), 65534, 65534) == 0;
         }},
    };
    // Only the runtime folder itself is made here; the Korvessalo folder below it has to come from
    // the writer.
    ASSERT_EQ(mkdir((m_dir / "run").c_str(), 0700), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing a symbolic or hard link takes away only that name, so the victim file survives
        // and is reset to "keep" for the next row.
        std::remove(log.c_str());
        std::remove((m_dir / "run/Korvessalo/Korvessa.log").c_str());
        testing_support::WriteFile(victim, "keep");
        if (!c.plant()) {
            if (std::string(c.what) == "another user's file") continue;
            FAIL() << "could not plant";
        }
        // A FIFO with a reader attached would take the line; one without
        // would block the writer: the line is written by a child, so that a
        // blocked writer fails the test instead of hanging it.
        const bool withReader = std::string(c.what) == "fifo with a reader";
        // With O_NONBLOCK this open returns at once although no writer is attached yet; a blocking
        // open would wait here before the child is even forked.
        const int reader = withReader ? open(log.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The parent's descriptor still keeps a reader on the FIFO, so closing the child's
            // inherited copy does not change the case.
            if (reader >= 0) close(reader);
            WriteLog(LogChannel::General, "planted %s", c.what);
            _exit(0);
        }
        const bool ended = testing_support::WaitUntil(
            [&] {
                int status = 0;
                // A successful poll also reaps the child, so only the timeout path below needs
                // another waitpid, after the kill.
                return waitpid(pid, &status, WNOHANG) == pid;
            },
            std::chrono::seconds(10));
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        EXPECT_TRUE(ended) << "the writer blocked on the planted name";
        if (reader >= 0) {
            char buf[256];
            // With the writer gone an empty FIFO reads as 0, and -1 also means that no bytes
            // arrived; a line written earlier would still be buffered and give a positive count.
            EXPECT_LE(read(reader, buf, sizeof buf), 0) << "a line went into the fifo";
            close(reader);
        }
        EXPECT_EQ(ReadFile(victim), "keep");
        // The fallback file was removed at the start of the row, so "planted fifo" cannot be
        // matched by a line left from another row.
        EXPECT_NE(FallbackText().find(std::string("planted ") + c.what), std::string::npos);
        struct stat st {};
        // lstat does not follow links, so the mode is that of the name itself and not of something
        // it points to.
        ASSERT_EQ(lstat((m_dir / "run/Korvessalo/Korvessa.log").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST_F(LogTest, FullLogIsRotatedOnceEvenWithSeveralWriters) {
    // Four processes write past the cap together: the full file is moved to
    // Korvessa.log.1 exactly once (a second rotation by a process that saw the
    // same full file would throw away the first copy's lines).
    constexpr int kWriters = 4;
    // Together the writers produce about one and a half caps: with 4194304 bytes that is 1572
    // lines each, 6288 in all, of nearly 1000 bytes. That fills the log once but not twice, so one
    // rotation is enough and no line may be lost.
    const int linesEach = static_cast<int>(kLogRotateBytes * 3 / 2 / kWriters / 1000);
    // A fatal failure inside RunWriters only returns from RunWriters; this wrapper makes it end
    // the test as well.
    ASSERT_NO_FATAL_FAILURE(RunWriters(kWriters, [&](int w) {
        const std::string payload(950, static_cast<char>('a' + w));
        for (int i = 0; i < linesEach; ++i) WriteLog(LogChannel::Player, "w%d %d %s", w, i, payload.c_str());
    }));
    const std::string old = ReadFile(m_dir / "Korvessa.log.1");
    const std::string now = LogText();
    EXPECT_GE(old.size(), kLogRotateBytes);
    // Leaves room for each of the four writers to add one line, under 1100 bytes, past the cap.
    EXPECT_LT(old.size(), kLogRotateBytes + kWriters * 1100u);
    EXPECT_LT(now.size(), kLogRotateBytes);
    const std::regex shape(R"(^\[\d{2}:\d{2}:\d{2}\.\d{3} pid \d+\] \[player\] w\d \d+ [a-z]{950}$)");
    size_t total = 0;
    for (const std::string& text : {old, now}) {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            ASSERT_FALSE(line.empty());
            // getline removes only the \n, so the \r of a proper ending must still be there; a
            // bare \n would be caught here.
            ASSERT_EQ(line.back(), '\r');
            line.pop_back();
            ASSERT_TRUE(std::regex_match(line, shape)) << line.substr(0, 80);
            ++total;
        }
    }
    EXPECT_EQ(total, static_cast<size_t>(kWriters * linesEach));
}

TEST_F(LogTest, ConcurrentProcessesWriteOnlyWholeLines) {
    constexpr int kWriters = 4;
    constexpr int kLines = 2000;
    ASSERT_NO_FATAL_FAILURE(RunWriters(kWriters, [&](int w) {
        // Length and letter both depend on the writer (100 a's, 137 b's, 174 c's, 211 d's), so a
        // line mixed from two processes cannot match. The 8000 short lines stay below the cap, so
        // the current log holds them all.
        std::string payload(100 + w * 37, static_cast<char>('a' + w));
        for (int i = 0; i < kLines; ++i) WriteLog(LogChannel::Proxy, "w%d %d %s", w, i, payload.c_str());
    }));
    auto lines = Lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kWriters * kLines));
    const std::regex shape(R"(^\[\d{2}:\d{2}:\d{2}\.\d{3} pid \d+\] \[proxy\] w(\d) \d+ ([a-z]+)$)");
    std::vector<int> counts(kWriters, 0);
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line.substr(0, 200);
        int w = std::stoi(m[1].str());
        EXPECT_EQ(m[2].str(), std::string(100 + w * 37, static_cast<char>('a' + w)));
        ++counts[w];
    }
    for (int c : counts) EXPECT_EQ(c, kLines);
}

}  // namespace

namespace {

TEST_F(LogTest, LineBreaksInsideAMessageCannotForgeALine) {
    WriteLog(LogChannel::Player, "theme=%s", "evil\r\n[00:00:00.000 pid 1] forged");
    auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    // CR and LF are stored as the visible text \r\n, four characters, so the forged prefix stays
    // in the middle of one line.
    EXPECT_EQ(Message(lines[0]), "[player] theme=evil\\r\\n[00:00:00.000 pid 1] forged");
}

}  // namespace

// A flooding page's lines reach standard error only up to the log's own
// cap, with one line saying so; the log files still get every line.
TEST_F(LogTest, TheStandardErrorEchoStopsAtTheLogsCap) {
    const std::string err = m_dir / "stderr.txt";
    const std::string page(1000, 'x');
    constexpr int kLines = 6000;  // about 6 MB, past the 4 MiB cap
    RunWriters(1, [&](int) {
        const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The redirection happens in the child, so the test's own standard error is untouched;
        // exit code 1 makes RunWriters report a failed setup.
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(1);
        for (int i = 0; i < kLines; ++i) WriteLog(LogChannel::Wallpaper, "  [wp-page] CON|%d %s", i, page.c_str());
    });
    const std::string echoed = ReadFile(err);
    // The 200 bytes leave room for the closing note, while the lower bound lets the echo stop at
    // most a few lines short of the cap.
    EXPECT_LE(echoed.size(), kLogRotateBytes + 200);
    EXPECT_GT(echoed.size(), kLogRotateBytes - 4096);
    const std::string note = "wallpaper lines past 4194304 bytes are not echoed here; the log file has them all\n";
    ASSERT_GE(echoed.size(), note.size());
    EXPECT_EQ(echoed.substr(echoed.size() - note.size()), note);
    // The first match already lies inside the final note, so the note was written exactly once.
    EXPECT_EQ(echoed.find("not echoed here"), echoed.size() - note.size() + note.find("not echoed here"));
    // About 6 MB passes the cap once, so the rotated file and the current one together hold every
    // line.
    const std::string logged = ReadFile(m_dir / "Korvessa.log.1") + LogText();
    size_t count = 0;
    for (size_t at = logged.find("[wp-page] CON|"); at != std::string::npos; at = logged.find("[wp-page] CON|", at + 1))
        ++count;
    EXPECT_EQ(count, static_cast<size_t>(kLines));
}
