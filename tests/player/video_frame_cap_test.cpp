// A video wallpaper under the frame-rate cap, in a real player under Xvfb: a
// 30 fps clip presents about 30 frames a second uncapped and about 15 under
// a 15 fps cap (the frames the engine's video sink got, as the page's
// getVideoPlaybackQuality counts them; the engine here calls no
// requestVideoFrameCallback in this rendering mode), while
// its playback position keeps to the clock; a cap set while the video plays
// reaches it at once, and lifting the cap brings the full rate back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "players/protocol.h"
#include "support/harness.h"
#include "support/player_harness.h"

using namespace std::chrono_literals;
using testing_support::PlayerHarness;
using testing_support::Sandbox;
using testing_support::TempDir;
using testing_support::XServer;

namespace {

// Every two seconds the page reports the frames presented per second and
// how far the playback position moved per second of the clock.
constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8">
<style>video{width:100vw;height:100vh;display:block;object-fit:cover}</style></head><body>
<video id="v" src="clip.webm" autoplay muted loop></video><script>
var v = document.getElementById('v');
function presented() { return v.getVideoPlaybackQuality().totalVideoFrames; }
var t0 = performance.now(), f0 = 0, p0 = 0;
setInterval(function() {
  var now = performance.now(), s = (now - t0) / 1000, p = v.currentTime, f = presented();
  // A loop back to the start in the window gives no honest pace: skipped.
  if (p >= p0) console.error('VIDEO ' + ((f - f0) / s).toFixed(2) + ' ' + ((p - p0) / s).toFixed(3));
  t0 = now; f0 = f; p0 = p;
}, 2000);
</script></body></html>)";

struct Report {
    double fps = 0, pace = 0;
};

// The reports logged after the first `skip` ones.
std::vector<Report> Reports(const PlayerHarness& player, size_t skip) {
    std::vector<Report> out;
    const auto lines = player.LogLines("CON|VIDEO ");
    for (size_t i = skip; i < lines.size(); ++i) {
        Report r;
        const size_t at = lines[i].find("CON|VIDEO ");
        if (std::sscanf(lines[i].c_str() + at + 10, "%lf %lf", &r.fps, &r.pace) == 2) out.push_back(r);
    }
    return out;
}

// Waits for `count` more reports after `skip`, drops the first (it spans the
// change) and gives the median frame rate and the median pace of the rest.
Report Settled(const PlayerHarness& player, size_t skip, size_t count) {
    EXPECT_TRUE(player.WaitForLogCount("CON|VIDEO ", skip + count + 1, 40s)) << player.Log();
    std::vector<Report> r = Reports(player, skip + 1);
    std::vector<double> fps, pace;
    for (const Report& x : r) {
        fps.push_back(x.fps);
        pace.push_back(x.pace);
    }
    if (fps.empty()) return {};
    std::sort(fps.begin(), fps.end());
    std::sort(pace.begin(), pace.end());
    return {fps[fps.size() / 2], pace[pace.size() / 2]};
}

}  // namespace

TEST(VideoFrameCap, AVideoPresentsItsFramesAtTheCapAndPlaysAtItsOwnPace) {
    XServer x(1280, 720);
    Sandbox box;
    TempDir theme;
    // 30 frames a second of one colour (quick to make), long enough for the
    // whole test without a loop.
    ASSERT_EQ(testing_support::Run("ffmpeg -loglevel error -f lavfi -i color=c=0x3060c0:size=160x90:rate=30 -t 50 "
                                   "-c:v libvpx -deadline realtime -b:v 50k -g 30 '" +
                                   (theme / "clip.webm") + "'"),
              0);
    testing_support::WriteFile(theme / "index.html", kPage);

    PlayerHarness player(box);
    ASSERT_TRUE(player.Start());
    // As the control process starts a player: the theme, then the settings.
    ASSERT_TRUE(player.Send(BuildThemeCommand(theme / "index.html", 0, 0, 1280, 720)));
    ASSERT_TRUE(player.Send(BuildMaxFpsCommand(15)));
    ASSERT_TRUE(player.WaitForLog("[wp-page] DCL|", 30s)) << player.Log();

    // Capped from the page's start: about 15 frames a second, never much
    // more; a loaded machine may present fewer. The position moves at one
    // second per second all the same.
    Report capped = Settled(player, 0, 3);
    EXPECT_LE(capped.fps, 15 * 1.1) << player.Log();
    EXPECT_GE(capped.fps, 15 * 0.6) << player.Log();
    EXPECT_NEAR(capped.pace, 1.0, 0.2);

    // Lifted while playing: the clip's own 30.
    ASSERT_TRUE(player.Send(BuildMaxFpsCommand(0)));
    Report free = Settled(player, player.CountLog("CON|VIDEO "), 3);
    EXPECT_GE(free.fps, 15 * 1.5) << player.Log();
    EXPECT_LE(free.fps, 30 * 1.1);
    EXPECT_NEAR(free.pace, 1.0, 0.2);

    // And set again while playing.
    ASSERT_TRUE(player.Send(BuildMaxFpsCommand(15)));
    Report again = Settled(player, player.CountLog("CON|VIDEO "), 3);
    EXPECT_LE(again.fps, 15 * 1.1) << player.Log();
    EXPECT_GE(again.fps, 15 * 0.6);

    ASSERT_TRUE(player.Send(BuildExitCommand()));
    EXPECT_EQ(player.WaitExit(15s), 0);
}
