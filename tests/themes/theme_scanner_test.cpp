// Wallpapers folder lookup, whole-file reading, metadata reading and the
// theme scan, over fixture trees made by the tests.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <filesystem>

#include "support/harness.h"
#include "themes/text_file.h"
#include "themes/theme_scanner.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

// Each row is written to disk as raw bytes and read back, covering the byte-order mark, NUL bytes
// and malformed UTF-8.
TEST(ReadUtf8TextFile, Table) {
    TempDir dir;
    struct Case {
        const char* name;
        // A std::string rather than a C string, so that a row built with an explicit length can
        // hold a NUL byte.
        std::string bytes;
        bool ok;
        std::string text;
    };
    // A file that leaves no text, because it is empty, holds just the mark or starts with NUL,
    // counts as a failure. Bad bytes are replaced one by one: the two bytes of a cut-off mark give
    // two U+FFFD characters. The literal with \xFF is split because the b after it would be read
    // as another hex digit.
    const Case cases[] = {
        {"plain", "{\"a\":1}", true, "{\"a\":1}"},
        {"byte-order mark skipped", "\xEF\xBB\xBF{}", true, "{}"},
        {"empty file", "", false, ""},
        {"only a byte-order mark", "\xEF\xBB\xBF", false, ""},
        {"two bytes of a mark are text", "\xEF\xBB", true, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"text ends at the first NUL", std::string("ab\0cd", 5), true, "ab"},
        {"NUL first", std::string("\0cd", 3), false, ""},
        {"malformed bytes become U+FFFD",
         "a\xFF"
         "b",
         true,
         "a\xEF\xBF\xBD"
         "b"},
        {"UTF-16 with its mark is no usable text", "\xFF\xFE{\0", true, "\xEF\xBF\xBD\xEF\xBF\xBD{"},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string path = dir / ("f" + std::to_string(n++));
        WriteFile(path, c.bytes);
        // The marker text shows that a failed read leaves the caller's string alone instead of
        // clearing it.
        std::string out = "untouched";
        EXPECT_EQ(ReadUtf8TextFile(path, out), c.ok) << c.name;
        EXPECT_EQ(out, c.ok ? c.text : "untouched") << c.name;
    }
}

TEST(ReadUtf8TextFile, MissingFolderAndFifoFailWithoutBlocking) {
    TempDir dir;
    std::string out;
    EXPECT_FALSE(ReadUtf8TextFile(dir / "missing", out));
    // A folder can be opened for reading on Linux although it has no bytes to give, so a
    // successful open alone does not make a path usable.
    EXPECT_FALSE(ReadUtf8TextFile(dir.path(), out));
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(ReadUtf8TextFile(dir / "fifo", out));  // a planted FIFO must not hang the scan
}

// Gathers everything ParseThemeInfo delivers, so that a test can compare it in one step. The order
// of the strings matters, as AllKeys fills them by position.
struct InfoFields {
    std::string title, desc, author, contact, fileName, thumbnail, preview, arguments;
    bool operator==(const InfoFields&) const = default;
};

// Runs the parser on text alone, without a theme folder. The three file names arrive through
// separate output strings, as written in the metadata; the other fields are copied from the
// ThemeInfo.
InfoFields Parse(std::string_view text) {
    ThemeInfo info;
    InfoFields f;
    ParseThemeInfo(text, info, f.fileName, f.thumbnail, f.preview);
    f.title = info.title;
    f.desc = info.desc;
    f.author = info.author;
    f.contact = info.contact;
    f.arguments = info.arguments;
    return f;
}

// Every field gets a different value, so two mixed-up keys would show. "AppVersion" and "Type" are
// present but have no field to land in.
TEST(ParseThemeInfo, AllKeys) {
    InfoFields f = Parse(R"({"AppVersion":"1.0","Title":"极光","Desc":"d","Author":"a","Contact":"c",
        "Type":1,"FileName":"index.html","Thumbnail":"t.png","Preview":"p.gif","Arguments":"--audio"})");
    EXPECT_EQ(f, (InfoFields{"极光", "d", "a", "c", "index.html", "t.png", "p.gif", "--audio"}));
}

// Pins down a lookup that searches the text for a quoted key instead of parsing the JSON
// structure, which is why nesting and string values can affect the result.
TEST(ParseThemeInfo, Table) {
    struct Case {
        const char* name;
        std::string text;
        std::string title;
        std::string desc;
    };
    const Case cases[] = {
        {"escaped quote and line feed", R"({"Desc":"say \"hi\"\nbye"})", "", "say \"hi\"\nbye"},
        {"\\u keeps the letter u and four digits", R"({"Desc":"\u00e9"})", "", "u00e9"},
        {"slash, backslash, carriage return, tab, other", R"({"Desc":"\/\\\r\t\b"})", "", "/\\\r\tb"},
        {"number value leaves the field empty", R"({"Title": 5})", "", ""},
        {"null, true, arrays leave it empty", R"({"Title": null, "Desc": ["x"]})", "", ""},
        {"nested Title before the top-level one wins", R"({"Meta":{"Title":"inner"},"Title":"outer"})", "inner", ""},
        {"Title as a string value of another key wins", R"({"Desc":"Title","Title":"real"})", "", "Title"},
        {"no colon after the first Title: later ones are not tried", R"({"x":["Title"],"Title":"real"})", "", ""},
        {"white space around the colon", "{\"Title\" \r\n\t:\r\n \"t\"}", "t", ""},
        {"Titles does not match Title", R"({"Titles":"no"})", "", ""},
        {"case-sensitive", R"({"title":"no"})", "", ""},
        {"unterminated value is dropped", R"({"Desc":"ok","Title":"open)", "", "ok"},
        {"backslash as the last character", "{\"Title\":\"a\\", "", ""},
        {"empty value", R"({"Title":""})", "", ""},
    };
    for (const auto& c : cases) {
        InfoFields f = Parse(c.text);
        EXPECT_EQ(f.title, c.title) << c.name;
        EXPECT_EQ(f.desc, c.desc) << c.name;
    }
}

// A theme folder in the fixture library.
void Theme(const TempDir& lib, const std::string& folder, const std::string& info,
           const std::vector<std::string>& files = {"index.html"}) {
    // An empty info normally means that no metadata file is made. A folder with "empty" in its
    // name is the exception and gets a file of zero bytes, so the two situations can be told
    // apart.
    if (!info.empty() || folder.find("empty") != std::string::npos)
        WriteFile(lib / (folder + "/LivelyInfo.json"), info);
    // A name may contain a subfolder: "sub/a" makes "sub" a folder, which the entryisdir fixture
    // needs.
    for (const auto& f : files) WriteFile(lib / (folder + "/" + f), "x");
    // Matters for a theme without info or files, which would otherwise have no folder; it does
    // nothing when the folder is already there.
    fs::create_directories(lib / folder);
}

// Looks up by folder name because titles may be replaced by a default. The pointer is into the
// caller's list and is null when the folder was not listed.
const ThemeInfo* Find(const std::vector<ThemeInfo>& list, const std::string& folder) {
    for (const auto& t : list)
        if (t.folderName == folder) return &t;
    return nullptr;
}

// Builds one library with good, incomplete and misleading folders, scans it once, then checks
// which were listed and how their paths and titles were filled in.
TEST(ScanThemes, FixtureLibrary) {
    TempDir lib, temp;
    testing_support::ScopedEnv env("TEMP", temp.path());  // the lines of the folders left out
    const std::string full = R"({"Title":"完整","Desc":"描述","Author":"me","Contact":"x@y",)"
                             R"("FileName":"index.html","Thumbnail":"thumb.png","Preview":"preview.gif",)"
                             R"("Arguments":"--audio --system-nowplaying"})";
    Theme(lib, "full", full, {"index.html", "thumb.png", "preview.gif"});
    Theme(lib, "bom", "\xEF\xBB\xBF" + full, {"index.html", "thumb.png", "preview.gif"});
    Theme(lib, "notitle", R"({"FileName":"index.html"})");
    Theme(lib, "numtitle", R"({"Title":5,"FileName":"index.html"})");
    Theme(lib, "empty", "");
    // These four must be left out: the entry file does not exist, is not named, is a folder, or is
    // given as an absolute path outside the theme.
    Theme(lib, "missingentry", R"({"Title":"x","FileName":"gone.html"})");
    Theme(lib, "noentry", R"({"Title":"x"})");
    Theme(lib, "entryisdir", R"({"FileName":"sub"})", {"sub/a"});
    Theme(lib, "absentry", R"({"FileName":"/etc/hostname"})");
    // Here the named thumbnail does not exist but the preview does, so the preview is expected to
    // stand in for it.
    Theme(lib, "fallback", R"({"FileName":"index.html","Thumbnail":"gone.png","Preview":"p.gif"})",
          {"index.html", "p.gif"});
    Theme(lib, "nothumb", R"({"FileName":"index.html","Preview":"p.gif"})", {"index.html", "p.gif"});
    Theme(lib, "missingpreview", R"({"FileName":"index.html","Thumbnail":"t.png","Preview":"p.gif"})");
    Theme(lib, ".designs", "", {"a.png"});
    Theme(lib, ".dotted", R"({"FileName":"index.html"})");
    // Only direct children of the library count as themes: "nested" has no metadata of its own,
    // and the valid theme below it must not be found. Likewise, the metadata file in the library
    // root does not make the root a theme.
    Theme(lib, "nested/deeper", R"({"FileName":"index.html"})");
    WriteFile(lib / "LivelyInfo.json", R"({"FileName":"index.html"})");
    WriteFile(lib / "loosefile", "x");
    // Declared in the test's own scope so that the link's target still exists during the scan.
    TempDir outside;
    Theme(outside, "linked", R"({"Title":"链接","FileName":"index.html"})");
    ASSERT_EQ(symlink((outside / "linked").c_str(), (lib / "linked").c_str()), 0);

    std::vector<ThemeInfo> list = ScanThemes(lib.path());

    std::vector<std::string> listed;
    for (const auto& t : list) listed.push_back(t.folderName);
    // Folder-name order, case folded (the dot sorts before the letters).
    const std::vector<std::string> expected = {".dotted",        "bom",     "fallback", "full",    "linked",
                                               "missingpreview", "nothumb", "notitle",  "numtitle"};
    // Seven fixture folders are absent: "empty", the four with an unusable entry, ".designs" and
    // "nested". A leading dot alone does not hide a folder, since ".dotted" is listed.
    EXPECT_EQ(listed, expected);

    const ThemeInfo* t = Find(list, "full");
    // Asserted, since the pointer is followed below and is used again for the comparison with the
    // "bom" theme.
    ASSERT_TRUE(t);
    // Filled by position, so it depends on the order of the members of ThemeInfo. Comparing the
    // whole object also catches a value that landed in the wrong member.
    ThemeInfo want{"full",
                   lib / "full",
                   "完整",
                   "描述",
                   "me",
                   "x@y",
                   lib / "full/index.html",
                   lib / "full/thumb.png",
                   lib / "full/preview.gif",
                   "--audio --system-nowplaying"};
    EXPECT_EQ(*t, want);

    // The same metadata behind a byte-order mark must give the same texts; only the paths differ.
    const ThemeInfo* b = Find(list, "bom");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->title, t->title);
    EXPECT_EQ(b->desc, t->desc);
    EXPECT_EQ(b->arguments, t->arguments);
    EXPECT_EQ(b->entryPath, lib / "bom/index.html");

    // A title that is absent, or is a number instead of a string, is replaced by the folder name.
    EXPECT_EQ(Find(list, "notitle")->title, "notitle");
    EXPECT_EQ(Find(list, "numtitle")->title, "numtitle");
    EXPECT_EQ(Find(list, "fallback")->thumbnailPath, lib / "fallback/p.gif");
    EXPECT_EQ(Find(list, "nothumb")->thumbnailPath, lib / "nothumb/p.gif");
    // Joined without a check of their own: missing files keep their paths.
    EXPECT_EQ(Find(list, "missingpreview")->thumbnailPath, lib / "missingpreview/t.png");
    // With neither image on disk there is nothing better to fall back to, so both paths stay as
    // the metadata names them.
    EXPECT_EQ(Find(list, "missingpreview")->previewPath, lib / "missingpreview/p.gif");
    // No image is named at all, so the path stays empty instead of pointing at the folder itself.
    EXPECT_EQ(Find(list, "notitle")->thumbnailPath, "");
    // A linked theme keeps its path inside the library, not the path of the link's target.
    EXPECT_EQ(Find(list, "linked")->folderPath, lib / "linked");
}

// The list comes out in one order whatever order the file system keeps:
// names compared with ASCII letters case folded, names equal but for case by
// their bytes, a name before its longer continuations.
TEST(ScanThemes, SortedByFolderName) {
    // The order is by character, not by number, so "10-dawn" comes before "2-noon". "ALPHA",
    // "Alpha" and "alpha" are equal once folded, and their bytes decide, capitals first. "Beta2"
    // follows "beta" because the longer name comes later, though a plain byte comparison would put
    // its capital B first.
    const std::vector<std::string> sorted = {
        "10-dawn", "2-noon", "ALPHA", "Alpha", "alpha", "alpha-2", "beta", "Beta2", "gamma", "zeta", "~tilde",
        "极光",  // bytes above ASCII sort last
    };
    // Created in reverse, then in a shuffled order, so that creation order
    // cannot be what the scan returns.
    for (const std::vector<size_t>& creation : {std::vector<size_t>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
                                                std::vector<size_t>{5, 0, 9, 3, 11, 7, 1, 10, 4, 8, 2, 6}}) {
        // A new library for each creation order, so the second pass does not meet folders made by
        // the first.
        TempDir lib;
        for (size_t i : creation) Theme(lib, sorted[i], R"({"FileName":"index.html"})");
        std::vector<std::string> listed;
        for (const ThemeInfo& t : ScanThemes(lib.path())) listed.push_back(t.folderName);
        EXPECT_EQ(listed, sorted);
    }
}

// An unusable library path gives an empty list instead of an error. The last case is a real folder
// that holds one loose file and no theme.
TEST(ScanThemes, NoLibrary) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    EXPECT_TRUE(ScanThemes(dir / "missing").empty());
    EXPECT_TRUE(ScanThemes(dir / "file").empty());
    EXPECT_TRUE(ScanThemes(dir.path()).empty());
}

// Without a usable configured path the search starts beside the program and then climbs through
// the parent folders; the first "wallpapers" folder found wins.
TEST(GetWallpapersDir, SearchOrderAndConfigPath) {
    struct Case {
        const char* name;
        std::vector<std::string> dirs;  // made below the fixture root
        std::string config;             // config.ini in app/bin, when not empty
        std::string expected;           // below the root; "=" + text for an exact string
    };
    // A relative Path is resolved from the program folder: app/bin with ../themes gives
    // app/themes. If nothing exists there, the normal search goes on. The profile rules row shows
    // that section and key ignore letter case, and that surrounding spaces and quotes are dropped.
    const Case cases[] = {
        {"wallpapers one level up, canonical", {"app/wallpapers"}, "", "app/wallpapers"},
        {"beside the program first", {"app/bin/wallpapers", "app/wallpapers"}, "", "app/bin/wallpapers"},
        {"three levels up", {"wallpapers", "x/y"}, "", "wallpapers"},
        {"none: program folder + /wallpapers, not made", {}, "", "=app/bin/wallpapers"},
        {"relative Path wins over every candidate",
         {"app/themes", "app/bin/wallpapers"},
         "[Wallpapers]\nPath=../themes\n",
         "app/themes"},
        {"relative Path that does not exist falls through",
         {"app/wallpapers"},
         "[Wallpapers]\nPath=../nothere\n",
         "app/wallpapers"},
        {"Path read with profile rules",
         {"app/themes", "app/wallpapers"},
         "[general]\nAutoStart=1\n[ WALLPAPERS ]\n  path = \"../themes\"  \n",
         "app/themes"},
        {"empty Path is ignored", {"app/wallpapers"}, "[Wallpapers]\nPath=\n", "app/wallpapers"},
        {"absolute Path that does not exist falls through",
         {"app/wallpapers"},
         "[Wallpapers]\nPath=/nonexistent/x\n",
         "app/wallpapers"},
    };
    for (const auto& c : cases) {
        TempDir root;
        // The results are expected in canonical form, so the root is resolved first; otherwise a
        // temporary folder reached through a link would never compare equal.
        std::string rootPath = fs::canonical(root.path());
        fs::create_directories(rootPath + "/app/bin");
        for (const auto& d : c.dirs) fs::create_directories(rootPath + "/" + d);
        if (!c.config.empty()) WriteFile(rootPath + "/app/bin/config.ini", c.config);
        // For a marked row the "=" is dropped before joining: "=app/bin/wallpapers" becomes
        // app/bin/wallpapers below the root, a path that does not have to exist.
        std::string want = c.expected[0] == '=' ? rootPath + "/" + c.expected.substr(1) : rootPath + "/" + c.expected;
        EXPECT_EQ(GetWallpapersDir(rootPath + "/app/bin"), want) << c.name;
    }
}

// An existing absolute Path is handed back exactly as written, with its ".." still in it, unlike
// the canonical paths of the search. The CRLF line ends also check that no carriage return stays
// at the end of the path.
TEST(GetWallpapersDir, AbsolutePathIsReturnedAsWritten) {
    TempDir root;
    std::string r = fs::canonical(root.path());
    fs::create_directories(r + "/bin");
    fs::create_directories(r + "/mine");
    std::string written = r + "/bin/../mine";
    WriteFile(r + "/bin/config.ini", "[Wallpapers]\r\nPath=" + written + "\r\n");
    EXPECT_EQ(GetWallpapersDir(r + "/bin"), written);
}

// Uses the real location of the built program and no fixture, so it depends on the build folder
// lying close enough to the source tree for the upward search to reach its "wallpapers" folder.
TEST(GetWallpapersDir, FromTheBuiltProgramFindsTheBundledThemes) {
    std::string programDir = fs::path(testing_support::ScreenBinary()).parent_path();
    std::string dir = GetWallpapersDir(programDir);
    EXPECT_EQ(dir, fs::canonical(testing_support::SourceDir() + "/wallpapers").string());
}

}  // namespace

// A system installation: the program in usr/lib/korvessalo, its themes in
// usr/share/korvessalo/wallpapers, the user's folder elsewhere.
TEST(GetWallpapersDir, PackageThemesAreCopiedIntoTheUsersFolderOnce) {
    TempDir root;
    const std::string program = root / "usr/lib/korvessalo";
    const std::string shared = root / "usr/share/korvessalo/wallpapers";
    // Kept apart from the program's tree, so the copied themes cannot be confused with the
    // packaged ones.
    const std::string user = root / "home/.local/share/Korvessalo";
    fs::create_directories(program);
    fs::create_directories(user);
    WriteFile(program + "/package-install", "vantrel-desktop\n");
    // The program folder, which holds the package-install file, is recognised as an installation;
    // the root above it, without that file, is not.
    EXPECT_TRUE(themes_io::IsPackageInstallation(program));
    EXPECT_FALSE(themes_io::IsPackageInstallation(root.path()));
    for (const char* theme : {"aurora", "harbor"}) {
        fs::create_directories(shared + "/" + theme + "/img");
        WriteFile(shared + "/" + theme + "/LivelyInfo.json", std::string("{\"Title\":\"") + theme + "\"}");
        // A file in a subfolder, to show that the whole tree of a theme is copied and not just its
        // top level.
        WriteFile(shared + "/" + theme + "/img/a.png", "png");
    }
    // The user already has a theme of one bundled name: it stays theirs.
    fs::create_directories(user + "/wallpapers/harbor");
    // The different title shows later whether the packaged "harbor" was written over the user's
    // own.
    WriteFile(user + "/wallpapers/harbor/LivelyInfo.json", "{\"Title\":\"mine\"}");

    const std::string mine = user + "/wallpapers";
    // The first call does the copying as well as returning the path: "aurora" is new and arrives
    // complete, while "harbor" is left alone.
    EXPECT_EQ(GetPackageWallpapersDir(program, user), mine);
    EXPECT_EQ(testing_support::ReadFile(mine + "/aurora/img/a.png"), "png");
    EXPECT_EQ(testing_support::ReadFile(mine + "/harbor/LivelyInfo.json"), "{\"Title\":\"mine\"}");

    // Removed by the user: not brought back. Added by a later package: copied.
    fs::remove_all(mine + "/aurora");
    fs::create_directories(shared + "/firefly");
    WriteFile(shared + "/firefly/LivelyInfo.json", "{\"Title\":\"firefly\"}");
    // The second call has to tell a theme the user deleted from one the package has just gained.
    // Both are absent from the user's folder, so looking there is not enough: "aurora" must stay
    // away and "firefly" must arrive.
    EXPECT_EQ(GetPackageWallpapersDir(program, user), mine);
    EXPECT_FALSE(fs::exists(mine + "/aurora"));
    EXPECT_TRUE(fs::exists(mine + "/firefly/LivelyInfo.json"));
    // Looks at every name left in the folder, since a dotted entry would remain on disk after the
    // call even though the themes themselves look right.
    for (const auto& e : fs::directory_iterator(mine))
        EXPECT_NE(e.path().filename().string()[0], '.') << "no half-made copy left: " << e.path();

    // The user's config.ini may name another folder; nothing is copied there.
    fs::create_directories(root / "elsewhere");
    // In an installation the settings are read from the user's folder, not from beside the
    // program. The slash binds tighter than the plus, so the full path is built before it is
    // joined to the text.
    WriteFile(user + "/config.ini", "[Wallpapers]\nPath=" + root / "elsewhere" + "\n");
    EXPECT_EQ(GetPackageWallpapersDir(program, user), root / "elsewhere");
    // Being empty proves that choosing a folder of one's own turns the copying off, though the
    // package still has three themes to offer.
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
}
