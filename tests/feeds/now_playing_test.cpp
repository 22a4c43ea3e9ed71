// The now-playing watcher: its texts and rules directly, covers from files
// and a loopback HTTP server, and the watcher against a private session bus
// with real MPRIS peers (mpv with its MPRIS plugin, and a test player of our
// own for covers, escaping and a player that never answers).
#include "feeds/now_playing.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <thread>

#include "feeds/feed_messages.h"
#include "mpris_test_service.h"
#include "platform/system/mpris.h"
#include "platform/util/base64.h"
#include "players/protocol.h"
#include "support/player_harness.h"
#include "support/session_services.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WriteFile;
using Clock = std::chrono::steady_clock;

// ---- Texts and rules ----

TEST(NowPlayingText, EscapingJsonAndChangeKey) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"say \"hi\"\nnow", "say \\\"hi\\\"\\nnow"},
        {"a\tb\rc\\d", "a\\tb\\rc\\\\d"},
        {std::string("x\x01y\x1f", 4), "x\\u0001y\\u001f"},
        {"AC/DC", "AC/DC"},
        {"晚风与灯塔 \x7f", "晚风与灯塔 \x7f"},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeNowPlayingText(c.in), c.out) << c.in;
    EXPECT_EQ(BuildNowPlayingJson("T\"", "A/B", ""), "{\"Title\":\"T\\\"\",\"Artist\":\"A/B\",\"Thumbnail\":null}");
    EXPECT_EQ(BuildNowPlayingJson("", "", "QUJD"), "{\"Title\":\"\",\"Artist\":\"\",\"Thumbnail\":\"QUJD\"}");
    EXPECT_EQ(NowPlayingChangeKey("T\n", "A"), std::string("T\n\x1f"
                                                           "A"));
}

TEST(NowPlayingRules, DeliveryOnFirstSuccessAndOnChangeOnly) {
    NowPlayingDelivery d;
    EXPECT_TRUE(d.ShouldDeliver("a"));
    d.Delivered("a");
    EXPECT_FALSE(d.ShouldDeliver("a"));
    EXPECT_TRUE(d.ShouldDeliver("b"));
    d.Delivered("b");
    EXPECT_TRUE(d.ShouldDeliver("a"));  // a track that returns after another
    NowPlayingDelivery fresh;           // a new start delivers even an unchanged track
    EXPECT_TRUE(fresh.ShouldDeliver(""));
}

TEST(NowPlayingRules, CurrentSessionIsPlayingElseMostRecent) {
    using P = platform::MprisPlayer;
    auto make = [](const char* name, const char* status, uint64_t active) {
        P p;
        p.busName = name;
        p.playbackStatus = status;
        p.lastActive = active;
        p.title = "t";
        return p;
    };
    EXPECT_EQ(ChooseCurrentSession({}), nullptr);
    std::vector<P> v = {make("a", "Paused", 9), make("b", "Playing", 1), make("c", "Playing", 3)};
    EXPECT_EQ(ChooseCurrentSession(v)->busName, "c");
    v = {make("a", "Paused", 2), make("b", "Stopped", 5), make("c", "Paused", 1)};
    EXPECT_EQ(ChooseCurrentSession(v)->busName, "b");
    v = {make("a", "Stopped", 0), make("b", "Paused", 0)};
    EXPECT_EQ(ChooseCurrentSession(v)->busName, "a");
    // A player that names no track (mpv before its file is loaded) is no session.
    v = {make("a", "Paused", 1), make("b", "Playing", 2)};
    v[1].title.clear();
    EXPECT_EQ(ChooseCurrentSession(v)->busName, "a");
    v[0].title.clear();
    EXPECT_EQ(ChooseCurrentSession(v), nullptr);
    v[0].artist = "only an artist";
    EXPECT_EQ(ChooseCurrentSession(v)->busName, "a");
}

TEST(NowPlayingCover, FileAddresses) {
    EXPECT_EQ(FileUrlToPath("file:///tmp/a%20b/c.png"), "/tmp/a b/c.png");
    EXPECT_EQ(FileUrlToPath("file://localhost/x.jpg"), "/x.jpg");
    EXPECT_EQ(FileUrlToPath("file://otherhost/x.jpg"), "");
    EXPECT_EQ(FileUrlToPath("file:///x%00y"), "");
    EXPECT_EQ(FileUrlToPath("/plain/path"), "");

    TempDir dir;
    WriteFile(dir / "cover.png", "PNGDATA");
    EXPECT_EQ(ReadThumbnailBase64("file://" + (dir / "cover.png"), 8 << 20, 4s), platform::Base64Encode("PNGDATA"));
    EXPECT_EQ(platform::Base64Encode("PNGDATA"), "UE5HREFUQQ==");
    // A symbolic link to a regular file is read; the file's kind counts.
    ASSERT_EQ(::symlink((dir / "cover.png").c_str(), (dir / "link.png").c_str()), 0);
    EXPECT_EQ(ReadThumbnailBase64("file://" + (dir / "link.png"), 8 << 20, 4s), "UE5HREFUQQ==");

    // Nothing is read (and nothing blocks) for these.
    WriteFile(dir / "empty.png", "");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    {
        const int fd = ::open((dir / "big.png").c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 8 * 1024 * 1024 + 1), 0);
        ::close(fd);
        const int ok = ::open((dir / "max.png").c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_EQ(::ftruncate(ok, 8 * 1024 * 1024), 0);
        ::close(ok);
    }
    for (const std::string& url :
         {"file://" + (dir / "empty.png"), "file://" + (dir / "fifo"), std::string("file:///dev/zero"),
          "file://" + (dir / "big.png"), "file://" + dir.path(), "file://" + (dir / "missing.png"),
          std::string("ftp://127.0.0.1/cover.png"), std::string("cover.png")})
        EXPECT_EQ(ReadThumbnailBase64(url, 8 * 1024 * 1024, 4s), "") << url;
    EXPECT_EQ(ReadThumbnailBase64("file://" + (dir / "max.png"), 8 * 1024 * 1024, 4s).size(),
              (8u * 1024 * 1024 + 2) / 3 * 4);
}

// An HTTP server on a loopback port of its own: answers every request with
// `status` and `body`, or, with `stall`, accepts and never answers.
class LoopbackHttp {
public:
    LoopbackHttp(int status, std::string body, bool stall = false)
        : m_status(status), m_body(std::move(body)), m_stall(stall) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "bind: " << errno;
        ::listen(m_fd, 8);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~LoopbackHttp() {
        m_done = true;
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    void Serve() {
        while (!m_done) {
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0) return;
            std::string req;
            char buf[1024];
            while (req.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, static_cast<size_t>(n));
            }
            if (m_stall) {
                while (!m_done) std::this_thread::sleep_for(20ms);
            } else {
                const std::string head = "HTTP/1.1 " + std::to_string(m_status) +
                                         " X\r\nContent-Length: " + std::to_string(m_body.size()) +
                                         "\r\nConnection: close\r\n\r\n";
                ::send(c, head.data(), head.size(), MSG_NOSIGNAL);
                ::send(c, m_body.data(), m_body.size(), MSG_NOSIGNAL);
            }
            ::close(c);
        }
    }
    int m_status;
    std::string m_body;
    bool m_stall;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

TEST(NowPlayingCover, HttpAddresses) {
    LoopbackHttp ok(200, "JPEGBYTES");
    EXPECT_EQ(ReadThumbnailBase64(ok.Url("/c.jpg"), 8 << 20, 4s), platform::Base64Encode("JPEGBYTES"));
    EXPECT_EQ(ReadThumbnailBase64(ok.Url("/c.jpg"), 4, 4s), "");  // above the cap
    LoopbackHttp missing(404, "nope");
    EXPECT_EQ(ReadThumbnailBase64(missing.Url("/c.jpg"), 8 << 20, 4s), "");
    LoopbackHttp stalled(200, "", true);
    const auto t0 = Clock::now();
    EXPECT_EQ(ReadThumbnailBase64(stalled.Url("/c.jpg"), 8 << 20, 1s), "");
    EXPECT_LT(Clock::now() - t0, 4s);  // given up at its limit, not waited on
}

// ---- The watcher on a private session bus ----

class NowPlayingBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_bus.Start());
        m_env = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", m_bus.address());
        m_context = g_main_context_new();
        m_mailbox = std::make_unique<platform::Mailbox>(
            [this](platform::Message& msg) {
                if (msg.id != WM_APP_TRACK) return;
                if (auto* s = msg.payload.Get<std::string>()) m_tracks.push_back(*s);
            },
            m_context);
    }
    void TearDown() override {
        m_watcher.Stop();
        m_mailbox.reset();
        g_main_context_unref(m_context);
    }
    bool WaitForTracks(size_t n, std::chrono::milliseconds timeout) {
        return testing_support::PumpUntil([&] { return m_tracks.size() >= n; }, timeout, m_context);
    }
    void Pump(std::chrono::milliseconds d) { testing_support::Pump(d, m_context); }
    bool Set(const std::string& name, const std::string& status, const std::string& title,
             const std::vector<std::string>& artists, const std::string& art = {}) {
        return mpris_test::SetState(m_bus.address(), name, status, title, artists, art);
    }

    TempDir m_dir;
    testing_support::SessionBus m_bus;
    std::unique_ptr<ScopedEnv> m_env;
    GMainContext* m_context = nullptr;
    std::unique_ptr<platform::Mailbox> m_mailbox;
    std::vector<std::string> m_tracks;
    NowPlayingWatcher m_watcher;
};

TEST_F(NowPlayingBusTest, MpvTitleAndArtistArriveOnce) {
    const std::string wav = m_dir / "tone.wav";
    const std::string song = m_dir / "song.ogg";
    ASSERT_TRUE(testing_support::MakeSound(wav, 44100, 2, 30, "sine 440 gain -20"));
    ASSERT_EQ(testing_support::Run("ffmpeg -loglevel error -y -i '" + wav +
                                   "' -metadata title='晚风与灯塔' -metadata artist='林间乐队' '" + song + "'"),
              0);
    m_watcher.Start(m_mailbox->Ref());
    Pump(500ms);
    EXPECT_TRUE(m_tracks.empty());  // no media session: nothing
    testing_support::Process mpv({"mpv", "--no-video", "--ao=null", "--no-terminal", "--loop-file=inf", song},
                                 {{"HOME", m_dir.path()}}, m_dir / "mpv.log");
    ASSERT_TRUE(WaitForTracks(1, 20s)) << testing_support::ReadFile(m_dir / "mpv.log");
    Pump(3s);
    ASSERT_EQ(m_tracks.size(), 1u);
    EXPECT_EQ(m_tracks[0], "{\"Title\":\"晚风与灯塔\",\"Artist\":\"林间乐队\",\"Thumbnail\":null}");
}

TEST_F(NowPlayingBusTest, CoverChangeAloneIsNotDeliveredANewTrackIs) {
    WriteFile(m_dir / "one.png", "cover one");
    WriteFile(m_dir / "two.png", "cover two");
    LoopbackHttp web(200, "web cover");
    m_watcher.Start(m_mailbox->Ref());
    // A player that appears while the watcher runs is noticed.
    auto player = mpris_test::StartService("testplayer", false, m_bus.address());
    ASSERT_TRUE(Set("testplayer", "Playing", "Say \"hi\"\n\x01", {"A/B", "C"}, "file://" + (m_dir / "one.png")));
    ASSERT_TRUE(WaitForTracks(2, 10s) || !m_tracks.empty());
    Pump(500ms);
    const std::string first = "{\"Title\":\"Say \\\"hi\\\"\\n\\u0001\",\"Artist\":\"A/B, C\",\"Thumbnail\":\"" +
                              platform::Base64Encode("cover one") + "\"}";
    ASSERT_FALSE(m_tracks.empty());
    EXPECT_EQ(m_tracks.back(), first);
    const size_t seen = m_tracks.size();
    ASSERT_TRUE(Set("testplayer", "Playing", "Say \"hi\"\n\x01", {"A/B", "C"}, "file://" + (m_dir / "two.png")));
    Pump(1500ms);
    EXPECT_EQ(m_tracks.size(), seen) << "a new cover alone";
    ASSERT_TRUE(Set("testplayer", "Playing", "Next", {"C"}, web.Url("/cover.jpg")));
    ASSERT_TRUE(WaitForTracks(seen + 1, 10s));
    EXPECT_EQ(m_tracks.back(),
              "{\"Title\":\"Next\",\"Artist\":\"C\",\"Thumbnail\":\"" + platform::Base64Encode("web cover") + "\"}");
    // A stop and a new start deliver the unchanged track again.
    m_watcher.Stop();
    const size_t before = m_tracks.size();
    m_watcher.Start(m_mailbox->Ref());
    ASSERT_TRUE(WaitForTracks(before + 1, 10s));
    EXPECT_EQ(m_tracks.back(), m_tracks[before - 1]);
}

TEST_F(NowPlayingBusTest, PlayerThatNeverAnswersFailsTheQueryAfterFourSeconds) {
    auto hung = mpris_test::StartService("hung", true, m_bus.address());
    {
        platform::MprisBus bus;
        ASSERT_TRUE(bus.Connect(4s));
        const auto t0 = Clock::now();
        NowPlayingResult r = QueryNowPlaying(bus, NowPlayingLimits{});
        const auto took = Clock::now() - t0;
        EXPECT_FALSE(r.ok);
        EXPECT_GE(took, 3500ms);
        EXPECT_LT(took, 6s);
    }
    // A stop during the hung call returns well within its bound.
    m_watcher.Start(m_mailbox->Ref());
    Pump(1s);
    const auto t0 = Clock::now();
    m_watcher.Stop();
    EXPECT_LT(Clock::now() - t0, 5s);
    EXPECT_FALSE(m_watcher.running());
    // A player that answers is still found beside the one that does not.
    auto player = mpris_test::StartService("fine", false, m_bus.address());
    ASSERT_TRUE(Set("fine", "Playing", "Still here", {"X"}));
    m_watcher.Start(m_mailbox->Ref());
    ASSERT_TRUE(WaitForTracks(1, 15s));
    EXPECT_EQ(m_tracks.back(), "{\"Title\":\"Still here\",\"Artist\":\"X\",\"Thumbnail\":null}");
    m_watcher.Stop();
    const size_t after = m_tracks.size();
    Pump(300ms);
    EXPECT_EQ(m_tracks.size(), after);  // nothing after a stop
}

// The program's own media are no "now playing": a player of this program
// that owns an MPRIS name is passed over for the user's player, and a real
// wallpaper player playing a video with sound puts no MPRIS name on the bus.
// The interface's own web view reaches the bus through the web engine's D-Bus
// proxy inside its sandbox: the name's owner is that proxy, a grandchild of
// this process under bwrap. It is ours; a plain child (as a browser opened for
// a link would be) is the user's.
TEST_F(NowPlayingBusTest, APlayerBehindTheSandboxedBusProxyIsOursAPlainChildIsNot) {
    const std::string socket = m_dir / "proxy.sock";
    testing_support::Process proxy({"/usr/bin/bwrap", "--dev-bind", "/", "/", "--die-with-parent", "--",
                                    "/usr/bin/xdg-dbus-proxy", m_bus.address(), socket});
    ASSERT_TRUE(testing_support::WaitUntil([&] { return std::filesystem::exists(socket); }, 10s));
    auto user = mpris_test::StartService("user", false, m_bus.address());
    auto proxied = mpris_test::StartService("proxied", false, "unix:path=" + socket);
    ASSERT_TRUE(Set("user", "Paused", "The user's song", {"Singer"}));
    ASSERT_TRUE(Set("proxied", "Playing", "A hovered tile", {}));
    platform::MprisBus bus;
    ASSERT_TRUE(bus.Connect(4s));
    auto players = bus.ReadPlayers(4s);
    ASSERT_TRUE(players.has_value());
    ASSERT_EQ(players->size(), 2u);
    for (const auto& p : *players) EXPECT_EQ(p.ownProcess, p.busName == "org.mpris.MediaPlayer2.proxied") << p.busName;
    const platform::MprisPlayer* current = ChooseCurrentSession(*players);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->title, "The user's song");
}

TEST_F(NowPlayingBusTest, TheProgramsOwnPlayersAreNoSessionAndAVideoWallpaperPublishesNone) {
    auto user = mpris_test::StartService("user", false, m_bus.address());
    auto ours = mpris_test::StartService("ours", false, m_bus.address(), /*asPlayer=*/true);
    ASSERT_TRUE(Set("user", "Paused", "The user's song", {"Singer"}));
    ASSERT_TRUE(Set("ours", "Playing", "A wallpaper", {"Theme"}));
    {
        platform::MprisBus bus;
        ASSERT_TRUE(bus.Connect(4s));
        auto players = bus.ReadPlayers(4s);
        ASSERT_TRUE(players.has_value());
        ASSERT_EQ(players->size(), 2u);
        for (const auto& p : *players) EXPECT_EQ(p.ownProcess, p.busName == "org.mpris.MediaPlayer2.ours") << p.busName;
        const platform::MprisPlayer* current = ChooseCurrentSession(*players);
        ASSERT_NE(current, nullptr);
        EXPECT_EQ(current->title, "The user's song") << "a playing player of ours does not win";
    }

    // A real player with a video that has a sound track, on this bus.
    testing_support::XServer x;
    testing_support::Sandbox box;
    testing_support::PulseServer pulse(box);
    ASSERT_TRUE(pulse.Start());
    const std::string theme = m_dir / "clip";
    std::filesystem::create_directories(theme);
    ASSERT_EQ(testing_support::Run("ffmpeg -v error -f lavfi -i color=c=0x3060c0:s=160x90:d=20 -f lavfi -i "
                                   "sine=frequency=440:duration=20 -shortest -c:v libvpx -c:a libvorbis '" +
                                   theme + "/clip.webm'"),
              0);
    // The page reports once the video has played for a second and a half:
    // by then the engine has published the player of an ordinary page.
    WriteFile(theme + "/index.html",
              "<!doctype html><body style=margin:0><video id=v src=clip.webm autoplay loop></video><script>"
              "let said=false;v.addEventListener('timeupdate',function(){if(!said&&v.currentTime>1.5&&!v.muted){"
              "said=true;chrome.webview.postMessage('VIDEO-RUNNING '+v.volume)}});</script></body>");
    testing_support::PlayerHarness player(box);
    std::map<std::string, std::string> env = pulse.ClientEnv();
    env["DBUS_SESSION_BUS_ADDRESS"] = m_bus.address();
    ASSERT_TRUE(player.Start(15s, env));
    player.Send(BuildThemeCommand(theme + "/index.html", 0, 0, 640, 360));
    player.Send(BuildVolumeCommand(100));
    ASSERT_TRUE(box.WaitForLog("[wp-page] VIDEO-RUNNING", 40s))
        << box.ReadLog() << testing_support::ReadFile(box.dir() / "player.out");
    platform::MprisBus bus;
    ASSERT_TRUE(bus.Connect(4s));
    auto players = bus.ReadPlayers(4s);
    ASSERT_TRUE(players.has_value());
    std::vector<std::string> names;
    for (const auto& p : *players) names.push_back(p.busName);
    EXPECT_EQ(names, (std::vector<std::string>{"org.mpris.MediaPlayer2.ours", "org.mpris.MediaPlayer2.user"}))
        << "the wallpaper's video is on the session bus";
    player.Send(BuildExitCommand());
    EXPECT_EQ(player.WaitExit(10s), 0);
}

}  // namespace
