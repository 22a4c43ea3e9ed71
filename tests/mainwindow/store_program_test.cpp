// The store as a new user meets a hostile server: build/screen under Xvfb
// with a window manager, a theme address typed into the store panel whose
// server floods an endless body in small pieces. The interface must stay
// usable while it runs, and its "取消下载" must end the download with its one
// answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "support/harness.h"
#include "support/http_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace ts = testing_support;

std::string Xdo(const ts::XServer& x, const std::string& args) {
    return ts::Xdotool(x.display(), args);
}

TEST(StoreProgram, AFloodingServerLeavesTheInterfaceUsableAndItsCancelEndsTheDownload) {
    if (!fs::exists(ts::ScreenBinary())) GTEST_SKIP() << "build/screen is not built";
    ts::XServer x(1280, 720);
    ASSERT_TRUE(x.StartWindowManager());
    ts::Sandbox box;
    ts::TempDir lib;
    ts::ProgramFolder folder(lib.path());
    ts::HttpTestServer server;
    ASSERT_TRUE(server.ok());
    ts::Process program({folder.program()}, box.Env(), box.temp() + "/screen.out");
    ASSERT_TRUE(box.WaitForLog("  UI CtrlCallback hr=0x00000000", 60s)) << box.ReadLog();
    const std::string window = ts::VisibleMainWindow(x.display(), 20s);
    ASSERT_FALSE(window.empty());
    const auto g = ts::WindowGeometry(x.display(), window);
    ASSERT_TRUE(g.width > 0 && g.height > 0);
    // Window coordinates: the store tab in the top bar, then the panel's
    // fields (the panel is centred, at most 720 px wide).
    const int panelLeft = g.width > 760 ? (g.width - 720) / 2 : 20;
    auto click = [&](int wx, int wy) {
        Xdo(x, "mousemove --window " + window + " " + std::to_string(wx) + " " + std::to_string(wy) + " click 1");
    };
    const std::string url = server.Url("/flood");
    // The page has drawn its top bar (its logo at the left end).
    ASSERT_TRUE(ts::WindowDrawnAt(window, 32, 28, box.temp() + "/window.png", 30s));
    bool started = false;
    for (int attempt = 0; attempt < 4 && !started; ++attempt) {
        click(275, 28);
        std::this_thread::sleep_for(500ms);
        // The code first and the address last, ended by Return in the same
        // field: a loaded web process may still be taking the typed keys
        // when a click moves the focus, and the rest would land in the
        // other field.
        click(panelLeft + 100, 286);
        Xdo(x, "key ctrl+a");
        Xdo(x, "type --delay 5 flood");
        click(panelLeft + 200, 211);
        Xdo(x, "key ctrl+a");
        Xdo(x, "type --delay 5 '" + url + "'");
        Xdo(x, "key Return");
        started = box.WaitForLog("StoreDownload: " + url, 5s);
    }
    ASSERT_TRUE(started) << box.ReadLog();

    // The flood runs (a few MiB in thousands of pieces); the interface
    // still takes the click on its cancel.
    auto received = [&] {
        uintmax_t most = 0;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(box.temp(), ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec)) most = std::max(most, it->file_size(ec));
        return most;
    };
    EXPECT_TRUE(ts::WaitUntil([&] { return received() >= (4u << 20); }, 30s)) << received();
    ASSERT_TRUE(x.Screenshot(ts::ShotPath("store_program_flood.png")));
    bool cancelled = false;
    for (int attempt = 0; attempt < 10 && !cancelled; ++attempt) {
        click(panelLeft + 720 - 78, 443);
        cancelled = box.WaitForLog("CancelDownloads: kind=store running=1", 2s);
    }
    EXPECT_TRUE(cancelled) << box.ReadLog();
    EXPECT_TRUE(box.WaitForLog("  download failed: host=127.0.0.1 error=cancelled", 10s)) << box.ReadLog();
    std::this_thread::sleep_for(1s);  // the page shows the outcome
    ASSERT_TRUE(x.Screenshot(ts::ShotPath("store_program_cancelled.png")));
    EXPECT_FALSE(fs::exists(lib / "flood")) << "nothing installed";
    for (const auto& e : fs::directory_iterator(box.temp()))
        EXPECT_EQ(e.path().filename().string().rfind("screen-theme-", 0), std::string::npos) << e.path();
}

}  // namespace
