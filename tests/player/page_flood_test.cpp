// A page that floods the log: its messages are limited per player, and
// neither the log nor the player grows with the flood.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "player/page_log_limit.h"
#include "players/protocol.h"
#include "support/harness.h"
#include "support/player_harness.h"

using namespace std::chrono_literals;
using testing_support::PlayerHarness;
using testing_support::Sandbox;
using testing_support::XServer;

namespace {

// Resident memory of a process in KiB (VmRSS of /proc/PID/status); 0 when gone.
long ResidentKiB(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

TEST(PageLogLimit, TwentyPerSecondAndTheRestCountedOnce) {
    PageLogLimit limit;
    const auto t0 = PageLogLimit::Clock::now();
    int logged = 0;
    for (int i = 0; i < 25; ++i) {
        const auto d = limit.Offer(t0 + std::chrono::milliseconds(i * 10));
        logged += d.log ? 1 : 0;
        EXPECT_EQ(d.droppedBefore, 0u);
    }
    EXPECT_EQ(logged, PageLogLimit::kPerSecond);
    EXPECT_TRUE(limit.dropping());
    EXPECT_EQ(limit.TakeDropped(t0 + 500ms), 0u) << "the second still runs";
    // The next second: the first message reports the five before it.
    const auto d = limit.Offer(t0 + 1000ms);
    EXPECT_TRUE(d.log);
    EXPECT_EQ(d.droppedBefore, 5u);
    // A page that went quiet: the timer takes the count, and only once.
    for (int i = 0; i < 30; ++i) limit.Offer(t0 + 1100ms);
    EXPECT_EQ(limit.TakeDropped(t0 + 2100ms), 11u);
    EXPECT_EQ(limit.TakeDropped(t0 + 3100ms), 0u);
    EXPECT_EQ(limit.Offer(t0 + 3200ms).droppedBefore, 0u);
}

TEST(PageFlood, FloodingPageLeavesTheLogLimitedAndThePlayerFlat) {
    XServer x(640, 360);
    Sandbox box;
    const std::string theme = box.dir() / "flood";
    testing_support::Run("mkdir -p '" + theme + "'");
    // Console errors as fast as the page can make them, each longer than the
    // log keeps, plus a raw post loop that skips the console altogether.
    testing_support::WriteFile(theme + "/index.html", R"(<!doctype html><html><body style="background:#204060">
<script>
var big = 'x'.repeat(5000), n = 0;
function flood() {
  for (var i = 0; i < 500; i++) console.error('flood ' + (n++) + ' ' + big);
  for (var i = 0; i < 500; i++) window.chrome.webview.postMessage('RAW|' + (n++) + big);
  setTimeout(flood, 0);
}
window.addEventListener('load', function() { setTimeout(flood, 0); });
</script></body></html>)");
    PlayerHarness player(box);
    // A sanitizer build holds freed memory back for a while (256 MiB by
    // default), which would read as growth here: the player keeps little.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ASSERT_TRUE(player.Start(15s, {{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":quarantine_size_mb=4"}}));
    const int pid = player.process()->pid();
    ASSERT_TRUE(player.Send(BuildThemeCommand(theme + "/index.html", 0, 0, 640, 360)));
    ASSERT_TRUE(player.WaitForLog("[wp-page] CON|flood", 30s)) << player.Log();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    const long early = ResidentKiB(pid);
    std::this_thread::sleep_for(6s);
    const long late = ResidentKiB(pid);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_GT(late, 0) << "the player ended\n" << player.Output();

    const std::string log = player.Log();
    const size_t pageLines = player.CountLog("[wp-page] CON|") + player.CountLog("[wp-page] RAW|");
    std::fprintf(stderr, "player %ld KiB -> %ld KiB, %zu page lines in %.1f s\n", early, late, pageLines, seconds);
    // At most twenty a second (the second running when the wait began, plus
    // the one the flood began in, may add a second's worth each).
    EXPECT_LE(pageLines, static_cast<size_t>(PageLogLimit::kPerSecond * (seconds + 3))) << pageLines;
    const auto dropped = player.LogLines(" lines dropped");
    ASSERT_FALSE(dropped.empty());
    const std::regex shape(R"(\[wp-page\] … (\d+) lines dropped)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(dropped.back(), m, shape)) << dropped.back();
    EXPECT_GT(std::stoull(m[1].str()), 100u);
    // Every page line is cut to the channel's capacity.
    for (const auto& line : player.LogLines("[wp-page] CON|")) EXPECT_LT(line.size(), 1100u);
    EXPECT_LT(log.size(), 1u << 20);
    // Flat: a flood that piled up in the player would grow it by far more
    // than this in six seconds.
    EXPECT_LT(late - early, 64 * 1024) << "player grew from " << early << " KiB to " << late << " KiB";

    ASSERT_TRUE(player.Send(BuildExitCommand()));
    EXPECT_EQ(player.WaitExit(15s), 0);
}

}  // namespace
