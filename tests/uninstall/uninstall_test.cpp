// The per-user installation and its removal, with real processes in a
// throw-away HOME: scripts/install.sh, the installed control process and a
// player, GNU screen, and the uninstaller's staged and silent runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/desktop/user_dirs.h"
#include "support/harness.h"
#include "support/player_harness.h"
#include "uninstall/uninstaller.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Process;
using testing_support::ReadFile;
using testing_support::Sandbox;
using testing_support::WaitUntil;
using testing_support::WriteFile;

TEST(UninstallSilent, RequestForms) {
    struct Case {
        const char* line;
        const char* program;
        bool silent;
    };
    const Case cases[] = {
        {"", "/opt/x/VantrelDesktopUninstall", false},
        {"/S", "/opt/x/VantrelDesktopUninstall", true},
        {"/staged /s", "/opt/x/VantrelDesktopUninstall", true},
        {"/staged\t/S", "/opt/x/VantrelDesktopUninstall", true},
        {"/silent", "/opt/x/VantrelDesktopUninstall", true},
        {"/SILENTLY", "/opt/x/VantrelDesktopUninstall", true},
        {"--silent", "/opt/x/VantrelDesktopUninstall", true},
        {"x-Silent", "/opt/x/VantrelDesktopUninstall", true},
        {"/sx /staged", "/opt/x/VantrelDesktopUninstall", false},
        {"s", "/opt/x/VantrelDesktopUninstall", false},
        {"", "/opt/x/VantrelDesktopUninstall-SILENT", true},
        {"", "C:\\x\\uninstall_silent.exe", true},
        {"", "/opt/silent/VantrelDesktopUninstall", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSilentRequest(c.line, c.program), c.silent) << "'" << c.line << "' " << c.program;
}

TEST(UninstallPlacesTest, DesktopFolderFromUserDirs) {
    const std::string home = "/home/u";
    struct Case {
        const char* text;
        const char* dir;
    };
    const Case cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", "/home/u/Desktop"},
        {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/x\"\n  XDG_DESKTOP_DIR=\"$HOME/桌面\"\r\n", "/home/u/桌面"},
        {"XDG_DESKTOP_DIR=\"/srv/desk\"\n", "/srv/desk"},
        {"XDG_DESKTOP_DIR=\"$HOME\"\n", "/home/u"},
        {"XDG_DESKTOP_DIR=\"relative\"\n", ""},
        {"XDG_DESKTOP_DIR=$HOME/Desktop\n", ""},
        {"XDG_DESKTOP_DIRX=\"/a\"\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::UserDirFromText(c.text, "XDG_DESKTOP_DIR", home), c.dir) << c.text;
}

// The uninstaller looks for the desktop entry where scripts/install.sh put
// it: the configured desktop folder, or ~/Desktop when there is none or it
// is the home folder itself.
TEST(UninstallPlacesTest, DesktopFolderIsWhereTheInstallerPutsTheEntry) {
    testing_support::TempDir home, config;
    const struct {
        const char* line;
        std::string dir;
    } cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/桌面\"\n", home.path() + "/桌面"},
        {"XDG_DESKTOP_DIR=\"$HOME\"\n", home.path() + "/Desktop"},
        {"", home.path() + "/Desktop"},
    };
    testing_support::ScopedEnv env({{"HOME", home.path()}, {"XDG_CONFIG_HOME", config.path()}});
    for (const auto& c : cases) {
        testing_support::WriteFile(config / "user-dirs.dirs", c.line);
        EXPECT_EQ(platform::DesktopDir(), c.dir) << c.line;
    }
}

// The throw-away HOME with its XDG folders, and where the installation goes.
struct Home {
    Sandbox box;
    std::string data = box.dir() / "data";
    std::string config = box.dir() / "config";
    std::string install = data + "/Korvessalo";
    std::string desktop = box.home() + "/Desktop";
    std::string apps = data + "/applications";
    std::string record = config + "/Korvessalo-install.ini";

    UninstallPlaces Places() const { return {record, install, desktop, apps, config + "/autostart", box.home()}; }
    std::map<std::string, std::string> Env() const { return box.Env(); }
    // Runs a shell command in this HOME's environment; its exit code.
    int Sh(const std::string& command, std::string* out = nullptr) const {
        std::string prefix;
        for (const auto& [k, v] : Env()) prefix += k + "='" + v + "' ";
        return testing_support::Run("env " + prefix + command, out);
    }
    int Install() const {
        std::string out;
        int rc = Sh("bash " + testing_support::SourceDir() + "/scripts/install.sh --no-build --build-dir " +
                        SCREEN_BINARY_DIR + " 2>&1",
                    &out);
        if (rc != 0) ADD_FAILURE() << out;
        return rc;
    }
    // Runs the uninstaller's staged run in this HOME; its exit code.
    int Staged(const std::string& args) const {
        Process p({install + "/VantrelDesktopUninstall", "/staged", args}, Env(), box.temp() + "/uninstall.out");
        auto code = p.Wait(60s);
        return code ? *code : -1;
    }
};

TEST(Install, LaysOutTheProgramEntriesAndRecordAndKeepsUserFilesOnReinstall) {
    Home h;
    fs::create_directories(h.box.home());
    ASSERT_EQ(h.Install(), 0);
    for (const char* f :
         {"screen", "VantrelDesktopUninstall", "ui/main.html", "icons/hicolor/scalable/apps/vantrel-desktop.svg",
          "icons/hicolor/48x48/apps/vantrel-desktop.png", "web-extensions/screen-web-extension.so"})
        EXPECT_TRUE(fs::exists(h.install + "/" + f)) << f;
    EXPECT_FALSE(fs::exists(h.install + "/wallpapers/tools"));
    EXPECT_FALSE(fs::is_empty(h.install + "/wallpapers"));

    const std::string entry = ReadFile(h.apps + "/Vantrel桌面.desktop");
    EXPECT_NE(entry.find("Name=Vantrel桌面\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Exec=\"" + h.install + "/screen\"\n"), std::string::npos) << entry;
    EXPECT_NE(ReadFile(h.apps + "/Vantrel桌面-卸载.desktop").find("/VantrelDesktopUninstall\""), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat((h.desktop + "/Vantrel桌面.desktop").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(GetInstallLocation(h.Places()), h.install);

    // The user's own settings and themes survive a second install; the
    // program is replaced.
    WriteFile(h.install + "/config.ini", "[Wallpaper]\nDefaultVolume=37\n");
    fs::create_directories(h.install + "/wallpapers/my-own");
    WriteFile(h.install + "/wallpapers/my-own/LivelyInfo.json", "{\"Title\":\"mine\"}");
    const std::string bundled = fs::begin(fs::directory_iterator(h.install + "/wallpapers"))->path().string();
    WriteFile(h.install + "/ui/stale.txt", "old");
    ASSERT_EQ(h.Install(), 0);
    EXPECT_EQ(ReadFile(h.install + "/config.ini"), "[Wallpaper]\nDefaultVolume=37\n");
    EXPECT_EQ(ReadFile(h.install + "/wallpapers/my-own/LivelyInfo.json"), "{\"Title\":\"mine\"}");
    EXPECT_TRUE(fs::exists(bundled));
    EXPECT_FALSE(fs::exists(h.install + "/ui/stale.txt"));
}

TEST(Uninstall, SilentRunStopsOnlyThisInstallationAndRemovesEverything) {
    testing_support::XServer x;
    Home h;
    fs::create_directories(h.box.home());
    ASSERT_EQ(h.Install(), 0);

    // The installed control process, with the interface from its own folder;
    // its first start writes the autostart entry for the installed program.
    Process control({h.install + "/screen"}, h.Env(), h.box.temp() + "/screen.out");
    ASSERT_TRUE(h.box.WaitForLog("  UI CtrlCallback hr=0x00000000", 60s)) << h.box.ReadLog();
    const std::string autostart = h.config + "/autostart/Korvessalo.desktop";
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(autostart); }, 10s));
    EXPECT_NE(ReadFile(autostart).find(h.install + "/screen"), std::string::npos) << ReadFile(autostart);
    // The gallery of the installed interface has drawn its top bar.
    const std::string window = testing_support::VisibleMainWindow(x.display(), 30s);
    ASSERT_FALSE(window.empty());
    EXPECT_TRUE(testing_support::WindowDrawnAt(window, 32, 28, h.box.temp() + "/window.png", 30s));
    x.Screenshot(testing_support::ShotPath("installed_gallery.png"));

    // A player of the installation on a pipe of the test's own.
    testing_support::PlayerHarness pipe(h.box);
    Process player({h.install + "/screen", "--player", pipe.pipeName()}, h.Env(), h.box.temp() + "/player.out");
    ASSERT_TRUE(pipe.WaitConnected(15s));

    // Programs that share the name and must survive: a GNU screen session
    // and another program called screen in another folder.
    const std::string screenDir = h.box.dir() / "screens";
    fs::create_directories(screenDir);
    chmod(screenDir.c_str(), 0700);
    ASSERT_EQ(h.Sh("SCREENDIR='" + screenDir + "' screen -dmS keepme sleep 600"), 0);
    std::string screens;
    ASSERT_TRUE(WaitUntil(
        [&] {
            h.Sh("SCREENDIR='" + screenDir + "' screen -ls 2>&1", &screens);
            return screens.find("keepme") != std::string::npos;
        },
        10s))
        << screens;
    const std::string otherScreen = h.box.dir() / "other/screen";
    fs::create_directories(h.box.dir() / "other");
    fs::copy_file("/bin/sleep", otherScreen);
    Process other({otherScreen, "600"}, h.Env());

    // The first run stages a private copy, starts it and ends at once.
    Process first({h.install + "/VantrelDesktopUninstall", "/S"}, h.Env(), h.box.temp() + "/uninstall.out");
    EXPECT_EQ(first.Wait(30s), std::optional<int>(kUninstallDone));
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(h.install); }, 30s));
    EXPECT_TRUE(WaitUntil([&] { return !control.running() && !player.running(); }, 10s));

    for (const std::string& gone : {h.install, h.apps + "/Vantrel桌面.desktop", h.apps + "/Vantrel桌面-卸载.desktop",
                                    h.desktop + "/Vantrel桌面.desktop", autostart, h.record})
        EXPECT_FALSE(fs::exists(gone)) << gone;
    EXPECT_TRUE(other.running());
    h.Sh("SCREENDIR='" + screenDir + "' screen -ls 2>&1", &screens);
    EXPECT_NE(screens.find("keepme"), std::string::npos) << screens;
    h.Sh("SCREENDIR='" + screenDir + "' screen -S keepme -X quit");
    // The staged copy ran from a private folder of the temporary one and
    // removed itself and that folder when it was done.
    const auto stagedLeft = [&] {
        for (const auto& e : fs::directory_iterator(h.box.temp()))
            if (e.path().filename().string().rfind("VantrelDesktopUninstall.", 0) == 0) return true;
        return false;
    };
    EXPECT_TRUE(WaitUntil([&] { return !stagedLeft(); }, 10s)) << "the staged copy is left in " << h.box.temp();
}

TEST(Uninstall, WithoutARecordTheDataFolderIsRemovedOnce) {
    Home h;
    fs::create_directories(h.box.home());
    ASSERT_EQ(h.Install(), 0);
    fs::create_directories(h.install + "/WebView2/Default");
    fs::remove(h.record);
    // The staged run from a copy outside the folder it deletes.
    const std::string copy = h.box.dir() / "VantrelDesktopUninstall";
    fs::copy_file(h.install + "/VantrelDesktopUninstall", copy);
    Process p({copy, "/staged", "/silent"}, h.Env());
    EXPECT_EQ(p.Wait(60s), std::optional<int>(kUninstallDone));
    EXPECT_FALSE(fs::exists(h.install));
    EXPECT_FALSE(fs::exists(h.apps + "/Vantrel桌面.desktop"));
    // Only a copy in its own staging folder removes itself.
    EXPECT_TRUE(fs::exists(copy));
}

TEST(Uninstall, ARecordNamingAFolderThatIsNotOursRemovesNothing) {
    Home h;
    fs::create_directories(h.box.home());
    ASSERT_EQ(h.Install(), 0);
    const std::string copy = h.box.dir() / "VantrelDesktopUninstall";
    fs::copy_file(h.install + "/VantrelDesktopUninstall", copy);
    WriteFile(h.box.home() + "/keep.txt", "precious");
    const std::string stranger = h.box.dir() / "stranger";
    fs::create_directories(stranger);
    WriteFile(stranger + "/notes.txt", "not ours");
    for (const std::string& named : {h.box.home(), h.box.home() + "/", std::string("/"), stranger, h.data}) {
        WriteFile(h.record, "[Korvessalo]\nInstallLocation=" + named + "\n");
        Process p({copy, "/staged", "/s"}, h.Env(), h.box.temp() + "/refused.out");
        EXPECT_EQ(p.Wait(30s), std::optional<int>(kUninstallLeftovers)) << named;
        for (const std::string& kept : {h.box.home() + "/keep.txt", stranger + "/notes.txt", h.install + "/screen",
                                        h.apps + "/Vantrel桌面.desktop", h.record})
            EXPECT_TRUE(fs::exists(kept)) << named << ": " << kept;
    }
}

TEST(Uninstall, DeleteTreeRemovesLinksNotWhatTheyPointAt) {
    Sandbox box;
    const std::string tree = box.dir() / "tree", outside = box.dir() / "outside";
    fs::create_directories(tree + "/a/b");
    fs::create_directories(outside + "/sub");
    WriteFile(outside + "/file", "x");
    WriteFile(tree + "/a/b/f", "y");
    fs::create_directory_symlink(outside, tree + "/a/dirlink");
    fs::create_symlink(outside + "/file", tree + "/filelink");
    mkfifo((tree + "/fifo").c_str(), 0600);
    EXPECT_TRUE(DeleteTree(tree));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_TRUE(fs::exists(outside + "/file"));
    EXPECT_TRUE(fs::exists(outside + "/sub"));
    // A tree that is itself a link: the link goes, its target stays.
    fs::create_directory_symlink(outside, box.dir() / "link");
    EXPECT_TRUE(DeleteTree(box.dir() / "link"));
    EXPECT_TRUE(fs::exists(outside + "/sub"));
    EXPECT_TRUE(DeleteTree(box.dir() / "never-there"));
    EXPECT_TRUE(DeleteTree(""));
}

TEST(Uninstall, NoInTheConfirmationKeepsEverything) {
    testing_support::XServer x;
    ASSERT_TRUE(x.StartWindowManager());
    Home h;
    fs::create_directories(h.box.home());
    ASSERT_EQ(h.Install(), 0);
    Process p({h.install + "/VantrelDesktopUninstall", "/staged"}, h.Env(), h.box.temp() + "/ask.out");
    std::string id;
    ASSERT_TRUE(WaitUntil(
        [&] {
            id.clear();
            testing_support::Run(
                "DISPLAY=" + x.display() + " xdotool search --name 'Vantrel桌面 卸载' 2>/dev/null | head -n 1", &id);
            return !id.empty();
        },
        20s));
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    // Mapped in its frame, for the picture and the key.
    EXPECT_TRUE(WaitUntil([&] { return testing_support::WindowViewable(x.display(), id); }, 10s));
    x.Screenshot(testing_support::ShotPath("uninstall_confirmation.png"));
    // No is the default button: Return answers it.
    testing_support::Run("DISPLAY=" + x.display() + " xdotool windowactivate --sync " + id + " key Return");
    EXPECT_EQ(p.Wait(20s), std::optional<int>(kUninstallDeclined));
    for (const std::string& kept :
         {h.install + "/screen", h.apps + "/Vantrel桌面.desktop", h.desktop + "/Vantrel桌面.desktop", h.record})
        EXPECT_TRUE(fs::exists(kept)) << kept;
}

}  // namespace

// An install record that names a package's folder (the marker beside the
// program): the staged run removes nothing, says to use the package manager
// and ends with its own code; the user's data folder stays.
TEST(Uninstall, LeavesAPackageInstallationToThePackageManager) {
    Home h;
    testing_support::TempDir usr;
    const std::string program = usr / "lib/korvessalo";
    fs::create_directories(program);
    testing_support::WriteFile(program + "/package-install", "vantrel-desktop\n");
    fs::copy_file(testing_support::UninstallBinary(), program + "/VantrelDesktopUninstall");
    fs::create_directories(h.config);
    testing_support::WriteFile(h.record, "[Korvessalo]\nInstallLocation=" + program + "\n");
    fs::create_directories(h.install + "/wallpapers/mine");
    EXPECT_TRUE(IsPackageManaged({}, h.Places()));
    EXPECT_FALSE(IsPackageManaged(h.install, UninstallPlaces{h.config + "/none.ini", h.install, h.desktop, h.apps,
                                                             h.config + "/autostart", h.box.home()}));
    EXPECT_EQ(RunUninstall(true, h.Places()), kUninstallPackaged);
    EXPECT_TRUE(fs::exists(h.install + "/wallpapers/mine"));
    EXPECT_TRUE(fs::exists(h.record));
    EXPECT_TRUE(fs::exists(program + "/VantrelDesktopUninstall"));

    // Run from the package's folder it refuses before it stages anything.
    std::string out;
    EXPECT_EQ(h.Sh(program + "/VantrelDesktopUninstall /silent 2>&1", &out), kUninstallPackaged) << out;
    EXPECT_NE(out.find("apt-get remove vantrel-desktop"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(h.install + "/wallpapers/mine"));
}
