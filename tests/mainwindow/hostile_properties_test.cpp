// The properties editor over hostile themes: a properties file that is a
// link out of the theme, a folder dropdown that points outside, and a save
// that fails. The main window runs in memory over real files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "mainwindow/ui_properties.h"
#include "mainwindow/ui_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WriteFile;
using ui_test::UiFixture;

// The link is put at the properties path of theme 2, which the fixture already lists, so the
// refusal happens when the editor reads the file.
TEST(HostileProperties, ALinkedFileIsRefusedAndSavingCopiesNothing) {
    UiFixture f;
    TempDir temp, outside;
    // The refusal is looked for later in a log under this folder, so TEMP has to point here before
    // the customize command is sent.
    ScopedEnv env("TEMP", temp.path());
    f.Send(R"({"action":"ready"})");
    // Discards whatever "ready" sent, so that the empty Take() below speaks for the customize
    // command alone.
    f.Take();
    WriteFile(outside / "secret.txt", "password=hunter2\n");
    const std::string props = f.dlg->m_themes[2].folderPath + "/LivelyProperties.json";
    ASSERT_EQ(symlink((outside / "secret.txt").c_str(), props.c_str()), 0);

    f.Send(R"({"action":"menu","idx":2,"cmd":"customize"})");
    ASSERT_EQ(f.shell->messages.size(), 1u);
    EXPECT_EQ(f.shell->messages[0], "解析 LivelyProperties.json 失败。");
    EXPECT_TRUE(f.Take().empty()) << "no editor opens";
    // Sent with no editor open: the save has nothing to write and must leave both the link and the
    // theme folder alone.
    f.Send(R"({"action":"prop-save"})");

    // is_symlink looks at the link itself, so a save that had put a regular file in its place
    // would fail here.
    EXPECT_TRUE(fs::is_symlink(props));
    // The outside file's bytes are nowhere in the theme folder.
    for (const auto& e : fs::recursive_directory_iterator(f.dlg->m_themes[2].folderPath)) {
        // is_regular_file follows links, so without the second check the planted link would be
        // read through to the outside file and "hunter2" found there.
        if (!e.is_regular_file() || fs::is_symlink(e.path())) continue;
        EXPECT_EQ(ReadFile(e.path()).find("hunter2"), std::string::npos) << e.path();
    }
    EXPECT_NE(ReadFile(temp / "Korvessa.log").find("LoadThemeProperties: refused " + props + ": a symbolic link"),
              std::string::npos);
}

// Four dropdowns share one properties file: one climbs with "..", one names an absolute path, one
// goes through a linked folder and one stays inside. Each must still appear in the editor, but
// only the last may have items.
TEST(HostileProperties, TheFolderDropdownListsNothingOutsideTheTheme) {
    UiFixture f;
    f.Send(R"({"action":"ready"})");
    f.Take();
    const std::string theme = f.dlg->m_themes[2].folderPath;
    TempDir outside;
    WriteFile(outside / "passwd", "root:x:0:0");
    fs::create_directories(theme + "/imgs");
    WriteFile(theme + "/imgs/a.jpg", "a");
    // The name matches the "*.jpg" filter, so only the link's target can be the reason for its
    // absence from the list.
    ASSERT_EQ(symlink((outside / "passwd").c_str(), (theme + "/imgs/leak.jpg").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), (theme + "/away").c_str()), 0);
    // The outside folder's path is known only at run time, so it is spliced between raw string
    // pieces. The eight ".." steps may overshoot, since ".." at the root stays at the root.
    WriteFile(theme + "/LivelyProperties.json",
              R"({"up":{"type":"folderDropdown","folder":"../../../../../../../../etc","value":"passwd"},)"
              R"("abs":{"type":"folderDropdown","folder":")" +
                  outside.path() +
                  R"(","value":""},)"
                  R"("away":{"type":"folderDropdown","folder":"away","value":""},)"
                  R"("own":{"type":"folderDropdown","folder":"imgs","filter":"*.jpg","value":"a.jpg"}})");
    f.Send(R"({"action":"menu","idx":2,"cmd":"customize"})");
    auto notices = f.Take();
    ASSERT_EQ(notices.size(), 1u) << (f.shell->messages.empty() ? "" : f.shell->messages[0]);
    const std::string& n = notices[0];
    // The stored value "passwd" is kept as it was, although the list offered with it is empty.
    EXPECT_NE(n.find(R"({"name":"up","text":"","type":"folderDropdown","folder":"../../../../../../../../etc",)"
                     R"("items":[],"value":"passwd"})"),
              std::string::npos)
        << n;
    EXPECT_NE(n.find(R"("folder":")" + outside.path() + R"(","items":[])"), std::string::npos) << n;
    EXPECT_NE(n.find(R"("folder":"away","items":[])"), std::string::npos) << n;
    // Inside the theme the listing is as ever, less a link that leads out.
    EXPECT_NE(n.find(R"("folder":"imgs","items":["a.jpg"])"), std::string::npos) << n;
    EXPECT_EQ(n.find("shadow"), std::string::npos);
}

TEST(HostileProperties, AFailedSaveSaysSoAndASaveWithoutChangesWritesNothing) {
    UiFixture f;
    f.Send(R"({"action":"ready"})");
    f.Take();
    const std::string props = f.dlg->m_themes[2].folderPath + "/LivelyProperties.json";
    WriteFile(props, R"({"speed":{"type":"slider","value":2}})");

    // Unchanged: the same file (same inode) and the saved notice.
    struct stat before {};
    struct stat after {};
    ASSERT_EQ(stat(props.c_str(), &before), 0);
    f.Send(R"({"action":"menu","idx":2,"cmd":"customize"})");
    f.Take();
    f.Send(R"({"action":"prop-save"})");
    ASSERT_EQ(stat(props.c_str(), &after), 0);
    // Replacing a file by renaming a new one over it gives the path another inode, so equal
    // numbers show that the file was not swapped.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(f.dlg->StatusText(), "自定义参数已保存");
    EXPECT_EQ(f.Take(), std::vector<std::string>{R"({"type":"prop-save-done","ok":true})"});

    // The file went away while the editor was open: the save fails and says so.
    f.Send(R"({"action":"menu","idx":2,"cmd":"customize"})");
    f.Take();
    // Index 0 is "speed", the only property. Going from 2 to 5 gives the save something to write,
    // unlike the first half, where an unchanged save reports success.
    f.Send(R"({"action":"prop-change","idx":0,"value":5})");
    fs::remove(props);
    f.Send(R"({"action":"prop-save"})");
    EXPECT_EQ(f.dlg->StatusText(), "自定义参数保存失败");
    EXPECT_EQ(f.Take(),
              std::vector<std::string>{R"({"type":"prop-save-done","ok":false,"error":"自定义参数保存失败"})"});
    // A failed save must not bring the removed file back, and it leaves the editor with no theme
    // (index -1).
    EXPECT_FALSE(fs::exists(props));
    EXPECT_EQ(f.dlg->Editor().ThemeIndex(), -1);
}

}  // namespace
