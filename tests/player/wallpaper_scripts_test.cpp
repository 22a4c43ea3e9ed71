// Texts that the wallpaper window builds: entry path splitting, script
// literals, the starting-values object, host names and entry addresses.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/util/checksum.h"
#include "player/wallpaper_wnd.h"
#include "support/harness.h"
#include "themes/theme_properties.h"

// Checks the functions that turn paths, texts and theme properties into addresses and script
// source, without running any script. The pieces build on each other: the object text from
// BuildThemeDefaultsObject is the argument of BuildThemeDefaultsScript. Results are compared as
// whole strings, so a change in spacing, key order or escaping fails here.
TEST(WallpaperScripts, SplitEntryPath) {
    struct Case {
        const char* path;
        bool ok;
        const char* folder;
        const char* entry;
    } cases[] = {
        {"/home/u/themes/a/index.html", true, "/home/u/themes/a", "/index.html"},
        {"C:\\w\\theme/index 2.html", true, "C:\\w\\theme", "/index 2.html"},
        {"/a/b\\c.html", true, "/a/b", "/c.html"},
        {"index.html", false, "", ""},
    };
    for (const Case& c : cases) {
        std::string f, e;
        EXPECT_EQ(SplitEntryPath(c.path, f, e), c.ok) << c.path;
        // After a failed split the two outputs are not compared, so callers should rely on the
        // return value alone.
        if (c.ok) {
            EXPECT_EQ(f, c.folder);
            EXPECT_EQ(e, c.entry);
        }
    }
}

TEST(WallpaperScripts, StringLiteralsAndEscapes) {
    EXPECT_EQ(ScriptStringLiteral("plain"), "\"plain\"");
    EXPECT_EQ(ScriptStringLiteral("it's \"q\" \\ \n\r\t\x01"), "\"it\\'s \\\"q\\\" \\\\ \\n\\r\\t\\x01\"");
    // U+2028 is escaped because older JavaScript engines end a line there, even inside a string;
    // the other multi-byte character stays as it is. The C++ literal is cut before "b" because b
    // is a hex digit and would be read as part of \xA8.
    EXPECT_EQ(ScriptStringLiteral("a\xE2\x80\xA8"
                                  "b\xE4\xBD\xA0"),
              "\"a\\u2028b\xE4\xBD\xA0\"");
    // Unlike ScriptStringLiteral, this adds no surrounding quotes; the caller has to supply them.
    EXPECT_EQ(EscapeForScriptString("a\\b\"c\r\nd"), "a\\\\b\\\"c\\r\\nd");
}

TEST(WallpaperScripts, StartingValuesObjectInListOrder) {
    auto make = [](const char* name, PropertyType t) {
        ThemeProperty p;
        p.name = name;
        p.type = t;
        return p;
    };
    std::vector<ThemeProperty> props;
    props.push_back(make("speed", PropertyType::Slider));
    props.back().number = 0.5;
    props.push_back(make("show", PropertyType::Checkbox));
    props.back().ticked = true;
    props.push_back(make("mode", PropertyType::Dropdown));
    // A dropdown's starting value is its index, not the text of the chosen item.
    props.back().selectedIndex = 2;
    props.push_back(make("tint", PropertyType::Color));
    props.back().stringValue = "#FF0000";
    props.push_back(make("pic", PropertyType::FolderDropdown));
    // Folder and file name are joined with a slash, giving "img/a.jpg".
    props.back().folder = "img";
    props.back().stringValue = "a.jpg";
    // A label carries no value, so it must leave no key behind, not even an empty one.
    props.push_back(make("info", PropertyType::Label));
    props.push_back(make("o'k", PropertyType::Slider));
    // The product overflows a double to infinity. It is written as Infinity, which is valid in a
    // script but not in JSON, so the result has to be used as script source.
    props.back().number = 1e300 * 1e300;
    EXPECT_EQ(BuildThemeDefaultsObject(props),
              "{\"speed\":0.5,\"show\":true,\"mode\":2,\"tint\":\"#FF0000\",\"pic\":\"img/a.jpg\",\"o\\'k\":Infinity}");
    EXPECT_EQ(BuildThemeDefaultsObject({make("l", PropertyType::Label)}), "{}");
    // The script looks for the listener at once and then up to 60 more times, 100 ms apart, so it
    // gives up after about 6 seconds. Each call has its own try block, so one value that throws
    // does not stop the ones after it.
    EXPECT_EQ(BuildThemeDefaultsScript("{}"),
              "(function(defs){var t=0;function go(){if(typeof window.livelyPropertyListener==='function'){for(var k "
              "in defs){try{window.livelyPropertyListener(k,defs[k]);}catch(e){console.error('livelyProp err "
              "'+k,e);}}}else if(t++<60){setTimeout(go,100);}}go();})({});");
}

TEST(WallpaperScripts, HostNamesAreTheFoldersOwn) {
    testing_support::TempDir dir;
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    std::filesystem::create_directory_symlink(dir / "a", dir / "link");
    const std::string a = WallpaperHostName(dir / "a");
    // The SHA-256 of the canonical path, cut to 16 hex digits, between the
    // prefix and the suffix.
    const std::string canonical = std::filesystem::canonical(dir / "a").string();
    EXPECT_EQ(a, "wp-" + platform::Sha256Hex(canonical).substr(0, 16) + ".local");
    EXPECT_EQ(platform::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The parts are "wp-" with 3 characters, 16 hex digits and ".local" with 6, which makes 25.
    EXPECT_EQ(a.size(), 3u + 16u + 6u);
    EXPECT_NE(a, WallpaperHostName(dir / "b"));
    // Every way of naming one folder is one origin.
    EXPECT_EQ(a, WallpaperHostName(dir / "link"));
    EXPECT_EQ(a, WallpaperHostName(dir / "b/../a"));
}

TEST(WallpaperScripts, EntryAddressIsPercentEncoded) {
    const struct {
        const char* entry;
        const char* address;
    } cases[] = {
        {"/index.html", "kvs://wp-x.local/index.html"}, {"/100%.html", "kvs://wp-x.local/100%25.html"},
        {"/%41.html", "kvs://wp-x.local/%2541.html"},   {"/a b#c?d.html", "kvs://wp-x.local/a%20b%23c%3Fd.html"},
        {"/主页.html", "kvs://wp-x.local/主页.html"},
    };
    for (const auto& c : cases) EXPECT_EQ(EntryAddress("wp-x.local", c.entry), c.address) << c.entry;
}
