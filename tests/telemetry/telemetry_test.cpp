// The usage-event queue, its body and its uploads to a real HTTPS server on
// loopback (a test certificate that the test trusts explicitly).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/harness.h"
#include "telemetry/telemetry.h"
#include "themes/settings.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ReadFile;
using testing_support::Run;

// Device facts with the characters JSON has to escape (quotes, a backslash, a tab, a control byte)
// and non-ASCII text, which the body carries unchanged.
DeviceFacts Facts() {
    DeviceFacts f;
    f.deviceId = "ab12";
    // The \x01 stands last in the literal because a hex escape would also take in any hex digits
    // written after it.
    f.os = "Debian \"x\" \\ 12\x01";
    f.cpu = "CPU\t1";
    f.gpu = "显卡";
    f.screenWidth = 1920;
    f.screenHeight = 1080;
    f.appVersion = "1.0.0.0";
    return f;
}

TEST(TelemetryBody, PiecesInOrderWithEscapingAndData) {
    // The last number of each row is the user id: 7 is written to the body, while 0 and -3 leave
    // "user_id" out. Data that is cut off or is not an object is dropped, but its event is still
    // sent, so one bad payload costs neither the event nor the batch.
    const std::vector<TelemetryEvent> batch = {
        {"app_launch", "", "2026-12-18 20:00:00", 0},
        {"theme_apply", "{\"theme_id\":\"aurora\"}", "2026-12-18 20:00:01", 7},
        {"we\"ird\\\n\x1f", "{\"a\":[1,2,{\"b\":null}]}", "2026-12-18 20:00:02", -3},
        {"broken", "{\"a\":1", "2026-12-18 20:00:03", 0},
        {"not-an-object", "[1]", "2026-12-18 20:00:04", 0},
    };
    EXPECT_EQ(
        BuildTelemetryBody(Facts(), batch),
        "{\"device\":{\"device_id\":\"ab12\",\"os\":\"Debian \\\"x\\\" \\\\ 12\\u0001\",\"cpu\":\"CPU\\t1\","
        "\"gpu\":\"显卡\",\"screen_w\":1920,\"screen_h\":1080,\"app_version\":\"1.0.0.0\"},\"events\":["
        "{\"type\":\"app_launch\",\"ts\":\"2026-12-18 20:00:00\"},"
        "{\"type\":\"theme_apply\",\"data\":{\"theme_id\":\"aurora\"},\"user_id\":7,\"ts\":\"2026-12-18 "
        "20:00:01\"},"
        "{\"type\":\"we\\\"ird\\\\\\n\\u001f\",\"data\":{\"a\":[1,2,{\"b\":null}]},\"ts\":\"2026-12-18 20:00:02\"},"
        "{\"type\":\"broken\",\"ts\":\"2026-12-18 20:00:03\"},"
        "{\"type\":\"not-an-object\",\"ts\":\"2026-12-18 20:00:04\"}]}");
    const std::string empty = BuildTelemetryBody(Facts(), {});
    // 14 is the length of the expected tail. An empty batch still gives a complete body with an
    // empty events array.
    EXPECT_EQ(empty.substr(empty.size() - 14), "},\"events\":[]}");
}

TEST(TelemetryBody, JsonObjectCheckAndHostSetting) {
    // White space around the object, unicode escapes, signed exponents and nested empty or mixed
    // values all have to pass.
    for (const char* ok : {"{}", " {\"a\" : 1 } ", "{\"s\":\"\\u00e9\\n\",\"n\":-0.5e+3,\"t\":true,\"x\":[]}",
                           "{\"k\":{\"k\":{\"k\":[null,false]}}}"})
        EXPECT_TRUE(IsJsonObject(ok)) << ok;
    // The check is strict: it refuses text after the closing brace, unquoted keys, leading zeros,
    // raw control bytes, unknown escapes, trailing commas and cut-off literals. This matters
    // because accepted data is put into the body as it stands, where a stray brace would break the
    // whole batch.
    for (const char* bad : {"", "[]", "1", "\"s\"", "{", "{\"a\":1}}", "{\"a\":1},{", "{a:1}", "{\"a\":01}",
                            "{\"a\":\"\x01\"}", "{\"a\":\"\\x\"}", "{\"a\":1,}", "{\"a\":tru}"})
        EXPECT_FALSE(IsJsonObject(bad)) << bad;
    EXPECT_FALSE(IsJsonObject(std::string(200, '[') + std::string(200, ']')));

    struct Case {
        const char* host;
        std::optional<std::string> url;
    };
    // A port has to lie between 1 and 65535, so an empty one, 0 and 70000 give no URL. A slash, an
    // at sign or a blank is refused too, since it would let the host setting change other parts of
    // the URL. IPv6 addresses need both brackets.
    const Case cases[] = {
        {"telemetry.example.com", "https://telemetry.example.com/api/telemetry"},
        {"127.0.0.1:8443", "https://127.0.0.1:8443/api/telemetry"},
        {"[::1]:8443", "https://[::1]:8443/api/telemetry"},
        {"[::1]", "https://[::1]/api/telemetry"},
        {"", std::nullopt},
        {"host:", std::nullopt},
        {"host:0", std::nullopt},
        {"host:70000", std::nullopt},
        {"evil.com/x?", std::nullopt},
        {"user@evil.com", std::nullopt},
        {"a b", std::nullopt},
        {"[::1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(TelemetryUrl(c.host), c.url) << c.host;
}

// Records what would have been posted; answers as told.
struct Recorder {
    // Guards posts, which the poster fills while the test's own thread polls Count.
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> posts;  // body, token
    std::atomic<bool> succeed{true};
    // The returned function keeps a pointer to this Recorder, so the Recorder has to outlive the
    // uploader. The tests declare it first, which makes it the last to be destroyed.
    TelemetryUploader::Poster Poster() {
        return [this](const std::string& body, const std::string& token) {
            std::lock_guard lk(lock);
            posts.emplace_back(body, token);
            return succeed.load();
        };
    }
    size_t Count() {
        std::lock_guard lk(lock);
        return posts.size();
    }
};

// Counts the opening of each event object. Quotes inside JSON strings are escaped and cannot
// match, but event data whose first key is "type" would be counted as well.
size_t EventsIn(const std::string& body) {
    size_t n = 0;
    for (size_t p = body.find("{\"type\":"); p != std::string::npos; p = body.find("{\"type\":", p + 1)) ++n;
    return n;
}

TEST(TelemetryQueue, CapBatchUserStampsAndRequeue) {
    {
        // 300 events before the start: the 256 newest wait.
        TelemetryUploader u;
        for (int i = 0; i < 300; ++i) u.LogEvent("e" + std::to_string(i));
        auto q = u.Queued();
        ASSERT_EQ(q.size(), 256u);
        // 300 - 256 = 44 events are dropped from the old end, e0 to e43, which leaves e44 at the
        // front.
        EXPECT_EQ(q.front().eventType, "e44");
        EXPECT_EQ(q.back().eventType, "e299");
        u.LogEvent("");
        EXPECT_EQ(u.Queued().size(), 256u);
    }
    {
        // 40 quick events: 32 at once, the other 8 at the stop. An event
        // logged before sign-in has no user, the upload the later token.
        Recorder r;
        TelemetryUploader u;
        u.Start(Facts(), r.Poster());
        u.LogEvent("before");
        u.SetUser(42, "tok");
        // Starting at 1 makes 40 events together with "before".
        for (int i = 1; i < 40; ++i) u.LogEvent("e");
        ASSERT_TRUE(testing_support::WaitUntil([&] { return r.Count() == 1; }, 5s));
        EXPECT_EQ(EventsIn(r.posts[0].first), 32u);
        // The token is the one known when the upload runs, whereas the user id is fixed when each
        // event is logged. That is why this batch carries "tok" although its first event has no
        // user.
        EXPECT_EQ(r.posts[0].second, "tok");
        // "ts" directly after the type proves that no user_id was written in between.
        EXPECT_NE(r.posts[0].first.find("{\"type\":\"before\",\"ts\""), std::string::npos);
        EXPECT_NE(r.posts[0].first.find("{\"type\":\"e\",\"user_id\":42,"), std::string::npos);
        // Stop uploads what is still queued before it returns, so the second post can be checked
        // at once: 40 - 32 = 8 events.
        u.Stop();
        ASSERT_EQ(r.Count(), 2u);
        EXPECT_EQ(EventsIn(r.posts[1].first), 8u);
    }
    {
        // A failed upload puts its batch back at the head, in order; the
        // final attempts stop at the first failure.
        Recorder r;
        // Set before Start, so that the very first upload already fails.
        r.succeed = false;
        TelemetryUploader u;
        u.Start(Facts(), r.Poster());
        for (int i = 0; i < 250; ++i) u.LogEvent("f" + std::to_string(i));
        ASSERT_TRUE(testing_support::WaitUntil([&] { return r.Count() == 1; }, 5s));
        // The batch of 32 came back; with 250 + 10 logged meanwhile only 256 fit.
        ASSERT_TRUE(testing_support::WaitUntil([&] { return u.Queued().size() == 250u; }, 5s));
        // 260 events were logged in all and 256 fit, so f0 to f3 fall out. Finding f4 at the front
        // also shows that the failed batch, f0 to f31, went back ahead of f32 and not behind f249.
        for (int i = 250; i < 260; ++i) u.LogEvent("f" + std::to_string(i));
        auto q = u.Queued();
        ASSERT_EQ(q.size(), 256u);
        EXPECT_EQ(q.front().eventType, "f4");
        EXPECT_EQ(q.back().eventType, "f259");
        u.Stop();
        // The failed post from before and one final attempt make 2. This also relies on no other
        // attempt running between the first failure and the stop.
        EXPECT_EQ(r.Count(), 2u);
        EXPECT_EQ(u.Queued().size(), 256u);
    }
}

// A test certificate for 127.0.0.1 and the HTTPS server of https_server.py.
class HttpsServer {
public:
    HttpsServer(const testing_support::TempDir& dir, const std::string& status) : m_dir(dir) {
        // The certificate is made once per folder, so servers sharing a folder present the same
        // one and the same CA file fits them all.
        if (!std::filesystem::exists(dir / "cert.pem")) {
            // The address is given as a subjectAltName of type IP because TLS clients match a
            // numeric host against that entry. The certificate signs itself, so the same file can
            // serve as the CA file.
            Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
                "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                dir / "key.pem" + "' -out '" + dir / "cert.pem" + "' 2>/dev/null");
        }
        m_log = dir / ("requests-" + status + ".jsonl");
        const std::string portFile = dir / ("port-" + status);
        // No port is passed in: the server reports the one it uses through portFile.
        m_process = std::make_unique<testing_support::Process>(
            std::vector<std::string>{"python3", testing_support::SourceDir() + "/tests/telemetry/https_server.py",
                                     dir / "cert.pem", dir / "key.pem", portFile, m_log, status});
        testing_support::WaitUntil([&] { return std::filesystem::exists(portFile); }, 10s);
        m_port = ReadFile(portFile);
    }
    std::string host() const { return "127.0.0.1:" + m_port; }
    std::string ca() const { return m_dir / "cert.pem"; }
    // False when the port file yielded no text. Tests assert this before using host(), which would
    // otherwise end in a bare colon.
    bool ready() const { return !m_port.empty(); }
    // A field of the recorded requests, as Python prints it.
    std::string Field(const std::string& expression) const {
        // The log becomes the list r, one parsed JSON object per line, and the expression is
        // evaluated against it. It sits in double quotes on the shell's command line, so it may
        // use single quotes but no double quotes, dollar signs or backticks.
        std::string out;
        Run("python3 -c 'import json,sys; r=[json.loads(l) for l in open(sys.argv[1])]; print(eval(sys.argv[2]))' '" +
                m_log + "' \"" + expression + "\"",
            &out);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        // The newline that print adds is gone by now, so callers can compare with the plain text.
        // A missing header reads as "None".
        return out;
    }
    // The log holds one line per request, so counting newlines counts requests; a log that does
    // not exist yet counts as 0.
    size_t Requests() const {
        std::string text = std::filesystem::exists(m_log) ? ReadFile(m_log) : std::string();
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }

private:
    // Only a reference: the folder has to outlive the server object.
    const testing_support::TempDir& m_dir;
    std::string m_log, m_port;
    std::unique_ptr<testing_support::Process> m_process;
};

TEST(TelemetryHttps, UploadsToATrustedServerAndKeepsBatchesOnFailures) {
    testing_support::TempDir dir;
    HttpsServer ok(dir, "204");
    ASSERT_TRUE(ok.ready());
    TelemetrySettings settings{ok.host(), ok.ca()};
    // The theme id contains an escaped quote, to check below that event data survives the trip to
    // the server's JSON parser.
    const std::string body = BuildTelemetryBody(Facts(), {{"theme_apply", "{\"theme_id\":\"a\\\"b\"}", "t", 5}});
    EXPECT_TRUE(PostTelemetry(settings, body, "secret-token"));
    EXPECT_TRUE(PostTelemetry(settings, body, ""));
    ASSERT_EQ(ok.Requests(), 2u);
    EXPECT_EQ(ok.Field("r[0]['path']"), "/api/telemetry");
    EXPECT_EQ(ok.Field("r[0]['headers'].get('User-Agent')"), "screen-app/telemetry");
    EXPECT_EQ(ok.Field("r[0]['headers'].get('Content-Type')"), "application/json");
    EXPECT_EQ(ok.Field("r[0]['headers'].get('Authorization')"), "Bearer secret-token");
    // An empty token leaves the Authorization header out altogether instead of sending an empty
    // "Bearer".
    EXPECT_EQ(ok.Field("r[1]['headers'].get('Authorization')"), "None");
    EXPECT_EQ(ok.Field("r[0]['body'] == r[1]['body']"), "True");
    // Compared after Python has parsed the body, so the escapes must decode to exactly the
    // characters that Facts put in, the control byte included.
    EXPECT_EQ(ok.Field("r[0]['parsed']['device']['os']"), "Debian \"x\" \\ 12\x01");
    EXPECT_EQ(ok.Field("r[0]['parsed']['device']['screen_w']"), "1920");
    EXPECT_EQ(ok.Field("r[0]['parsed']['events'][0]['data']['theme_id']"), "a\"b");
    EXPECT_EQ(ok.Field("r[0]['parsed']['events'][0]['user_id']"), "5");
    // A token with a line break would forge headers: nothing is sent.
    EXPECT_FALSE(PostTelemetry(settings, body, "tok\r\nX-Evil: 1"));
    // The count still stands at the two good uploads, which shows that the refusal came before any
    // request was made.
    EXPECT_EQ(ok.Requests(), 2u);

    // Not trusted without the CA file: the certificate is refused, nothing arrives.
    EXPECT_FALSE(PostTelemetry({ok.host(), ""}, body, ""));
    EXPECT_EQ(ok.Requests(), 2u);

    // 301, 400 and 500 fail; so does a server that is gone.
    for (const char* status : {"301", "400", "500"}) {
        HttpsServer bad(dir, status);
        ASSERT_TRUE(bad.ready());
        EXPECT_FALSE(PostTelemetry({bad.host(), bad.ca()}, body, "")) << status;
        // Exactly one request for each status shows that PostTelemetry does not retry by itself;
        // trying again is left to the uploader's queue.
        EXPECT_EQ(bad.Requests(), 1u) << status;
    }
    // The port in the zeroed address is 0, which makes bind choose a free one, and getsockname
    // then reads it back. The socket never listens, so a connection to that port is refused
    // quickly instead of waiting for a time-out.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);  // the port is now free: nobody listens there
    EXPECT_FALSE(PostTelemetry({"127.0.0.1:" + std::to_string(ntohs(a.sin_port)), ok.ca()}, body, ""));

    // Through the uploader: the failed batch is kept for a later try.
    HttpsServer failing(dir, "500");
    TelemetryUploader u;
    u.Start(Facts(), [&](const std::string& b, const std::string& t) {
        return PostTelemetry({failing.host(), failing.ca()}, b, t);
    });
    u.LogEvent("kept");
    u.Stop();
    EXPECT_EQ(failing.Requests(), 1u);
    ASSERT_EQ(u.Queued().size(), 1u);
    EXPECT_EQ(u.Queued()[0].eventType, "kept");
}

TEST(TelemetryHttps, NoHostMeansNoConnectionAndASilentServerHoldsTheStopForOneTimeOut) {
    // A listening socket that would see any connection attempt.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(s, 8), 0);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    {
        TelemetryUploader u;
        // An empty host gives no URL, so each attempt fails without touching the network.
        u.Start(Facts(), [](const std::string& b, const std::string& t) { return PostTelemetry({"", ""}, b, t); });
        // 40 events are more than one batch of 32, so an upload is already due before the stop.
        for (int i = 0; i < 40; ++i) u.LogEvent("x");
        // A while in which nothing may be sent (a fixed pause: the check is
        // that nothing happens).
        std::this_thread::sleep_for(300ms);
        u.Stop();
        // Failed attempts, those of the stop included, put their batches back, so none of the 40
        // events is lost.
        EXPECT_EQ(u.Queued().size(), 40u);
    }
    EXPECT_LT(accept(s, nullptr, nullptr), 0);
    close(s);

    // A server that accepts and never answers: the stop waits for one
    // upload's receive time-out, not for five.
    testing_support::TempDir dir;
    HttpsServer silent(dir, "hang");
    ASSERT_TRUE(silent.ready());
    TelemetryUploader u;
    u.Start(Facts(), [&](const std::string& b, const std::string& t) {
        return PostTelemetry({silent.host(), silent.ca()}, b, t);
    });
    // A single event leaves just one batch for the stop to try.
    u.LogEvent("y");
    const auto started = std::chrono::steady_clock::now();
    u.Stop();
    const auto took = std::chrono::steady_clock::now() - started;
    // Only an upper limit is checked, measured with the steady clock so that a change of the
    // system time cannot disturb it.
    EXPECT_LT(took, 40s);
    // The request did reach the server, but without an answer the upload counts as failed, so its
    // event returns to the queue.
    EXPECT_EQ(silent.Requests(), 1u);
    EXPECT_EQ(u.Queued().size(), 1u);
}

}  // namespace

namespace {

TEST(TelemetrySettingsTest, ReadFromConfigAndKeptBySettingsSaves) {
    testing_support::TempDir dir;
    testing_support::WriteFile(dir / "config.ini",
                               "[Telemetry]\nHost=telemetry.example.org:8443\nCaFile=/etc/ca.pem\n[Wallpaper]\n");
    SettingsPlace place{dir.path(), dir / "screen", dir / "autostart"};
    AppSettings s;
    LoadSettings(s, place);
    s.DefaultVolume = 40;
    SaveSettings(s, place);
    // Read only after the save, because the point is that loading, changing and saving other
    // settings leaves the [Telemetry] section in the file.
    const TelemetrySettings t = ReadTelemetrySettings(dir / "config.ini");
    EXPECT_EQ(t.host, "telemetry.example.org:8443");
    EXPECT_EQ(t.caFile, "/etc/ca.pem");
    // A missing file gives an empty host, for which TelemetryUrl returns no URL, so nothing is
    // uploaded by default.
    EXPECT_EQ(ReadTelemetrySettings(dir / "missing.ini").host, "");
    // The id is the last part of the theme's path.
    EXPECT_EQ(ThemeApplyEventData("/w/wallpapers/aurora"), "{\"theme_id\":\"aurora\"}");
    // Quotes in a theme's name are escaped, so the name stays one string value and cannot add keys
    // to the object.
    EXPECT_EQ(ThemeApplyEventData("x\",\"evil\":\"1"), "{\"theme_id\":\"x\\\",\\\"evil\\\":\\\"1\"}");
}

// The control process: "app_launch" and, after a SIGTERM, "app_quit" reach
// the server named in its config.ini in the final upload.
TEST(TelemetryProgram, LaunchAndQuitEventsReachTheServerAfterSigterm) {
    namespace fs = std::filesystem;
    if (!fs::exists(testing_support::ScreenBinary())) GTEST_SKIP() << "build/screen is not built";
    testing_support::XServer x;
    testing_support::Sandbox box;
    HttpsServer server(box.dir(), "204");
    ASSERT_TRUE(server.ready());
    // A program folder of its own, so its config.ini is this test's.
    const std::string prog = box.dir() / "prog";
    fs::create_directories(prog);
    fs::copy_file(testing_support::ScreenBinary(), prog + "/screen");
    fs::permissions(prog + "/screen", fs::perms::owner_all);
    fs::create_directory_symlink(testing_support::SourceDir() + "/ui", prog + "/ui");
    fs::create_directory_symlink(testing_support::SourceDir() + "/wallpapers", prog + "/wallpapers");
    // The server has to be ready before this is written, since its port goes into the file, and
    // the program starts only afterwards.
    testing_support::WriteFile(prog + "/config.ini",
                               "[Telemetry]\nHost=" + server.host() + "\nCaFile=" + server.ca() + "\n");
    testing_support::Process program({prog + "/screen"}, box.Env(), box.temp() + "/screen.out");
    // The signal is held back until this line shows up in the log; on a time-out the whole log is
    // printed with the failure.
    ASSERT_TRUE(box.WaitForLog("  UI CtrlCallback hr=0x00000000", 60s)) << box.ReadLog();
    program.Signal(SIGTERM);
    // A program that is still running after 40 s gives an empty optional, which differs from 0 and
    // fails as well.
    EXPECT_EQ(program.Wait(40s), std::optional<int>(0));
    // Two events are far fewer than a batch of 32, so both wait for the final upload and arrive in
    // a single request.
    ASSERT_EQ(server.Requests(), 1u);
    EXPECT_EQ(server.Field("[e['type'] for e in r[0]['parsed']['events']]"), "['app_launch', 'app_quit']");
    EXPECT_EQ(server.Field("len(r[0]['parsed']['device']['device_id'])"), "64");
    // No user has signed in during this run, so there is no token to send.
    EXPECT_EQ(server.Field("r[0]['headers'].get('Authorization')"), "None");
    // The configuration survives the program's own settings save.
    EXPECT_NE(ReadFile(prog + "/config.ini").find("Host=" + server.host()), std::string::npos);
}

}  // namespace
