// The program itself over a hostile theme library: build/screen, copied
// into a folder of its own whose config.ini names the library, starts under
// Xvfb with a window manager. The folders it cannot list are left out with
// one log line each, a 6 GB metadata file costs it no memory, and the
// gallery shows the one good theme (its interface running in the sandbox).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::WriteFile;

TEST(HostileGallery, FoldersLeftOutAreLoggedAndCostNothing) {
    if (!fs::exists(testing_support::ScreenBinary())) GTEST_SKIP() << "build/screen is not built";
    testing_support::TempDir root;
    const std::string program = root / "program", lib = root / "lib", outside = root / "outside";
    fs::create_directories(program);
    fs::create_directories(lib);
    fs::create_directories(outside);
    fs::copy_file(testing_support::ScreenBinary(), program + "/screen");
    fs::create_directory_symlink(testing_support::SourceDir() + "/ui", program + "/ui");
    WriteFile(program + "/config.ini", "[Wallpapers]\nPath=" + lib + "\n");

    fs::copy(testing_support::SourceDir() + "/wallpapers/aurora-palette", lib + "/good", fs::copy_options::recursive);
    WriteFile(outside + "/evil.html", "<p>outside</p>");
    fs::create_directories(lib + "/escape");
    WriteFile(lib + "/escape/LivelyInfo.json", R"({"Title":"逃逸","FileName":"../../outside/evil.html"})");
    fs::create_directories(lib + "/huge");
    WriteFile(lib + "/huge/index.html", "<p>x</p>");
    ASSERT_EQ(testing_support::Run("truncate -s 6G '" + lib + "/huge/LivelyInfo.json'"), 0);
    fs::create_directories(lib + "/noentry");
    WriteFile(lib + "/noentry/LivelyInfo.json", R"({"Title":"无入口"})");

    testing_support::XServer x(1280, 800);
    x.StartWindowManager();
    testing_support::Sandbox box;
    testing_support::Process screen({program + "/screen"}, box.Env(), box.temp() + "/screen.out");
    ASSERT_TRUE(box.WaitForLog("  UI CtrlCallback hr=0x00000000", 60s)) << box.ReadLog();

    const struct {
        const char* folder;
        const char* reason;
    } leftOut[] = {
        {"escape", "entry page outside the theme folder (../../outside/evil.html)"},
        {"huge", "LivelyInfo.json (larger than 1 MiB)"},
        {"noentry", "no entry page (no \"FileName\")"},
    };
    for (const auto& l : leftOut) {
        const auto lines = box.LogLines("ScanThemes: left out " + lib + "/" + l.folder + ": ");
        ASSERT_EQ(lines.size(), 1u) << l.folder << "\n" << box.ReadLog();
        EXPECT_NE(lines[0].find(l.reason), std::string::npos) << lines[0];
    }
    EXPECT_EQ(box.CountLog("ScanThemes: left out " + lib + "/good"), 0u);
    EXPECT_EQ(box.CountLog("web process sandbox off"), 0u);
    // Reading the sparse file would have cost gigabytes.
    const long peak = testing_support::PeakRssKiB(screen.pid());
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 1024 * 1024) << peak << " KiB";

    // The gallery holds the good theme only: its tile is drawn first in the
    // row, and the place of a second one stays empty. Look at it too.
    const std::string window = testing_support::VisibleMainWindow(x.display(), 30s);
    ASSERT_FALSE(window.empty());
    const std::string png = box.temp() + "/window.png";
    ASSERT_TRUE(testing_support::WindowDrawnAt(window, 160, 270, png, 30s));
    std::string size;
    testing_support::Run("identify -format '%w %h' '" + png + "'", &size);
    int w = 0, h = 0;
    ASSERT_EQ(sscanf(size.c_str(), "%d %d", &w, &h), 2);
    EXPECT_EQ(testing_support::PixelAt(png, 465, 270), testing_support::PixelAt(png, w / 2, h - 200))
        << "a second tile";
    ASSERT_TRUE(x.Screenshot(testing_support::ShotPath("hostile_gallery.png")));
    EXPECT_TRUE(screen.running());
    const auto web = testing_support::WebProcessesBelow(screen.pid());
    ASSERT_FALSE(web.empty()) << "no web process below the program";
    for (const auto& [pid, parent] : web) EXPECT_EQ(parent, "bwrap") << "web process " << pid;
    EXPECT_EQ(box.CountLog("ScanThemes: left out"), std::size(leftOut));
}

}  // namespace
