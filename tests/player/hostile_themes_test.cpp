// Hostile themes against a real player process: a properties file linked
// to another theme's, two themes after each other's storage, entry file
// names made of percent signs, and a command line far past the cap.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "player/wallpaper_wnd.h"
#include "players/protocol.h"
#include "support/harness.h"
#include "support/player_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::PlayerHarness;
using testing_support::Sandbox;
using testing_support::TempDir;
using testing_support::WriteFile;
using testing_support::XServer;

// A page that reports what it is given and what it can reach, by
// console.error (the player logs it as "[wp-page] CON|...").
std::string ReporterPage(const std::string& name) {
    return R"(<!doctype html><html><head><meta charset="utf-8"></head><body style="background:#246">
<script>
var NAME = ')" +
           name + R"(';
function report(s) { console.error(s); }
window.livelyPropertyListener = function(k, v) { report('PROP|' + NAME + '|' + k + '=' + v); };
fetch('LivelyProperties.json').then(function(r) { return r.text().then(function(t) {
  report('FETCH|' + NAME + '|' + r.status + '|' + t.length); }); }, function() { report('FETCH|' + NAME + '|failed'); });
var ls = localStorage.getItem('apiKey');
if (!ls) localStorage.setItem('apiKey', 'key-of-' + NAME);
var open = indexedDB.open('vault', 1);
open.onupgradeneeded = function() { open.result.createObjectStore('s'); };
open.onerror = function() { report('STORE|' + NAME + '|idb-error'); };
open.onsuccess = function() {
  var tx = open.result.transaction('s', 'readwrite'), st = tx.objectStore('s'), got = st.get('apiKey');
  got.onsuccess = function() {
    var idb = got.result;
    if (!idb) st.put('idb-of-' + NAME, 'apiKey');
    tx.oncomplete = function() { report('STORE|' + NAME + '|ls=' + (ls || 'none') + '|idb=' + (idb || 'none')); };
  };
};
</script></body></html>)";
}

std::string MakeTheme(const TempDir& dir, const std::string& name, const std::string& entry = "index.html") {
    fs::create_directories(dir / name);
    WriteFile(dir / name + "/" + entry, ReporterPage(name));
    return dir / name + "/" + entry;
}

class HostileThemes : public ::testing::Test {
protected:
    void SetUp() override {
        m_x = std::make_unique<XServer>(800, 600);
        m_box = std::make_unique<Sandbox>();
        StartPlayer();
    }
    void StartPlayer() {
        m_player = std::make_unique<PlayerHarness>(*m_box);
        ASSERT_TRUE(m_player->Start());
    }
    void StopPlayer() {
        ASSERT_TRUE(P().Send(BuildExitCommand()));
        EXPECT_EQ(P().WaitExit(20s), 0);
        m_player.reset();
    }
    PlayerHarness& P() { return *m_player; }
    // True once theme `name`'s localStorage value is in the engine's file of
    // that theme's origin (values are kept as UTF-16).
    bool StoredOnDisk(const std::string& name) {
        const std::string folder = m_box->dir() / "data/Korvessalo/WebView2/localstorage";
        const std::string host = WallpaperHostName(m_themes / name);
        std::string wanted;
        for (char c : "key-of-" + name) wanted += std::string{c, '\0'};
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            if (e.path().filename().string().find(host) == std::string::npos) continue;
            if (testing_support::ReadFile(e.path()).find(wanted) != std::string::npos) return true;
        }
        return false;
    }
    // Shows `entry` and waits for the page's `count`-th report with `tag`.
    void Show(const std::string& entry, const std::string& tag, size_t count = 1) {
        ASSERT_TRUE(P().Send(BuildThemeCommand(entry, 0, 0, 800, 600)));
        ASSERT_TRUE(P().WaitForLogCount("CON|" + tag, count, 60s)) << P().Log();
    }

    TempDir m_themes;
    std::unique_ptr<XServer> m_x;
    std::unique_ptr<Sandbox> m_box;
    std::unique_ptr<PlayerHarness> m_player;
};

TEST_F(HostileThemes, ALinkedPropertiesFileReachesNeitherThePageNorItsHost) {
    const std::string victim = MakeTheme(m_themes, "victim");
    WriteFile(m_themes / "victim/LivelyProperties.json", R"({"apiKey":{"type":"color","value":"victim-secret"}})");
    const std::string thief = MakeTheme(m_themes, "thief");
    ASSERT_EQ(symlink((m_themes / "victim/LivelyProperties.json").c_str(),
                      (m_themes / "thief/LivelyProperties.json").c_str()),
              0);

    Show(thief, "FETCH|thief|");
    // A barrier: the starting values would have been handed over right
    // after the navigation completed, long before this round trip ends.
    ASSERT_TRUE(P().Send(BuildExecCommand("setTimeout(function(){console.error('BARRIER')}, 500)")));
    ASSERT_TRUE(P().WaitForLog("CON|BARRIER", 20s));
    EXPECT_EQ(P().CountLog("CON|PROP|"), 0u) << P().Log();
    EXPECT_EQ(P().CountLog("victim-secret"), 0u);
    // The page's own host does not serve the link either.
    ASSERT_EQ(P().CountLog("CON|FETCH|thief|"), 1u);
    EXPECT_EQ(P().CountLog("CON|FETCH|thief|200"), 0u) << P().Log();
    EXPECT_EQ(P().CountLog("LoadThemeProperties: refused " + m_themes / "thief/LivelyProperties.json"), 1u)
        << P().Log();

    // The same file in its own theme is handed over: the page above would
    // have reported it.
    Show(victim, "PROP|victim|apiKey=victim-secret");
    EXPECT_TRUE(fs::is_symlink(m_themes / "thief/LivelyProperties.json"));
}

TEST_F(HostileThemes, TwoThemesKeepTheirOwnStorageAcrossARestart) {
    const std::string a = MakeTheme(m_themes, "a");
    const std::string b = MakeTheme(m_themes, "b");
    Show(a, "STORE|a|");
    Show(b, "STORE|b|");
    Show(a, "STORE|a|", 2);
    // A player ended right after the pages wrote still leaves both keys on
    // disk, each in its own origin's file.
    StopPlayer();
    EXPECT_TRUE(StoredOnDisk("a"));
    EXPECT_TRUE(StoredOnDisk("b"));
    StartPlayer();
    Show(b, "STORE|b|", 2);
    Show(a, "STORE|a|", 3);

    std::vector<std::string> reports;
    for (const auto& line : P().LogLines("CON|STORE|")) reports.push_back(line.substr(line.find("STORE|")));
    EXPECT_EQ(reports, (std::vector<std::string>{
                           "STORE|a|ls=none|idb=none",          // a first: nothing yet
                           "STORE|b|ls=none|idb=none",          // b sees none of a's keys
                           "STORE|a|ls=key-of-a|idb=idb-of-a",  // a again: its own
                           "STORE|b|ls=key-of-b|idb=idb-of-b",  // after the restart, each its own
                           "STORE|a|ls=key-of-a|idb=idb-of-a",
                       }))
        << P().Log();
    // One host per folder, the same in both runs.
    EXPECT_EQ(P().CountLog("SwitchTheme: remap " + WallpaperHostName(m_themes / "a") + " -> "), 2u) << P().Log();
    EXPECT_NE(WallpaperHostName(m_themes / "a"), WallpaperHostName(m_themes / "b"));
}

TEST_F(HostileThemes, EntryNamesWithPercentSignsLoadThemselves) {
    // Decoded once too often, "%41.html" would be "A.html": a decoy of that
    // name lies beside it.
    fs::create_directories(m_themes / "pct");
    const struct {
        const char* file;
        const char* name;
    } pages[] = {{"100%.html", "hundred"}, {"%41.html", "pct41"}, {"A.html", "decoy"}, {"a #b?.html", "odd"}};
    for (const auto& p : pages) WriteFile(m_themes / "pct/" + p.file, ReporterPage(p.name));
    Show(m_themes / "pct/100%.html", "STORE|hundred|");
    Show(m_themes / "pct/%41.html", "STORE|pct41|");
    Show(m_themes / "pct/a #b?.html", "STORE|odd|");
    EXPECT_EQ(P().CountLog("CON|STORE|decoy|"), 0u);
    const std::string host = WallpaperHostName(m_themes / "pct");
    EXPECT_EQ(P().CountLog("NavigationCompleted ok=1 errStatus=0 uri=kvs://" + host + "/100%25.html"), 1u) << P().Log();
    EXPECT_EQ(P().CountLog("NavigationCompleted ok=1 errStatus=0 uri=kvs://" + host + "/%2541.html"), 1u);
}

TEST_F(HostileThemes, ALineFarPastTheCapIsDroppedAndThePlayerGoesOn) {
    // 40 MB without a line feed, then an ordinary command.
    std::string flood(40u << 20, 'x');
    flood += "\n";
    ASSERT_TRUE(P().SendRaw(flood));
    flood.clear();
    flood.shrink_to_fit();
    Show(MakeTheme(m_themes, "after"), "STORE|after|");
    EXPECT_EQ(P().CountLog("[player] pipe line longer than 16777216 bytes dropped"), 1u) << P().Log();
    EXPECT_EQ(P().CountLog("unknown cmd"), 0u);
}

// A page that checks what a wallpaper needs: WebGL draws, and a file:
// address stays out of reach.
const char kCapabilitiesPage[] = R"(<!doctype html><html><body style="margin:0;background:#123">
<canvas id="c" width="64" height="64"></canvas>
<script>
var gl = document.getElementById('c').getContext('webgl');
var px = new Uint8Array(4);
if (gl) { gl.clearColor(0, 1, 0, 1); gl.clear(gl.COLOR_BUFFER_BIT); gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px); }
console.error('GL|' + (gl ? 'on' : 'off') + '|' + px[0] + ',' + px[1] + ',' + px[2]);
fetch('file:///etc/hostname').then(function() { console.error('FILE|read'); }, function() { console.error('FILE|refused'); });
</script></body></html>)";

TEST_F(HostileThemes, PagesRunInsideTheSandboxAndKeepWhatAWallpaperNeeds) {
    fs::create_directories(m_themes / "caps");
    WriteFile(m_themes / "caps/index.html", kCapabilitiesPage);
    Show(m_themes / "caps/index.html", "FILE|");
    EXPECT_EQ(P().CountLog("CON|GL|on|0,255,0"), 1u) << P().Log();
    EXPECT_EQ(P().CountLog("CON|FILE|refused"), 1u);
    const auto web = testing_support::WebProcessesBelow(P().process()->pid());
    ASSERT_FALSE(web.empty()) << "no web process below the player";
    for (const auto& [pid, parent] : web) EXPECT_EQ(parent, "bwrap") << "web process " << pid;
    EXPECT_EQ(P().CountLog("web process sandbox off"), 0u);

    // The bundled video theme still plays under it.
    ASSERT_TRUE(P().Send(
        BuildThemeCommand(testing_support::SourceDir() + "/wallpapers/harbor-dusk/index.html", 0, 0, 800, 600)));
    ASSERT_TRUE(P().WaitForLog("NavigationCompleted ok=1 errStatus=0 uri=kvs://" +
                                   WallpaperHostName(testing_support::SourceDir() + "/wallpapers/harbor-dusk"),
                               30s));
    ASSERT_TRUE(P().Send(BuildExecCommand(
        "(function w(){var "
        "v=document.getElementById('v');if(v&&v.currentTime>0.5)console.error('PLAYING|'+v.readyState);"
        "else setTimeout(w,200);})()")));
    EXPECT_TRUE(P().WaitForLog("CON|PLAYING|4", 30s)) << P().Log();
    const std::string shot = testing_support::ShotPath("sandboxed-video.png");
    ASSERT_TRUE(m_x->Screenshot(shot));
    std::string colours;
    testing_support::Run("convert '" + shot + "' -format '%k' info:", &colours);
    EXPECT_GT(std::stoi(colours), 200) << colours;
}

// Sound from a sandboxed page reaches the sound server: a looping tone in
// an autoplaying audio element starts by itself, unmuted (a wallpaper never
// gets a gesture), and appears as a stream of the null sink while it plays.
TEST(HostileThemesAudio, ASandboxedPageIsHeard) {
    if (testing_support::Run("command -v pulseaudio >/dev/null && command -v sox >/dev/null") != 0)
        GTEST_SKIP() << "pulseaudio and sox are needed";
    XServer x(640, 480);
    Sandbox box;
    testing_support::PulseServer pulse(box);
    ASSERT_TRUE(pulse.ready()) << testing_support::ReadFile(box.dir() / "pulse.out");
    TempDir themes;
    fs::create_directories(themes / "tone");
    ASSERT_EQ(testing_support::Run("sox -n -r 48000 -c 2 '" + themes / "tone/tone.wav" + "' synth 1 sine 440"), 0);
    WriteFile(themes / "tone/index.html", R"(<!doctype html><html><body style="background:#234">
<audio id="a" src="tone.wav" loop autoplay></audio>
<script>
(function w() { var a = document.getElementById('a');
  if (a.currentTime > 0.3) console.error('SOUND|' + a.muted + '|' + a.volume); else setTimeout(w, 100); })();
</script></body></html>)");
    PlayerHarness player(box);
    ASSERT_TRUE(player.Start());
    ASSERT_TRUE(player.Send(BuildThemeCommand(themes / "tone/index.html", 0, 0, 640, 480)));
    ASSERT_TRUE(player.WaitForLog("NavigationCompleted ok=1", 30s)) << player.Log();
    ASSERT_TRUE(player.WaitForLog("CON|SOUND|false|1", 30s)) << player.Log();
    EXPECT_TRUE(testing_support::WaitUntil([&] { return !pulse.Pactl("list short sink-inputs").empty(); }, 10s))
        << pulse.Pactl("list sink-inputs");
    const auto web = testing_support::WebProcessesBelow(player.process()->pid());
    ASSERT_FALSE(web.empty());
    EXPECT_EQ(web[0].second, "bwrap");
}

// Where namespaces cannot be made (here: a user namespace that allows no
// more of them, and a player without capabilities) the pages still run,
// unconfined, and the log says why once.
TEST(HostileThemesFallback, WithoutNamespacesThePlayerSaysSoOnceAndStillShowsPages) {
    if (testing_support::Run("command -v unshare >/dev/null && command -v setpriv >/dev/null && "
                             "unshare -U -r true 2>/dev/null") != 0)
        GTEST_SKIP() << "user namespaces cannot be made here to set the scene";
    XServer x(640, 480);
    Sandbox box;
    PlayerHarness player(box);
    ASSERT_TRUE(
        player.Start(15s, {},
                     {"unshare", "-U", "-r", "sh", "-c",
                      "echo 0 > /proc/sys/user/max_user_namespaces && exec setpriv --securebits +noroot,+noroot_locked "
                      "--bounding-set -all --inh-caps -all --ambient-caps -all -- \"$0\" \"$@\""}))
        << player.Output();
    TempDir themes;
    const std::string first = MakeTheme(themes, "one");
    const std::string second = MakeTheme(themes, "two");
    ASSERT_TRUE(player.Send(BuildThemeCommand(first, 0, 0, 640, 480)));
    ASSERT_TRUE(player.WaitForLog("CON|STORE|one|", 60s)) << player.Log() << player.Output();
    ASSERT_TRUE(player.Send(BuildThemeCommand(second, 0, 0, 640, 480)));
    ASSERT_TRUE(player.WaitForLog("CON|STORE|two|", 60s)) << player.Log();
    const auto lines = player.LogLines("web process sandbox off: ");
    ASSERT_EQ(lines.size(), 1u) << player.Log();
    EXPECT_NE(lines[0].find("namespaces unavailable"), std::string::npos) << lines[0];
}

}  // namespace
