// Every bundled theme shown by a real player process under Xvfb, fed through
// the pipe the way the control process feeds it (starting values, audio
// frames, a track, system information, pointer input), checked from inside
// the page (it reports through window.chrome.webview.postMessage, which the
// player logs) and on screen. SCREEN_KEEP_SHOTS=DIR keeps the screenshots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "support/harness.h"
#include "support/player_harness.h"
#include "themes/theme_scanner.h"

using namespace std::chrono_literals;
using testing_support::PlayerHarness;
using testing_support::Sandbox;
using testing_support::XServer;

namespace {

std::string Theme(const std::string& folder) {
    return testing_support::SourceDir() + "/wallpapers/" + folder + "/index.html";
}

// Pipe commands as the control process writes them (one JSON object a line).
std::string ThemeCommand(const std::string& html) {
    return "{\"c\":\"theme\",\"html\":\"" + html + "\",\"x\":0,\"y\":0,\"w\":1280,\"h\":720}";
}
// `script` holds no quote, backslash or slash, so it needs no escaping.
std::string Exec(const std::string& script) {
    return "{\"c\":\"exec\",\"js\":\"" + script + "\"}";
}
std::string Report(const std::string& expression) {
    return Exec("window.chrome.webview.postMessage(" + expression + ")");
}

int Colours(const std::string& png) {
    std::string out;
    testing_support::Run("convert '" + png + "' -format '%k' info:", &out);
    return out.empty() ? 0 : std::stoi(out);
}

class BundledPages : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_player.Start()) << m_player.Output();
        ASSERT_TRUE(m_player.Send("{\"c\":\"volume\",\"v\":0}"));
    }
    void TearDown() override {
        m_player.Send("{\"c\":\"exit\"}");
        m_player.WaitExit(15s);
    }

    // Shows a theme and waits for its navigation to complete.
    void Show(const std::string& folder) {
        size_t before = m_player.CountLog("NavigationCompleted ok=1");
        ASSERT_TRUE(m_player.Send(ThemeCommand(Theme(folder))));
        ASSERT_TRUE(m_player.WaitForLogCount("NavigationCompleted ok=1", before + 1, 30s)) << m_player.Log();
    }
    // Asks the page for `expression` again and again (after `step`, when
    // given, before each question) until its answer starts with `expected`
    // or `timeout` passes: the page gets there in its own time.
    bool PageSays(const std::string& expression, const std::string& expected, std::chrono::milliseconds timeout,
                  const std::function<void()>& step = {}) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        do {
            if (step) step();
            if (!m_player.Send(Report(expression))) return false;
            if (m_player.WaitForLog("[wp-page] " + expected, 300ms)) return true;
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // Screenshot of the whole screen; returns the number of colours in it.
    int Shoot(const std::string& name) {
        std::string shot = m_box.dir() / (name + ".png");
        if (!m_x.Screenshot(shot)) return 0;
        if (const char* keep = std::getenv("SCREEN_KEEP_SHOTS"))
            testing_support::Run("cp '" + shot + "' '" + std::string(keep) + "/" + name + ".png'");
        return Colours(shot);
    }

    XServer m_x{1280, 720};
    Sandbox m_box;
    PlayerHarness m_player{m_box};
};

TEST_F(BundledPages, EachThemeReactsToItsFeedsAndPaints) {
    // Starting values from LivelyProperties.json reach the page.
    Show("aurora-palette");
    ASSERT_TRUE(m_player.WaitForLog("InjectThemeDefaults: 8 props", 10s)) << m_player.Log();
    EXPECT_TRUE(PageSays("'bg=' + document.getElementById('backdrop').style.backgroundImage", "bg=url(\"images", 15s))
        << m_player.Log();
    EXPECT_GT(Shoot("aurora-palette"), 200);

    // Live spectrum frames replace the idle breathing and hide the hint.
    Show("spectrum-bars");
    std::string frame = "{\"c\":\"audio\",\"f\":[";
    for (int i = 0; i < 128; ++i) {
        char v[16];
        snprintf(v, sizeof v, "%s%.3f", i ? "," : "", 0.9 * (1.0 - i / 128.0));
        frame += v;
    }
    frame += "]}";
    // Frames keep coming, as from the feed, until the page has taken them.
    EXPECT_TRUE(PageSays("'hint=' + document.getElementById('hint').style.opacity", "hint=0", 15s, [&] {
        m_player.Send(frame);
    })) << m_player.Log();
    EXPECT_GT(Shoot("spectrum-bars"), 100);

    // The now-playing JSON arrives as a string and fills the card.
    Show("now-playing");
    ASSERT_TRUE(
        m_player.Send("{\"c\":\"track\",\"j\":\"{\\\"Title\\\":\\\"晚风与灯塔\\\",\\\"Artist\\\":\\\"林间乐队\\\","
                      "\\\"Thumbnail\\\":null}\"}"));
    EXPECT_TRUE(
        PageSays("'np=' + document.getElementById('title').textContent + '|' + "
                 "document.getElementById('artist').textContent",
                 "np=晚风与灯塔|林间乐队", 10s))
        << m_player.Log();
    EXPECT_GT(Shoot("now-playing"), 200);

    // System information pushed by the player every 1.5 s.
    Show("system-monitor");
    ASSERT_TRUE(m_player.Send("{\"c\":\"sysinfo\",\"b\":1}"));
    EXPECT_TRUE(
        PageSays("'sys=' + document.getElementById('wait').style.display + '|' + "
                 "(document.getElementById('ramName').textContent.length > 1)",
                 "sys=none|true", 15s))
        << m_player.Log();
    EXPECT_GT(Shoot("system-monitor"), 200);
    ASSERT_TRUE(m_player.Send("{\"c\":\"sysinfo\",\"b\":0}"));

    // Pointer input forwarded as moves and a left click.
    Show("firefly-pond");
    // The player runs its commands in order: the moves come after the switch.
    ASSERT_TRUE(m_player.Send("{\"c\":\"interact\",\"b\":1}"));
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(m_player.Send("{\"c\":\"mmove\",\"x\":" + std::to_string(400 + 20 * i) + ",\"y\":400}"));
        std::this_thread::sleep_for(50ms);  // the pace of a moving pointer, past the move throttle
    }
    ASSERT_TRUE(m_player.Send("{\"c\":\"mbtn\",\"w\":513,\"x\":580,\"y\":400}"));
    ASSERT_TRUE(m_player.Send("{\"c\":\"mbtn\",\"w\":514,\"x\":580,\"y\":400}"));
    EXPECT_TRUE(PageSays("'ff=' + document.getElementById('hint').style.opacity", "ff=0", 10s)) << m_player.Log();
    EXPECT_GT(Shoot("firefly-pond"), 100);
    ASSERT_TRUE(m_player.Send("{\"c\":\"interact\",\"b\":0}"));

    // The generated video plays through the virtual host.
    Show("harbor-dusk");
    EXPECT_TRUE(
        PageSays("'video=' + (document.getElementById('v').currentTime > 0.5) + '|' + "
                 "document.getElementById('v').readyState",
                 "video=true|4", 20s))
        << m_player.Log();
    EXPECT_GT(Shoot("harbor-dusk"), 200);

    EXPECT_EQ(m_player.CountLog("[wp-page] ERR|"), 0u) << m_player.Log();
}

}  // namespace
