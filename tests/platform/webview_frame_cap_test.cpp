// The frame-rate cap of a real web view under Xvfb: a page's animation
// frames and its CSS animation run at the cap, a cap set while the page runs
// takes effect at once, cancelled callbacks stay cancelled and a failing
// callback does not stop the others.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop/desktop_window.h"
#include "platform/web/webview.h"
#include "support/harness.h"

using namespace std::chrono_literals;
using testing_support::PumpUntil;
using testing_support::TempDir;

namespace {

// Counts animation frames (a loop that also requests and cancels one per
// frame, and one whose callback throws once) and distinct opacity values of
// a CSS animation, over `ms` milliseconds; answers through a global.
constexpr const char* kPage = R"(<!doctype html><html><head><style>
@keyframes fade { from { opacity: 0.1 } to { opacity: 1 } }
#box { width: 100px; height: 100px; background: #c03030; animation: fade 3s linear infinite alternate; }
</style></head><body><div id="box"></div><script>
var frames = 0, cancelledRan = 0, threw = false;
function loop() {
  frames++;
  var id = requestAnimationFrame(function() { cancelledRan++; });
  cancelAnimationFrame(id);
  requestAnimationFrame(loop);
}
requestAnimationFrame(function() { threw = true; throw new Error('expected'); });
requestAnimationFrame(loop);
window.measure = function(ms) {
  window.result = null;
  var f0 = frames, seen = new Set(), box = document.getElementById('box'), t0 = performance.now();
  var sampler = setInterval(function() { seen.add(getComputedStyle(box).opacity); }, 3);
  setTimeout(function() {
    clearInterval(sampler);
    var s = (performance.now() - t0) / 1000;
    window.result = JSON.stringify({ fps: (frames - f0) / s, css: seen.size / s, cancelledRan: cancelledRan,
                                     threw: threw });
  }, ms);
};
</script></body></html>)";

// Holds one X server and data folder for the suite, and a new window, view and site folder for
// each test. SetUp maps the site but does not navigate, so a test can set its cap before calling
// Load and then Measure.
class FrameCapTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // gtk_init opens the display, so the X server has to be running first. The environment
        // variables are also set before it, ahead of any GTK or WebKit code that may read them.
        s_x = new testing_support::XServer(800, 600);
        s_data = new TempDir();
        testing_support::RemoveAtExit(s_data->path());
        setenv("XDG_DATA_HOME", s_data->path().c_str(), 1);
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        gtk_init(nullptr, nullptr);
    }

    void SetUp() override {
        m_window = platform::DesktopWindow::Create("frame-cap-test", Rect{0, 0, 400, 300});
        ASSERT_TRUE(m_window);
        gtk_widget_show(GTK_WIDGET(m_window->NativeParent()));
        std::shared_ptr<platform::WebViewEnvironment> env;
        platform::WebViewEnvironment::CreateAsync(platform::DefaultWebViewUserDataFolder(),
                                                  [&](platform::HResult, auto e) { env = e; });
        // Environment and controller both arrive through callbacks, so the main loop is pumped
        // until each is there. The second request needs the first one's result.
        ASSERT_TRUE(PumpUntil([&] { return env != nullptr; }, 10s));
        m_env = env;
        m_env->CreateControllerAsync(m_window->NativeParent(), [&](platform::HResult, auto c) { m_controller = c; });
        ASSERT_TRUE(PumpUntil([&] { return m_controller != nullptr; }, 10s));
        m_view = m_controller->CoreWebView2();
        m_controller->SetBounds(Rect{0, 0, 400, 300});
        m_controller->SetIsVisible(true);
        testing_support::WriteFile(m_site / "index.html", kPage);
        ASSERT_EQ(m_view->SetVirtualHostNameToFolderMapping("cap.local", m_site.path()), platform::kS_OK);
    }
    void TearDown() override {
        // Null when SetUp stopped at one of its assertions; TearDown still runs then.
        if (m_controller) m_controller->Close();
    }

    // Turns the asynchronous script call into a blocking one by running the main loop until the
    // callback has answered. The result is JSON text: a boolean reads "true", and a string carries
    // its quotes.
    std::optional<std::string> Eval(const std::string& js) {
        bool done = false;
        std::optional<std::string> out;
        m_view->ExecuteScript(js, [&](const std::optional<std::string>& r) {
            out = r;
            done = true;
        });
        PumpUntil([&] { return done; }, 10s);
        return out;
    }

    void Load() {
        bool loaded = false;
        m_view->SetNavigationCompleted([&](bool ok, platform::WebErrorStatus) { loaded = ok; });
        m_view->Navigate(platform::VirtualHostUrl("cap.local", "/index.html"));
        ASSERT_TRUE(PumpUntil([&] { return loaded; }, 20s));
        // Waits past the first frames so that page start-up does not lower the measured rate.
        ASSERT_TRUE(PumpUntil([&] { return Eval("frames > 5") == "true"; }, 10s));
    }

    struct Rates {
        double fps = 0, css = 0;
        // The default of -1 differs from the expected 0, so a measurement that could not be read
        // fails the test instead of looking like a page without cancelled callbacks.
        int cancelledRan = -1;
        bool threw = false;
    };
    Rates Measure(int ms) {
        // The page function just starts its timers and returns. It sets window.result to null
        // first, so the polling below cannot take an earlier measurement for this one.
        Eval("measure(" + std::to_string(ms) + ")");
        std::optional<std::string> r;
        PumpUntil(
            [&] {
                r = Eval("window.result");
                // A script value of null arrives as the text "null", not as an empty optional.
                return r && *r != "null";
            },
            std::chrono::milliseconds(ms) + 10s);
        Rates out;
        auto text = Eval("window.result");
        if (!text) return out;
        // window.result is itself JSON text, which would come back escaped inside a JSON string.
        // Joining the numbers with spaces gives a flat answer such as "14.8 13.9 0 1", quotes
        // included, that one sscanf can read.
        auto json = Eval(
            "(function(){var o=JSON.parse(window.result);return [o.fps,o.css,o.cancelledRan,"
            "o.threw?1:0].join(' ');})()");
        int threw = 0;
        if (json) std::sscanf(json->c_str(), "\"%lf %lf %d %d\"", &out.fps, &out.css, &out.cancelledRan, &threw);
        out.threw = threw != 0;
        return out;
    }

    static testing_support::XServer* s_x;
    static TempDir* s_data;
    TempDir m_site;
    std::unique_ptr<platform::DesktopWindow> m_window;
    std::shared_ptr<platform::WebViewEnvironment> m_env;
    std::shared_ptr<platform::WebViewController> m_controller;
    std::shared_ptr<platform::WebView> m_view;
};
testing_support::XServer* FrameCapTest::s_x = nullptr;
TempDir* FrameCapTest::s_data = nullptr;

TEST_F(FrameCapTest, FramesAndCssAnimationRunAtTheCapWhichChangesLive) {
    // Set before the page loads, so the cap already holds for its first frames.
    ASSERT_EQ(m_view->SetFrameRateCap(15), platform::kS_OK);
    Load();
    Rates capped = Measure(3000);
    // At the cap, not faster; a loaded machine may give a little less.
    EXPECT_LE(capped.fps, 15 * 1.1);
    // The accepted band is 11.25 to 16.5 frames a second.
    EXPECT_GE(capped.fps, 15 * 0.75);
    EXPECT_LE(capped.css, 15 * 1.1) << "the CSS animation is stepped at the cap";
    // The lower bound is looser, 7.5, because the page counts distinct opacities: when the
    // alternating fade turns round, a value may come up again and is counted once.
    EXPECT_GE(capped.css, 15 * 0.5);
    EXPECT_EQ(capped.cancelledRan, 0) << "a cancelled callback never runs";
    EXPECT_TRUE(capped.threw) << "the throwing callback ran, and the loop went on after it";

    // A new cap reaches the running page at once; 0 gives the engine's pace.
    ASSERT_EQ(m_view->SetFrameRateCap(30), platform::kS_OK);
    Rates thirty = Measure(3000);
    EXPECT_LE(thirty.fps, 30 * 1.1);
    // The bound is 19.5, above the 16.5 allowed under the old cap, so a page still running at 15
    // cannot pass.
    EXPECT_GE(thirty.fps, 15 * 1.3);
    ASSERT_EQ(m_view->SetFrameRateCap(0), platform::kS_OK);
    Rates free = Measure(3000);
    // Likewise 36 lies above the 33 that the cap of 30 allowed, so this shows the cap is really
    // gone.
    EXPECT_GT(free.fps, 30 * 1.2) << "uncapped, the engine's own pace (60 here)";
    EXPECT_GT(free.css, 30 * 1.2);
    EXPECT_EQ(free.cancelledRan, 0);
}

}  // namespace
