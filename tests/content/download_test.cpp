// HTTP downloads against a loopback server of the test's own, over plain
// HTTP and over HTTPS with a certificate the test trusts explicitly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "content/download.h"
#include "support/harness.h"
#include "support/http_server.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::HttpTestServer;
using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

std::string Pattern(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>((i % 256) & 0xFF);
    return s;
}

// Names in `dir`, so a test can tell that no partial file stayed behind.
std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    return out;
}

struct Step {
    int percent;
    std::string text;
};

}  // namespace

TEST(Download, StatusRedirectsAndSchemesOverHttpAndHttps) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        HttpTestServer server(tls);
        ASSERT_TRUE(server.ok());
        HttpTestServer plain(false);
        ASSERT_TRUE(plain.ok());
        testing_support::WriteFile(server.FilesDir() + "/a.bin", Pattern(70000));
        const DownloadOptions trust{server.caFile()};
        TempDir out;
        const std::string target = out / "got.bin";
        auto enc = [](const std::string& url) {
            std::string s;
            for (char c : url) {
                if (isalnum(static_cast<unsigned char>(c))) {
                    s += c;
                } else {
                    char b[4];
                    snprintf(b, sizeof b, "%%%02X", static_cast<unsigned char>(c));
                    s += b;
                }
            }
            return s;
        };
        struct Case {
            std::string url;
            bool ok;
        } cases[] = {
            {server.Url("/files/a.bin"), true},
            {server.Url("/nolength/a.bin"), true},
            {server.Url("/status/404"), false},
            {server.Url("/redirect?to=" + enc(server.Url("/files/a.bin"))), true},
            {server.Url("/redirect?code=301&to=" + enc(server.Url("/status/404"))), false},
            {server.Url("/redirect?to=" + enc(server.Url("/redirect?to=" + enc(server.Url("/status/500"))))), false},
            {server.Url("/redirect?to=" + enc("file:///etc/hostname")), false},
            {server.Url("/redirect?to=" + enc("ftp://127.0.0.1/a.bin")), false},
            {server.Url("/drop/300000"), false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.url);
            fs::remove(target);
            EXPECT_EQ(HttpDownloadToFile(c.url, target, trust), c.ok);
            if (c.ok) {
                EXPECT_EQ(ReadFile(target), Pattern(70000));
            } else {
                EXPECT_TRUE(Names(out.path()).empty()) << "no file, not even a partial one";
            }
        }
        if (tls) {
            // Down from https to http is refused even to a server that answers.
            testing_support::WriteFile(plain.FilesDir() + "/a.bin", "plain");
            EXPECT_FALSE(
                HttpDownloadToFile(server.Url("/redirect?to=" + enc(plain.Url("/files/a.bin"))), target, trust));
            EXPECT_TRUE(Names(out.path()).empty());
            // Without the test's certificate the server is not trusted.
            EXPECT_FALSE(HttpDownloadToFile(server.Url("/files/a.bin"), target));
        } else {
            // Up from http to https is a normal redirect.
            HttpTestServer secure(true);
            testing_support::WriteFile(secure.FilesDir() + "/s.bin", "secure");
            EXPECT_TRUE(HttpDownloadToFile(server.Url("/redirect?to=" + enc(secure.Url("/files/s.bin"))), target,
                                           DownloadOptions{secure.caFile()}));
            EXPECT_EQ(ReadFile(target), "secure");
        }
        // Only http and https addresses are read at all.
        for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "no address"}) {
            fs::remove(target);
            EXPECT_FALSE(HttpDownloadToFile(url, target, trust)) << url;
            EXPECT_FALSE(fs::exists(target));
        }
    }
}

TEST(Download, QueryStringUserAgentsAndPlantedLink) {
    testing_support::Sandbox box;
    testing_support::ScopedEnv env("TEMP", box.temp());
    HttpTestServer server;
    ASSERT_TRUE(server.ok());
    TempDir out;
    const std::string target = out / "echo.txt";
    ASSERT_TRUE(HttpDownloadToFile(server.Url("/echo/x.mp4?sig=a%20b&t=2"), target));
    EXPECT_EQ(ReadFile(target), "/echo/x.mp4?sig=a%20b&t=2");
    ProgressSink none = [](int, const std::string&) {};
    ASSERT_TRUE(HttpDownloadToFile(server.Url("/echo/archive"), target, none));
    const std::string log = server.RequestLog();
    EXPECT_NE(log.find("/echo/x.mp4?sig=a%20b&t=2\tMozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                       "(KHTML, like Gecko) Chrome/120 ZavareDod/1.0\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("/echo/archive\tMozilla/5.0 (Windows NT 10.0; Win64; x64) ZavareDod/1.0\n"), std::string::npos);

    // A link planted at the target's name is replaced, never written through.
    const std::string victim = out / "victim.txt";
    testing_support::WriteFile(victim, "keep");
    fs::remove(target);
    fs::create_symlink(victim, target);
    ASSERT_TRUE(HttpDownloadToFile(server.Url("/echo/again"), target));
    EXPECT_EQ(ReadFile(victim), "keep");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(ReadFile(target), "/echo/again");

    // The generated-file writer does not follow a link either.
    const std::string written = out / "written.txt";
    fs::create_symlink(victim, written);
    EXPECT_FALSE(WriteUtf8File(written, "x"));
    EXPECT_EQ(ReadFile(victim), "keep");
    EXPECT_TRUE(WriteUtf8File(out / "new.txt", "中文\n"));

    // An address that is no http(s) URL is logged by the design-media member
    // with its length in UTF-16 units, and not at all by the archive member.
    EXPECT_FALSE(HttpDownloadToFile("媒体:x", out / "n"));
    EXPECT_FALSE(HttpDownloadToFile("archive:x", out / "n", none));
    EXPECT_EQ(box.LogLines("CrackUrl fail").size(), 1u);
    EXPECT_EQ(box.CountLog("  CrackUrl fail gle=22 url-len=4"), 1u) << box.ReadLog();
    EXPECT_EQ(ReadFile(out / "new.txt"), "中文\n");
}

TEST(Download, ArchiveProgressStaysAtOrBelow95) {
    HttpTestServer server;
    ASSERT_TRUE(server.ok());
    testing_support::WriteFile(server.FilesDir() + "/big.bin", Pattern(3 << 20));
    TempDir out;
    for (bool withLength : {true, false}) {
        std::vector<Step> steps;
        ProgressSink sink = [&](int pct, std::string text) { steps.push_back({pct, std::move(text)}); };
        ASSERT_TRUE(
            HttpDownloadToFile(server.Url(withLength ? "/files/big.bin" : "/nolength/big.bin"), out / "b.bin", sink));
        ASSERT_GE(steps.size(), 1u);
        int last = -1;
        for (const Step& s : steps) {
            EXPECT_LE(s.percent, 95);
            EXPECT_GE(s.percent, last);
            last = s.percent;
            if (!withLength) {
                EXPECT_EQ(s.percent, 0);
            }
        }
        EXPECT_EQ(steps.back().text, withLength ? "下载中… 3072 / 3072 KB" : "下载中… 3072 / 0 KB");
        EXPECT_EQ(steps.back().percent, withLength ? 95 : 0);
    }
}

// One hostile server answer: what the download is allowed, and how it must end.
struct BoundCase {
    const char* path;
    DownloadFailure failure;
    const char* text;
};

TEST(Download, EndlessHugeStalledSlowAndCancelledTransfersEndInTime) {
    testing_support::Sandbox box;
    testing_support::ScopedEnv env("TEMP", box.temp());
    HttpTestServer server;
    ASSERT_TRUE(server.ok());
    TempDir out;
    DownloadOptions bounded;
    bounded.limits.maxBytes = 8 << 20;
    bounded.limits.stallTimeout = 2s;
    bounded.limits.totalTimeout = 4s;
    const BoundCase cases[] = {
        // Written up to the bound, then stopped.
        {"/endless", DownloadFailure::TooLarge, "下载失败:文件超过 8 MiB 的上限或磁盘空间不足"},
        // Refused at its head: not one byte written.
        {"/huge", DownloadFailure::TooLarge, "下载失败:文件超过 8 MiB 的上限或磁盘空间不足"},
        {"/stall/1000", DownloadFailure::Stalled, "下载失败:服务器 2 秒没有发送数据"},
        // A byte every 100 ms is no stall, but it never ends.
        {"/trickle", DownloadFailure::TimedOut, "下载失败:连接或下载超时"},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.path);
        for (bool archive : {true, false}) {
            SCOPED_TRACE(archive ? "archive member" : "design member");
            std::vector<Step> steps;
            ProgressSink sink = [&](int pct, std::string text) { steps.push_back({pct, std::move(text)}); };
            DownloadOutcome outcome;
            const auto start = std::chrono::steady_clock::now();
            const bool ok = archive ? HttpDownloadToFile(server.Url(c.path), out / "x.bin", sink, bounded, &outcome)
                                    : HttpDownloadToFile(server.Url(c.path), out / "x.bin", bounded, &outcome);
            const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_FALSE(ok);
            EXPECT_EQ(outcome.failure, c.failure) << outcome.error;
            EXPECT_EQ(DownloadFailureText(outcome.failure, bounded.limits), c.text);
            EXPECT_EQ(outcome.host, "127.0.0.1");
            EXPECT_TRUE(Names(out.path()).empty()) << "no file, not even a partial one";
            // At most about ten reports a second, however fast the bytes come.
            EXPECT_LE(steps.size(), static_cast<size_t>(seconds * 10) + 2) << seconds << " s";
            if (std::string(c.path) == "/huge") {
                EXPECT_TRUE(steps.empty());
            }
        }
    }
    // A 10 TB announcement is refused by the default bound as well, at once.
    DownloadOutcome outcome;
    EXPECT_FALSE(HttpDownloadToFile(server.Url("/huge"), out / "x.bin", ProgressSink{}, {}, &outcome));
    EXPECT_EQ(outcome.failure, DownloadFailure::TooLarge);
    EXPECT_EQ(DownloadFailureText(outcome.failure, {}), "下载失败:文件超过 2 GiB 的上限或磁盘空间不足");

    // Cancelled from another thread while bytes trickle in.
    DownloadOptions cancellable = bounded;
    cancellable.limits.totalTimeout = 60s;
    cancellable.cancel = std::make_shared<std::atomic<bool>>(false);
    std::thread canceller([&] {
        testing_support::WaitUntil([&] { return fs::exists(out.path()) && !Names(out.path()).empty(); }, 20s);
        cancellable.cancel->store(true);
    });
    EXPECT_FALSE(HttpDownloadToFile(server.Url("/trickle"), out / "x.bin", cancellable, &outcome));
    canceller.join();
    EXPECT_EQ(outcome.failure, DownloadFailure::Cancelled);
    EXPECT_EQ(DownloadFailureText(outcome.failure, {}), "已取消下载");
    EXPECT_TRUE(Names(out.path()).empty());

    // One log line per failure, with the host and the HTTP client's own words.
    EXPECT_EQ(box.CountLog("  download failed: host=127.0.0.1 error="), 2 * std::size(cases) + 2) << box.ReadLog();
    EXPECT_EQ(box.CountLog("error=Content-Length 10995116277760 over the limit of"), 3u);
    EXPECT_EQ(box.CountLog("error=cancelled"), 1u);
    EXPECT_EQ(box.CountLog("error=no data for 2000 ms"), 2u);
    EXPECT_EQ(box.CountLog("error=Operation timed out after"), 2u) << "libcurl's own text";
}

TEST(Download, PercentAndText) {
    EXPECT_EQ(DownloadProgressText("下载中…", 1536 * 1024, 20480 * 1024), "下载中… 1536 / 20480 KB");
    EXPECT_EQ(DownloadProgressText("下载中…", 1023, 0), "下载中… 0 / 0 KB");
    const std::pair<std::pair<uint64_t, uint64_t>, int> cases[] = {
        {{0, 0}, 0},      {{500, 0}, 0},   {{1, 100}, 1},
        {{50, 100}, 50},  {{95, 100}, 95}, {{99, 100}, 95},
        {{100, 100}, 95}, {{7, 3}, 95},    {{5ull << 32, 10ull << 32}, 50},  // beyond 32 bits
    };
    for (const auto& [in, pct] : cases)
        EXPECT_EQ(DownloadPercent(in.first, in.second), pct) << in.first << "/" << in.second;

    // The byte bound: the limit, or the free space less the margin.
    const uint64_t G = 1ull << 30;
    struct {
        uint64_t max, free, margin, limit;
    } limits[] = {
        {2 * G, 100 * G, G / 2, 2 * G}, {2 * G, 2 * G, G / 2, 3 * G / 2},  {2 * G, G / 2, G / 2, 0},
        {2 * G, G / 4, G / 2, 0},       {2 * G, UINT64_MAX, G / 2, 2 * G},
    };
    for (const auto& l : limits) EXPECT_EQ(DownloadByteLimit(l.max, l.free, l.margin), l.limit) << l.free;
}
