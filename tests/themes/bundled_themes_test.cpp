// The themes shipped in wallpapers/, seen from the built program's folder the
// way the control process sees them.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <map>
#include <set>

#include "support/harness.h"
#include "themes/theme_properties.h"
#include "themes/theme_scanner.h"

namespace {

namespace fs = std::filesystem;

// Resolves the wallpapers folder from the directory of the built screen binary and rescans it on
// each call, so no test sees a list another one changed. No test relies on the order of the list.
std::vector<ThemeInfo> Bundled() {
    return ScanThemes(GetWallpapersDir(fs::path(testing_support::ScreenBinary()).parent_path()));
}

// Tells translated text from plain ASCII by its UTF-8 bytes; one byte of 0x80 or more is enough.
// The loop variable is unsigned because a signed char would hold such a byte as a negative number
// and the comparison would never be true.
bool HasNonAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return true;
    return false;
}

TEST(BundledThemes, AreListedWithChineseTextsAndThumbnails) {
    // The keys double as the full list of expected folders, so adding or removing a bundled theme
    // means editing this map.
    std::map<std::string, std::string> arguments = {
        {"aurora-palette", ""}, {"spectrum-bars", "--audio"}, {"now-playing", "--system-nowplaying"},
        {"system-monitor", ""}, {"firefly-pond", ""},         {"harbor-dusk", ""},
    };
    std::set<std::string> seen;
    for (const ThemeInfo& t : Bundled()) {
        SCOPED_TRACE(t.folderName);
        seen.insert(t.folderName);
        // This has to come before the lookup with [] below, which would insert an unknown folder
        // as a new key and spoil the size comparison at the end.
        ASSERT_TRUE(arguments.count(t.folderName)) << "unexpected theme folder";
        EXPECT_TRUE(HasNonAscii(t.title)) << t.title;
        EXPECT_TRUE(HasNonAscii(t.desc)) << t.desc;
        EXPECT_EQ(t.author, "Korvessalo");
        EXPECT_EQ(t.arguments, arguments[t.folderName]);
        EXPECT_TRUE(fs::is_regular_file(t.entryPath));
        EXPECT_EQ(fs::path(t.thumbnailPath).filename(), "thumbnail.jpg");
        EXPECT_TRUE(fs::is_regular_file(t.thumbnailPath));
        EXPECT_LT(fs::file_size(t.thumbnailPath), 100u * 1024);
    }
    // Each name in seen has been checked to be a key of the map, so equal sizes mean that no
    // expected theme is absent. An empty scan also fails here, with 0 against 6.
    EXPECT_EQ(seen.size(), arguments.size());
}

TEST(BundledThemes, PropertiesLoadAndTheirLabelsTranslate) {
    for (const ThemeInfo& t : Bundled()) {
        SCOPED_TRACE(t.folderName);
        std::string path = t.folderPath + "/LivelyProperties.json";
        std::vector<ThemeProperty> list;
        ASSERT_TRUE(LoadThemeProperties(path, list));
        EXPECT_FALSE(list.empty());
        for (const ThemeProperty& p : list) {
            // A label that comes back from the translation in plain ASCII fails, so a new property
            // in a bundled theme needs its translation too.
            EXPECT_TRUE(HasNonAscii(TranslateLabel(p.text))) << p.name << ": " << p.text;
            for (const auto& item : p.items) EXPECT_TRUE(HasNonAscii(TranslateLabel(item))) << item;
        }
        // Saving the values as loaded changes nothing.
        std::string before = testing_support::ReadFile(path);
        // The round trip runs on a copy, so the shipped file is not written to even when the
        // comparison fails.
        testing_support::TempDir dir;
        testing_support::WriteFile(dir / "p.json", before);
        ASSERT_TRUE(SaveThemeProperties(dir / "p.json", list));
        EXPECT_EQ(testing_support::ReadFile(dir / "p.json"), before);
    }
}

TEST(BundledThemes, AuroraPaletteOffersEveryPropertyType) {
    std::string folder;
    for (const ThemeInfo& t : Bundled())
        if (t.folderName == "aurora-palette") folder = t.folderPath;
    ASSERT_FALSE(folder.empty());
    std::vector<ThemeProperty> list;
    ASSERT_TRUE(LoadThemeProperties(folder + "/LivelyProperties.json", list));
    std::set<PropertyType> types;
    for (const ThemeProperty& p : list) {
        types.insert(p.type);
        if (p.type == PropertyType::FolderDropdown) {
            EXPECT_EQ(p.folder, "images");
            // The stored value is a bare file name, resolved against the images folder inside the
            // theme.
            EXPECT_TRUE(fs::is_regular_file(folder + "/images/" + p.stringValue)) << p.stringValue;
            int pictures = 0;
            for (const auto& e : fs::directory_iterator(folder + "/images")) pictures += e.path().extension() == ".jpg";
            EXPECT_GE(pictures, 2);
        }
    }
    // Comparing whole sets fails both when one of the six types is absent and when a further type
    // turns up.
    EXPECT_EQ(types,
              (std::set<PropertyType>{PropertyType::Label, PropertyType::Slider, PropertyType::Checkbox,
                                      PropertyType::Dropdown, PropertyType::Color, PropertyType::FolderDropdown}));
}

TEST(BundledThemes, PagesDefineTheHooksTheyNeed) {
    // These are plain substrings of the page source. The page is not run, so a renamed hook is
    // noticed but a broken one is not.
    std::map<std::string, std::vector<std::string>> hooks = {
        {"aurora-palette", {"window.livelyPropertyListener"}},
        {"spectrum-bars", {"window.livelyAudioListener", "window.livelyPropertyListener"}},
        {"now-playing", {"window.livelyCurrentTrack", "JSON.parse"}},
        {"system-monitor", {"window.livelySystemInformation", "JSON.parse"}},
        {"firefly-pond", {"window.livelyMouseMove", "'mousemove'", "'click'"}},
        {"harbor-dusk", {"<video", "scene.mp4", "visibilitychange"}},
    };
    for (const ThemeInfo& t : Bundled()) {
        std::string page = testing_support::ReadFile(t.entryPath);
        // A folder without an entry gets an empty list from [] and passes with nothing checked.
        for (const auto& needle : hooks[t.folderName])
            EXPECT_NE(page.find(needle), std::string::npos) << t.folderName << " lacks " << needle;
    }
}

TEST(BundledThemes, VideoSceneIsSmall) {
    for (const ThemeInfo& t : Bundled()) {
        // With no such theme in the list the test passes without a check; the listing test above
        // is what notices its absence.
        if (t.folderName != "harbor-dusk") continue;
        EXPECT_EQ(t.previewPath, t.folderPath + "/scene.mp4");
        ASSERT_TRUE(fs::is_regular_file(t.previewPath));
        EXPECT_LT(fs::file_size(t.previewPath), 400u * 1024);
    }
}

}  // namespace
