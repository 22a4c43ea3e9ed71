// The Debian package as a distribution's user gets it: made by cpack from
// this build, its metadata and file list checked, unpacked into a throw-away
// root and started from there once under Xvfb, as the menu entry starts it:
// the bundled themes come from the package's shared folder into the user's
// data folder, settings go there too, the command line on PATH drives it,
// and the per-user uninstaller leaves the package alone.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Process;
using testing_support::Run;
using testing_support::Sandbox;
using testing_support::ShellQuote;
using testing_support::TempDir;
using testing_support::WaitUntil;

std::string Output(const std::string& command, int* code = nullptr) {
    std::string out;
    const int rc = Run(command, &out);
    if (code) *code = rc;
    return out;
}

bool Have(const char* tool) {
    return Run(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0;
}

std::string WithEnv(const Sandbox& box, const std::string& command) {
    std::string cmd = "env";
    for (const auto& [k, v] : box.Env()) cmd += " " + ShellQuote(k + "=" + v);
    return cmd + " " + command;
}

}  // namespace

TEST(Package, BuiltValidatedUnpackedAndStartedOnce) {
    const std::string build = SCREEN_BINARY_DIR;
    if (!fs::exists(build + "/CPackConfig.cmake") || !fs::exists(testing_support::ScreenBinary()))
        GTEST_SKIP() << "no built program to package";
    for (const char* tool : {"cpack", "dpkg-deb", "dpkg-shlibdeps", "desktop-file-validate", "appstreamcli", "gio"})
        if (!Have(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
    TempDir work;

    // The package, as `--target package` makes it from the built program.
    int rc = 0;
    const std::string log = Output("cpack -G DEB --config " + ShellQuote(build + "/CPackConfig.cmake") + " -B " +
                                       ShellQuote(work / "out") + " 2>&1",
                                   &rc);
    ASSERT_EQ(rc, 0) << log;
    const std::string deb = work / "out/vantrel-desktop_" SCREEN_VERSION "_amd64.deb";
    ASSERT_TRUE(fs::exists(deb)) << log;

    // Metadata: the name, and dependencies found from the linked libraries
    // plus the programs the program runs.
    EXPECT_EQ(Output("dpkg-deb -f " + ShellQuote(deb) + " Package"), "vantrel-desktop\n");
    const std::string depends = Output("dpkg-deb -f " + ShellQuote(deb) + " Depends");
    for (const char* dep :
         {"libwebkit2gtk-4.1-0", "libgtk-3-0", "libpulse0", "libcurl4", "libxrandr2", "libc6", "libarchive-tools"})
        EXPECT_NE(depends.find(dep), std::string::npos) << dep << " in " << depends;
    // Nothing runs at install or removal, so removing the package touches no
    // user's files.
    const std::string control = Output("dpkg-deb --ctrl-tarfile " + ShellQuote(deb) + " | tar -t");
    for (const char* script : {"preinst", "postinst", "prerm", "postrm"})
        EXPECT_EQ(control.find(script), std::string::npos) << script;

    // The file list: everything below /usr, the programs in their own folder
    // and never a /usr/bin/screen.
    std::set<std::string> files;
    {
        std::istringstream list(Output("dpkg-deb -c " + ShellQuote(deb) + " | awk '{print $6}'"));
        for (std::string line; std::getline(list, line);) files.insert(line);
    }
    for (const std::string& f : files) EXPECT_EQ(f.rfind("./usr/", 0), 0u) << f;
    EXPECT_EQ(files.count("./usr/bin/screen"), 0u);
    for (const char* want :
         {"./usr/bin/vantrel-desktop", "./usr/lib/korvessalo/screen", "./usr/lib/korvessalo/VantrelDesktopUninstall",
          "./usr/lib/korvessalo/package-install", "./usr/lib/korvessalo/web-extensions/screen-web-extension.so",
          "./usr/share/korvessalo/ui/main.html", "./usr/share/korvessalo/wallpapers/aurora-palette/LivelyInfo.json",
          "./usr/share/applications/org.korvessalo.VantrelDesktop.desktop",
          "./usr/share/metainfo/org.korvessalo.VantrelDesktop.metainfo.xml",
          "./usr/share/icons/hicolor/scalable/apps/vantrel-desktop.svg", "./usr/share/man/man1/vantrel-desktop.1.gz",
          "./usr/share/dbus-1/services/org.korvessalo.VantrelDesktop.service"})
        EXPECT_EQ(files.count(want), 1u) << want;
    EXPECT_EQ(files.count("./usr/share/korvessalo/wallpapers/tools/"), 0u) << "the media generators are no theme";

    // Unpacked into a throw-away root; the entries pass their validators.
    const std::string root = work / "root";
    ASSERT_EQ(testing_support::Run("dpkg -x " + ShellQuote(deb) + " " + ShellQuote(root)), 0);
    EXPECT_EQ(fs::read_symlink(root + "/usr/bin/vantrel-desktop"), "../lib/korvessalo/screen");
    std::string out =
        Output("desktop-file-validate " +
                   ShellQuote(root + "/usr/share/applications/org.korvessalo.VantrelDesktop.desktop") + " 2>&1",
               &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "") << "no hints either";
    out = Output("appstreamcli validate --no-net " +
                     ShellQuote(root + "/usr/share/metainfo/org.korvessalo.VantrelDesktop.metainfo.xml") + " 2>&1",
                 &rc);
    EXPECT_EQ(rc, 0) << out;
    if (Have("man")) {
        out = Output("MANWIDTH=80 man --warnings -l " + ShellQuote(root + "/usr/share/man/man1/vantrel-desktop.1.gz") +
                     " 2>&1 >/dev/null");
        EXPECT_EQ(out, "") << "the man page renders without warnings";
        EXPECT_NE(Output("MANWIDTH=80 man -l " + ShellQuote(root + "/usr/share/man/man1/vantrel-desktop.1.gz") +
                         " 2>/dev/null")
                      .find("--apply THEME"),
                  std::string::npos);
    }

    // Started once from the root through its menu entry (its Exec finds the
    // launcher on PATH), as the desktop's menu starts it.
    testing_support::XServer x(1280, 720, 2);
    ASSERT_TRUE(x.StartWindowManager());
    Sandbox box;
    const std::string launcher = root + "/usr/bin/vantrel-desktop";
    auto env = box.Env();
    env["PATH"] = root + "/usr/bin:" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    Process menu({"gio", "launch", root + "/usr/share/applications/org.korvessalo.VantrelDesktop.desktop"}, env,
                 box.temp() + "/gio.out");
    ASSERT_TRUE(box.WaitForLog("  UI CtrlCallback hr=0x00000000", 60s)) << box.ReadLog();
    // The control process is the one that listens on its own activation
    // socket (gio does not wait for it); it is ended by that pid.
    int pid = 0;
    for (const auto& e : fs::directory_iterator(box.runtime() + "/Korvessalo")) {
        const std::string name = e.path().filename().string();
        const std::string prefix = "Korvessalo_SingleInstance_v1-";
        if (name.rfind(prefix, 0) == 0) pid = std::atoi(name.c_str() + prefix.size());
    }
    ASSERT_GT(pid, 0);
    struct EndByPid {
        int pid;
        ~EndByPid() {
            if (testing_support::ProcessGone(pid)) return;
            kill(pid, SIGTERM);
            if (!WaitUntil([&] { return testing_support::ProcessGone(pid); }, 10s)) kill(pid, SIGKILL);
        }
    } ender{pid};
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), root + "/usr/lib/korvessalo/screen");
    std::string window;
    ASSERT_TRUE(WaitUntil(
        [&] {
            window =
                Output("DISPLAY=" + x.display() + " xdotool search --onlyvisible --name 'Vantrel桌面' 2>/dev/null");
            return !window.empty();
        },
        20s));
    // The interface from the package's shared folder draws the gallery with
    // the themes' pictures: thousands of colours where the bare window has a
    // handful.
    const std::string shot = testing_support::ShotPath("package_started.png");
    EXPECT_TRUE(WaitUntil(
        [&] {
            return x.Screenshot(shot) &&
                   std::atoi(Output("convert " + ShellQuote(shot) + " -format %k info:").c_str()) > 1000;
        },
        30s))
        << box.ReadLog();

    // The bundled themes were copied into the user's data folder, which the
    // gallery lists; the command line on PATH reaches the running program.
    const std::string mine = box.dir() / "data/Korvessalo";
    EXPECT_TRUE(fs::exists(mine + "/wallpapers/aurora-palette/LivelyInfo.json"));
    EXPECT_NE(testing_support::ReadFile(mine + "/bundled-themes").find("system-monitor\n"), std::string::npos);
    out = Output(WithEnv(box, ShellQuote(launcher) + " --list"), &rc);
    EXPECT_EQ(rc, 0);
    for (const char* theme : {"aurora-palette\t", "firefly-pond\t", "harbor-dusk\t", "now-playing\t", "spectrum-bars\t",
                              "system-monitor\t"})
        EXPECT_NE(out.find(theme), std::string::npos) << theme << " in " << out;
    out = Output(WithEnv(box, ShellQuote(launcher) + " --apply system-monitor --monitor 1 2>&1"), &rc);
    EXPECT_EQ(rc, 0) << out << box.ReadLog();
    EXPECT_NE(testing_support::ReadFile(mine + "/config.ini").find("LastTheme=\"system-monitor\""), std::string::npos)
        << "settings live in the user's folder, not beside the program";
    EXPECT_FALSE(fs::exists(root + "/usr/lib/korvessalo/config.ini"));

    // The per-user uninstaller says the package is not its to remove and
    // removes nothing.
    out = Output(WithEnv(box, ShellQuote(root + "/usr/lib/korvessalo/VantrelDesktopUninstall") + " /silent 2>&1"), &rc);
    EXPECT_EQ(rc, 4) << out;
    EXPECT_NE(out.find("apt-get remove vantrel-desktop"), std::string::npos) << out;
    EXPECT_FALSE(testing_support::ProcessGone(pid));
    EXPECT_TRUE(fs::exists(mine + "/wallpapers/aurora-palette"));

    out = Output(WithEnv(box, ShellQuote(launcher) + " --quit 2>&1"), &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_TRUE(WaitUntil([&] { return testing_support::ProcessGone(pid); }, 30s)) << box.ReadLog();
}
