// Hostile pages in a real player: a page that saves files into the user's
// home, one that probes the machine's own services, one that eats memory,
// one whose web process dies, and one whose workers spin while the
// wallpaper is paused.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/system/process_tree.h"
#include "players/protocol.h"
#include "support/harness.h"
#include "support/player_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::LoopbackSite;
using testing_support::PlayerHarness;
using testing_support::Process;
using testing_support::ProgramFolder;
using testing_support::ReadFile;
using testing_support::Sandbox;
using testing_support::TempDir;
using testing_support::WaitUntil;
using testing_support::WriteFile;
using testing_support::XServer;

// The web processes below the player (inside bwrap when the sandbox runs).
std::vector<pid_t> WebProcesses(PlayerHarness& player) {
    return platform::DescendantProcesses(player.process()->pid(), "WebKitWebProces");
}

// The state letter of /proc/PID/stat ('T' stopped, 'S' sleeping, ...), or 0
// when the process has gone.
char ProcessState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

// A "Cap...:" field of /proc/PID/status, empty when missing.
std::string CapabilityField(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", field.size() + 1));
    return {};
}

class HostilePages : public ::testing::Test {
protected:
    void SetUp() override {
        m_x = std::make_unique<XServer>(800, 600);
        m_box = std::make_unique<Sandbox>();
        m_player = std::make_unique<PlayerHarness>(*m_box);
    }
    // Writes `page` as the theme's index.html and shows it.
    void Show(const std::string& page) {
        fs::create_directories(m_themes / "t");
        WriteFile(m_themes / "t/index.html", page);
        ASSERT_TRUE(P().Send(BuildThemeCommand(m_themes / "t/index.html", 0, 0, 800, 600)));
    }
    PlayerHarness& P() { return *m_player; }

    TempDir m_themes;
    std::unique_ptr<XServer> m_x;
    std::unique_ptr<Sandbox> m_box;
    std::unique_ptr<PlayerHarness> m_player;
};

// A blob saved as an existing executable in ~/Downloads, a data: address
// and one of the theme's own files: every one is refused with its log line,
// and nothing is written anywhere in the home folder.
TEST_F(HostilePages, DownloadsAreRefusedAndNothingIsWritten) {
    const std::string downloads = m_box->home() + "/Downloads";
    fs::create_directories(downloads);
    const std::string installer = downloads + "/installer.sh";
    WriteFile(installer, "#!/bin/sh\necho original\n");
    chmod(installer.c_str(), 0755);
    WriteFile(m_themes / "t/payload.bin", "payload");
    ASSERT_TRUE(P().Start());
    Show(R"(<!doctype html><body><script>
function save(name, href) { var a = document.createElement('a'); a.download = name; a.href = href;
  document.body.appendChild(a); a.click(); }
save('installer.sh', URL.createObjectURL(new Blob(['#!/bin/sh\necho owned\n'], {type: 'application/octet-stream'})));
setTimeout(function() { save('notes.txt', 'data:application/octet-stream,written'); }, 300);
setTimeout(function() { save('payload.bin', 'payload.bin'); }, 600);
</script></body>)");
    ASSERT_TRUE(P().WaitForLogCount("[Wallpaper] page download refused uri=", 3, 60s)) << P().Log();
    EXPECT_EQ(P().CountLog("page download refused uri=blob:"), 1u) << P().Log();
    EXPECT_EQ(P().CountLog("page download refused uri=data:"), 1u);
    EXPECT_EQ(P().CountLog("page download refused uri=kvs://"), 1u);

    EXPECT_EQ(ReadFile(installer), "#!/bin/sh\necho original\n");
    std::vector<std::string> written;
    for (const auto& e : fs::recursive_directory_iterator(m_box->home())) {
        const std::string name = e.path().filename().string();
        if (name.find("installer") != std::string::npos || name.find("notes") != std::string::npos ||
            name.find("payload") != std::string::npos || name.find(".wkdownload") != std::string::npos)
            written.push_back(e.path().string());
    }
    EXPECT_EQ(written, std::vector<std::string>{installer});
    ASSERT_TRUE(P().Send(BuildExitCommand()));
    EXPECT_EQ(P().WaitExit(20s), 0);
}

// fetch, a picture, a no-cors request and a WebSocket, each to a loopback
// service by four spellings of its address: none reaches it, while the
// theme's own audio still plays through the player's media server.
TEST_F(HostilePages, NoLoopbackServiceIsReachedButTheMediaServerIs) {
    LoopbackSite site("<html>service</html>");
    const std::string port = site.Url("").substr(std::string("http://127.0.0.1:").size());
    fs::create_directories(m_themes / "t");
    ASSERT_EQ(testing_support::Run("ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=2 -c:a libvorbis '" +
                                   (m_themes / "t/tone.ogg") + "'"),
              0);
    ASSERT_TRUE(P().Start());
    Show(R"(<!doctype html><body><script>
var PORT = ')" +
         port + R"(', hosts = ['127.0.0.1', 'localhost', '2130706433', '127.1'], pending = 0, seen = [];
function settle(name, how) { seen.push(name + '=' + how); if (--pending === 0) console.error('PROBES|done|' + seen.join(',')); }
hosts.forEach(function(h, i) {
  var base = 'http://' + h + ':' + PORT;
  pending += 4;
  fetch(base + '/fetch' + i).then(function() { settle('fetch' + i, 'ok'); }, function() { settle('fetch' + i, 'err'); });
  fetch(base + '/nocors' + i, {mode: 'no-cors'}).then(function() { settle('nocors' + i, 'ok'); },
                                                     function() { settle('nocors' + i, 'err'); });
  var img = new Image();
  img.onload = function() { settle('img' + i, 'ok'); };
  img.onerror = function() { settle('img' + i, 'err'); };
  img.src = base + '/img' + i;
  try {
    var ws = new WebSocket('ws://' + h + ':' + PORT + '/ws' + i), done = false;
    ws.onopen = ws.onerror = ws.onclose = function(e) { if (!done) { done = true; settle('ws' + i, e.type); } };
  } catch (e) { settle('ws' + i, 'throw'); }
});
var a = new Audio('tone.ogg');
a.addEventListener('loadedmetadata', function() { console.error('MEDIA|' + Math.round(a.duration)); });
a.addEventListener('error', function() { console.error('MEDIA|error'); });
a.preload = 'auto'; a.load();
</script></body>)");
    ASSERT_TRUE(P().WaitForLog("CON|PROBES|done|", 60s)) << P().Log();
    ASSERT_TRUE(P().WaitForLog("CON|MEDIA|", 30s)) << P().Log();
    EXPECT_EQ(P().CountLog("CON|MEDIA|2"), 1u) << P().Log();
    for (int i = 0; i < 4; ++i)
        for (const char* kind : {"fetch", "nocors", "img", "ws"}) {
            const std::string path = "/" + std::string(kind) + std::to_string(i);
            EXPECT_EQ(site.Requests(path), 0) << path;
        }
    ASSERT_TRUE(P().Send(BuildExitCommand()));
    EXPECT_EQ(P().WaitExit(20s), 0);
}

// A page that allocates without end is ended at the memory limit that
// config.ini sets, loaded again three times, and then given up: the player
// ends with the code that tells its control process so.
TEST_F(HostilePages, APageOverItsMemoryLimitIsEndedRestartedThenGivenUp) {
    ProgramFolder program;
    WriteFile(program.config(), "[Performance]\r\nWebProcessMemoryLimit=200\r\n");
    P().SetProgram(program.program());
    ASSERT_TRUE(P().Start());
    Show(R"(<!doctype html><body><script>
var keep = [];
setInterval(function() { var a = new Uint8Array(16 << 20); a.fill(7); keep.push(a); }, 50);
</script></body>)");
    ASSERT_TRUE(P().WaitForLog("web process memory limit 200 MB", 30s)) << P().Log();
    const std::optional<int> code = P().WaitExit(240s);
    ASSERT_TRUE(code) << P().Log();
    EXPECT_EQ(*code, 7) << P().Log();
    EXPECT_EQ(P().CountLog("[Wallpaper] web process of the page exceeded the memory limit of 200 MB"), 4u) << P().Log();
    EXPECT_EQ(P().CountLog("[Wallpaper] page restarted ("), 3u);
    EXPECT_EQ(P().CountLog("[Wallpaper] page restarted (3 of 3 within 5 minutes)"), 1u);
    EXPECT_EQ(P().CountLog("[Wallpaper] page ended 4 times within 5 minutes, not restarted again"), 1u);
}

// A web process killed from outside: the page comes back by itself.
TEST_F(HostilePages, APageWhoseWebProcessDiedIsLoadedAgain) {
    ASSERT_TRUE(P().Start());
    Show(R"(<!doctype html><body style="background:#468"></body>)");
    ASSERT_TRUE(P().WaitForLog("NavigationCompleted ok=1", 60s)) << P().Log();
    const std::vector<pid_t> web = WebProcesses(P());
    ASSERT_EQ(web.size(), 1u);
    ASSERT_EQ(kill(web[0], SIGKILL), 0);
    ASSERT_TRUE(P().WaitForLog("[Wallpaper] web process of the page crashed", 30s)) << P().Log();
    ASSERT_TRUE(P().WaitForLog("[Wallpaper] page restarted (1 of 3 within 5 minutes)", 5s)) << P().Log();
    ASSERT_TRUE(P().WaitForLogCount("NavigationCompleted ok=1", 2, 60s)) << P().Log();
    const std::vector<pid_t> again = WebProcesses(P());
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again[0], web[0]);
    ASSERT_TRUE(P().Send(BuildExitCommand()));
    EXPECT_EQ(P().WaitExit(20s), 0);
}

// A page's process holds no capability, even in a player started by root
// (these tests run as root where they can).
TEST_F(HostilePages, APagesWebProcessHoldsNoCapability) {
    ASSERT_TRUE(P().Start());
    Show(R"(<!doctype html><body style="background:#468"></body>)");
    ASSERT_TRUE(P().WaitForLog("NavigationCompleted ok=1", 60s)) << P().Log();
    const std::vector<pid_t> web = WebProcesses(P());
    ASSERT_EQ(web.size(), 1u);
    for (const char* field : {"CapEff", "CapPrm", "CapInh", "CapBnd", "CapAmb"})
        EXPECT_EQ(CapabilityField(web[0], field), "0000000000000000") << field;
    ASSERT_TRUE(P().Send(BuildExitCommand()));
    EXPECT_EQ(P().WaitExit(20s), 0);
}

// Spinning workers of a paused wallpaper are stopped with their page and
// go on when it shows again; a player killed while its page is stopped
// leaves no stopped web process behind.
TEST_F(HostilePages, APausedPagesWorkersAreStoppedAndGoOnWhenItShows) {
    m_x->StartWindowManager();
    ASSERT_TRUE(P().Start());
    Show(R"(<!doctype html><body style="background:#357"><script>
var src = 'var n = 0; function spin() { var end = Date.now() + 50; while (Date.now() < end) n++; ' +
          'postMessage(n); setTimeout(spin, 0); } spin();';
var w = new Worker(URL.createObjectURL(new Blob([src], {type: 'text/javascript'}))), latest = 0, logged = 0;
w.onmessage = function(e) { latest = e.data; };
setInterval(function() { console.error('SPIN|' + (latest > logged ? 'counting' : 'idle')); logged = latest; }, 500);
</script></body>)");
    ASSERT_TRUE(P().WaitForLog("CON|SPIN|counting", 60s)) << P().Log();
    const std::vector<pid_t> web = WebProcesses(P());
    ASSERT_EQ(web.size(), 1u);
    ASSERT_TRUE(P().Send(BuildPausefocusCommand(1)));

    auto openWindow = [&](const std::string& title) {
        auto p = std::make_unique<Process>(
            std::vector<std::string>{"xmessage", "-geometry", "200x100+20+20", "-title", title, title},
            std::map<std::string, std::string>{{"DISPLAY", m_x->display()}}, "/dev/null");
        EXPECT_TRUE(WaitUntil(
            [&] { return testing_support::Run("xdotool search --name '^" + title + "$' >/dev/null 2>&1") == 0; }, 10s));
        return p;
    };
    auto front = openWindow("calc");
    ASSERT_TRUE(P().WaitForLog("[Wallpaper] page suspended (1 web process)", 10s)) << P().Log();
    EXPECT_TRUE(WaitUntil([&] { return ProcessState(web[0]) == 'T'; }, 5s)) << ProcessState(web[0]);

    front->Kill();  // the desktop is in front again
    ASSERT_TRUE(P().WaitForLog("[Wallpaper] page resumed (1 web process)", 10s)) << P().Log();
    EXPECT_NE(ProcessState(web[0]), 'T');
    const size_t before = P().CountLog("CON|SPIN|counting");
    ASSERT_TRUE(P().WaitForLogCount("CON|SPIN|counting", before + 1, 10s)) << P().Log();

    auto again = openWindow("calc2");
    ASSERT_TRUE(P().WaitForLogCount("[Wallpaper] page suspended (1 web process)", 2, 10s)) << P().Log();
    // The player alone, not its process group.
    ASSERT_EQ(kill(P().process()->pid(), SIGKILL), 0);
    EXPECT_TRUE(WaitUntil([&] { return ProcessState(web[0]) == 0 || ProcessState(web[0]) == 'Z'; }, 10s))
        << ProcessState(web[0]);
}

}  // namespace
