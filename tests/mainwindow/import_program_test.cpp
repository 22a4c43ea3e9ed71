// The import as a new user does it: build/screen under Xvfb with a window
// manager, a click on the gallery's "导入" button, the desktop's file chooser,
// a theme archive picked there by typing its path, and the new tile in the
// gallery; then a picture dragged from another program onto the window,
// which ends on the desktop. The program runs from a folder of the test's own (a copy of the
// binary beside the repository's ui/ and an empty library), so the import
// never touches the repository's wallpapers/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace ts = testing_support;
using testing_support::ShotPath;

std::string FindWindow(const std::string& display, const std::string& name, std::chrono::milliseconds timeout = 20s) {
    std::string id;
    testing_support::WaitUntil(
        [&] {
            id.clear();
            ts::Run("DISPLAY=" + display + " xdotool search --name '" + name + "' 2>/dev/null | head -n 1", &id);
            return !id.empty();
        },
        timeout);
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    return id;
}

// A digest of the top band of the chooser window, where the location field
// shows: it changes once the chooser has drawn the field.
std::string ChooserTop(const std::string& display, const std::string& chooser) {
    std::string out;
    ts::Run("DISPLAY=" + display + " import -window " + chooser + " -crop 900x70+150+0 rgb:- 2>/dev/null | md5sum",
            &out);
    return out;
}

// The lines of a program's output where the toolkit reports its own misuse
// (Gtk-CRITICAL, Gdk-CRITICAL and the like).
std::string CriticalLines(const std::string& outputFile) {
    std::istringstream in(ts::ReadFile(outputFile));
    std::string lines;
    for (std::string line; std::getline(in, line);)
        if (line.find("-CRITICAL **") != std::string::npos) lines += line + "\n";
    return lines;
}

TEST(ImportProgram, ChooserArchiveAndDroppedPictureBecomeThemes) {
    if (!fs::exists(testing_support::ScreenBinary())) GTEST_SKIP() << "build/screen is not built";
    testing_support::XServer x(1280, 720);
    x.StartWindowManager();
    testing_support::Sandbox box;
    testing_support::TempDir prog;
    fs::copy_file(testing_support::ScreenBinary(), prog / "screen");
    fs::create_directory_symlink(testing_support::SourceDir() + "/ui", prog / "ui");
    fs::create_directories(prog / "wallpapers");

    testing_support::TempDir src;
    testing_support::WriteFile(src / "LivelyInfo.json", "{\"Title\":\"导入的主题\",\"FileName\":\"index.html\"}");
    testing_support::WriteFile(src / "index.html", "<!doctype html><body style=background:#2060a0></body>");
    // The archive sits in the program's home folder and is typed as
    // "~/imported-theme.zip": the chooser completes each folder of a typed
    // path as it goes, and in a crowded one (a /tmp with thousands of
    // entries on a busy machine) the keys typed while it reads the folder
    // were lost, leaving "/tmp/scr" in the field.
    const std::string archive = box.home() + "/imported-theme.zip";
    ASSERT_EQ(
        ts::Run("cd '" + src.path() + "' && bsdtar --format=zip -cf '" + archive + "' LivelyInfo.json index.html"), 0);

    auto env = box.Env();
    env["GTK_USE_PORTAL"] = "0";  // the toolkit's own chooser dialog, which xdotool can drive
    testing_support::Process program({prog / "screen"}, env, box.temp() + "/screen.out");
    ASSERT_TRUE(box.WaitForLog("  UI CtrlCallback hr=0x00000000", 60s)) << box.ReadLog();
    const std::string id = FindWindow(x.display(), "Vantrel桌面");
    ASSERT_FALSE(id.empty());
    const auto g = testing_support::WindowGeometry(x.display(), id);
    ASSERT_TRUE(g.width > 0 && g.height > 0);

    ASSERT_TRUE(x.Screenshot(ShotPath("import_program_gallery.png")));
    // "导入" sits at the right end of the gallery's toolbar (window
    // coordinates); a click before the page has drawn it is tried again.
    std::string chooser;
    for (int attempt = 0; attempt < 4 && chooser.empty(); ++attempt) {
        ts::Run("DISPLAY=" + x.display() + " xdotool mousemove --window " + id + " " + std::to_string(g.width - 60) +
                " 87 click 1");
        chooser = FindWindow(x.display(), "导入主题、图片或视频", 8s);
    }
    ASSERT_FALSE(chooser.empty()) << "no file chooser";
    ASSERT_TRUE(x.Screenshot(ShotPath("import_program_chooser.png")));
    // A click gives the chooser the focus, Ctrl+L its location field; the
    // path typed there and Return pick the file. A busy machine may lose
    // keys on the way, so the same is tried again while the chooser stays.
    const std::string xdo = "DISPLAY=" + x.display() + " xdotool ";
    bool picked = false;
    auto active = [&] {
        std::string out;
        ts::Run(xdo + "getactivewindow 2>/dev/null", &out);
        return std::strtoul(out.c_str(), nullptr, 10) == std::strtoul(chooser.c_str(), nullptr, 10);
    };
    for (int attempt = 0; attempt < 3 && !picked; ++attempt) {
        ASSERT_TRUE(ts::WaitUntil([&] { return ts::WindowViewable(x.display(), chooser); }, 10s));
        ts::Run(xdo + "mousemove --window " + chooser + " 500 300 click 1");
        ts::WaitUntil(active, 5s);
        // Ctrl+L is held as a hand holds it, until the chooser has laid out
        // and drawn the location field it opens, and only then let go. The
        // field takes the focus on the press but is realized only at the
        // next layout, so a release sent in the same instant (xdotool's
        // "key") would reach it unrealized, which the toolkit reports as a
        // Gtk-CRITICAL that a person never causes.
        const std::string before = ChooserTop(x.display(), chooser);
        ts::Run(xdo + "keydown ctrl+l");
        std::string last = before;
        ts::WaitUntil(
            [&] {
                const std::string now = ChooserTop(x.display(), chooser);
                const bool settled = now != before && now == last;
                last = now;
                return settled;
            },
            10s);
        ts::Run(xdo + "keyup ctrl+l");
        ts::Run(xdo + "key ctrl+a");
        ts::Run(xdo + "type --delay 30 '~/imported-theme.zip'");
        ASSERT_TRUE(x.Screenshot(ShotPath("import_program_typed.png")));
        ts::Run(xdo + "key Return");
        picked = box.WaitForLog("StoreDownload: import '" + archive + "'", 10s);
    }
    ASSERT_TRUE(picked) << box.ReadLog();
    ASSERT_TRUE(
        testing_support::WaitUntil([&] { return fs::exists(prog / "wallpapers/imported-theme/index.html"); }, 20s));
    // The chooser has gone when the gallery is shown for a person to see,
    // and the toolkit had nothing to complain of on the way.
    ASSERT_TRUE(ts::WaitUntil([&] { return !ts::WindowViewable(x.display(), chooser); }, 10s));
    ASSERT_TRUE(x.Screenshot(ShotPath("import_program_done.png")));
    EXPECT_EQ(CriticalLines(box.temp() + "/screen.out"), "");

    // A picture dragged from another program onto the window becomes a
    // theme on the desktop.
    const std::string picture = src / "dropped.png";
    ASSERT_EQ(ts::Run("convert -size 320x180 xc:'#c06020' '" + picture + "'"), 0);
    ts::Process source({"/usr/bin/python3", testing_support::SourceDir() + "/tests/support/drag_source.py", picture},
                       {}, box.temp() + "/drag.out");
    const std::string sourceId = FindWindow(x.display(), "drag-source");
    ASSERT_FALSE(sourceId.empty()) << ts::ReadFile(box.temp() + "/drag.out");
    ASSERT_TRUE(ts::WaitUntil([&] { return ts::WindowViewable(x.display(), sourceId); }, 10s));
    // A drag that a busy machine let slip (the source saw no motion past its
    // threshold) is done again.
    bool dropped = false;
    for (int attempt = 0; attempt < 3 && !dropped; ++attempt) {
        ts::Run(xdo + "mousemove --window " + sourceId + " 80 50 mousedown 1");
        for (const char* step :
             {"mousemove 120 80", "mousemove 200 150", "mousemove 400 300", "mousemove 600 400", "mousemove 640 420"}) {
            std::this_thread::sleep_for(150ms);  // the pace of a hand: the toolkit sees a drag, not a jump
            ts::Run(xdo + step);
        }
        std::this_thread::sleep_for(400ms);  // held over the window before the drop, as a hand does
        ts::Run(xdo + "mouseup 1");
        dropped = box.WaitForLog("ImportLocalFile: '" + picture + "' kind=2", 10s);
    }
    ASSERT_TRUE(dropped) << box.ReadLog();
    ASSERT_TRUE(box.WaitForLog("ApplyTheme idx=", 30s)) << box.ReadLog();
    ASSERT_TRUE(box.WaitForLog("[wp-page] DCL|", 45s)) << box.ReadLog();
    // The wallpaper shows beside the window.
    EXPECT_TRUE(testing_support::WaitUntil(
        [&] {
            return x.Screenshot(ShotPath("import_program_dropped.png")) &&
                   testing_support::PixelAt(ShotPath("import_program_dropped.png"), 60, 600) == "srgb(192,96,32)";
        },
        30s))
        << testing_support::PixelAt(ShotPath("import_program_dropped.png"), 60, 600);
    EXPECT_TRUE(program.running());
}

}  // namespace
