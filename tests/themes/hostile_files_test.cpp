// Theme files written by a hostile author: links out of the theme, entries
// that lead elsewhere, files far larger than any metadata. Each is refused
// with its reason, and the scan and the properties reader stay cheap.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <filesystem>

#include "app/log.h"
#include "support/harness.h"
#include "themes/text_file.h"
#include "themes/theme_properties.h"
#include "themes/theme_scanner.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WriteFile;

// A sparse file of `bytes` that costs no disk space.
void Sparse(const std::string& path, long long bytes) {
    // The shell sees the path in single quotes, so it must not contain one itself. A failed ASSERT
    // returns from this helper only; the calling test is marked as failed but goes on.
    ASSERT_EQ(testing_support::Run("truncate -s " + std::to_string(bytes) + " '" + path + "'"), 0);
}

// Finds the log only when the test has pointed TEMP at the same folder before the code under test
// runs. The needle is matched as a plain substring, and lines come back in file order without
// their line feed.
std::vector<std::string> LogLines(const TempDir& temp, const std::string& needle) {
    std::vector<std::string> out;
    std::string log = ReadFile(temp / "Korvessa.log");
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(start, end - start);
        if (line.find(needle) != std::string::npos) out.push_back(line);
        // Steps over the line feed. For a last line without one, end is the log size, so start
        // becomes size + 1 and the loop ends.
        start = end + 1;
    }
    return out;
}

TEST(ReadThemeFile, RefusesLinksOnlyWhenAskedAndEverythingOverTheCap) {
    TempDir dir;
    WriteFile(dir / "plain", "{}");
    WriteFile(dir / "outside", "secret");
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "link").c_str()), 0);
    // Nothing ever writes to this pipe. A plain blocking open for reading would wait forever, so
    // the case also shows that the reader returns at all.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The cap is inclusive: a file of exactly kMaxThemeFileBytes is read, and one more byte makes
    // it too large.
    WriteFile(dir / "cap", std::string(themes_io::kMaxThemeFileBytes, 'x'));
    WriteFile(dir / "over", std::string(themes_io::kMaxThemeFileBytes + 1, 'x'));
    using themes_io::LinkRule;
    using themes_io::ReadResult;
    const struct {
        const char* name;
        LinkRule links;
        ReadResult result;
    } cases[] = {
        {"plain", LinkRule::Refuse, ReadResult::Ok},        {"link", LinkRule::Follow, ReadResult::Ok},
        {"link", LinkRule::Refuse, ReadResult::Link},       {"fifo", LinkRule::Refuse, ReadResult::Failed},
        {"missing", LinkRule::Refuse, ReadResult::Missing}, {"cap", LinkRule::Refuse, ReadResult::Ok},
        {"over", LinkRule::Follow, ReadResult::TooLarge},
    };
    for (const auto& c : cases) {
        // Filled beforehand so that a refused read can be shown to leave the caller's string
        // alone.
        std::string bytes = "untouched";
        EXPECT_EQ(themes_io::ReadThemeFile(dir / c.name, bytes, c.links), c.result) << c.name;
        if (c.result != ReadResult::Ok) {
            EXPECT_EQ(bytes, "untouched") << c.name;
        }
    }
}

TEST(ScanThemes, EachFolderLeftOutGetsOneLineWithItsReason) {
    TempDir lib, temp, outside;
    ScopedEnv env("TEMP", temp.path());
    // Writes an index.html into each theme, whatever page the metadata names. A refusal therefore
    // comes from the FileName and not from a folder without pages.
    auto theme = [&](const std::string& name, const std::string& info) {
        fs::create_directories(lib / name);
        WriteFile(lib / name + "/LivelyInfo.json", info);
        WriteFile(lib / name + "/index.html", "<p>x</p>");
    };
    WriteFile(outside / "evil.html", "<p>evil</p>");
    theme("good", R"({"Title":"好","FileName":"index.html"})");
    // From lib/escape the first ".." leads to lib and the second to its parent, where the other
    // temporary folder lies. The page named there exists, so the refusal has to be for leaving the
    // theme and not for a file that is not found.
    theme("escape", R"({"FileName":"../../)" + fs::path(outside.path()).filename().string() + R"(/evil.html"})");
    theme("linked-entry", R"({"FileName":"out.html"})");
    // The name looks harmless as text; only resolving the link shows that the page lies outside
    // the theme.
    ASSERT_EQ(symlink((outside / "evil.html").c_str(), (lib / "linked-entry/out.html").c_str()), 0);
    // The player serves the folder before the entry's last "/" or "\": a
    // name "out\evil.html" beside a link "out" would hand it the outside.
    theme("backslash", R"({"FileName":"out\\evil.html"})");
    // On Linux a backslash is an ordinary character in a file name, so this makes one file
    // directly in the theme folder. Since the entry does exist, a check for existence alone would
    // let it pass.
    WriteFile(lib / "backslash/out\\evil.html", "<p>decoy</p>");
    ASSERT_EQ(symlink(outside.path().c_str(), (lib / "backslash/out").c_str()), 0);
    // The opposite case: a path with ".." that ends inside the theme has to stay listed, so
    // refusing on the mere sight of ".." would fail here. The sub folder must exist for the system
    // to resolve the path.
    theme("inner", R"({"FileName":"sub/../index.html"})");
    fs::create_directories(lib / "inner/sub");
    theme("noentry", R"({"Title":"x"})");
    theme("missing", R"({"FileName":"gone.html"})");
    theme("empty", "");
    fs::create_directories(lib / "fifo");
    ASSERT_EQ(mkfifo((lib / "fifo/LivelyInfo.json").c_str(), 0600), 0);
    fs::create_directories(lib / "huge");
    WriteFile(lib / "huge/index.html", "x");
    // Six gigabytes that hold nothing: the scan must not read them.
    Sparse(lib / "huge/LivelyInfo.json", 6LL << 30);
    fs::create_directories(lib / ".designs");  // no metadata: no theme, no line

    // A peak never falls, so the difference is what the scan added to it. The limit of 64 * 1024
    // KiB is 64 MiB, far below the six gigabytes that reading the file whole would take.
    const long before = testing_support::PeakRssKiB();
    std::vector<ThemeInfo> list = ScanThemes(lib.path());
    const long after = testing_support::PeakRssKiB();

    std::vector<std::string> listed;
    for (const auto& t : list) listed.push_back(t.folderName);
    // Sorted so that the comparison does not depend on the order in which the scan meets the
    // folders.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"good", "inner"}));
    EXPECT_LT(after - before, 64 * 1024) << "the sparse file was read: " << before << " -> " << after << " KiB";

    // The text for "escape" stops after "../../" because the temporary folder's name that follows
    // differs from run to run.
    const struct {
        const char* folder;
        const char* reason;
    } reasons[] = {
        {"escape", "entry page outside the theme folder (../../"},
        {"linked-entry", "entry page outside the theme folder (out.html)"},
        {"backslash", "entry page outside the theme folder (out\\evil.html)"},
        {"noentry", "no entry page (no \"FileName\")"},
        {"missing", "entry page missing (gone.html)"},
        {"empty", "LivelyInfo.json (empty)"},
        {"fifo", "LivelyInfo.json (unreadable)"},
        {"huge", "LivelyInfo.json (larger than 1 MiB)"},
    };
    for (const auto& r : reasons) {
        // The colon and blank at the end pin the needle to the whole folder name, so a folder
        // whose name merely starts the same way would not match.
        const auto lines = LogLines(temp, "ScanThemes: left out " + lib / r.folder + ": ");
        ASSERT_EQ(lines.size(), 1u) << r.folder << "\n" << ReadFile(temp / "Korvessa.log");
        EXPECT_NE(lines[0].find(r.reason), std::string::npos) << lines[0];
    }
    // The total must equal the table's eight rows, which proves that "good", "inner" and
    // ".designs" left no line behind.
    EXPECT_EQ(LogLines(temp, "ScanThemes: left out").size(), std::size(reasons));
}

TEST(ThemeProperties, ALinkedFileIsNeitherReadNorReplaced) {
    TempDir theme, other, temp;
    ScopedEnv env("TEMP", temp.path());
    // Another theme's file (whose values would be injected) and any other
    // readable file (whose bytes a save would copy into the theme).
    const std::string otherProps = R"({"speed":{"type":"slider","value":9}})";
    WriteFile(other / "LivelyProperties.json", otherProps);
    WriteFile(other / "secret.txt", "top secret bytes");
    // Both targets go through the same link path, one pass after the other, which is why each of
    // the two log messages is expected twice at the end.
    for (const std::string& target : {other / "LivelyProperties.json", other / "secret.txt"}) {
        const std::string link = theme / "LivelyProperties.json";
        // Removes the link itself and not its target. In the first pass there is nothing to
        // remove, which is no error.
        fs::remove(link);
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        // Starts with one element so that the check for an empty list proves the refused load
        // cleared it.
        std::vector<ThemeProperty> list(1);
        EXPECT_FALSE(LoadThemeProperties(link, list)) << target;
        EXPECT_TRUE(list.empty());
        ThemeProperty p;
        p.name = "speed";
        p.type = PropertyType::Slider;
        p.number = 3;
        EXPECT_FALSE(SaveThemeProperties(link, {p})) << target;
        // A save that renames a new file over the path would turn the link into a regular file
        // holding the target's bytes.
        EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced by a copy of " << target;
    }
    // The targets are compared as well, because a write that followed the link would change them
    // and leave the link in place.
    EXPECT_EQ(ReadFile(other / "LivelyProperties.json"), otherProps);
    EXPECT_EQ(ReadFile(other / "secret.txt"), "top secret bytes");
    EXPECT_EQ(LogLines(temp, "LoadThemeProperties: refused " + theme / "LivelyProperties.json: a symbolic link").size(),
              2u);
    EXPECT_EQ(LogLines(temp, "SaveThemeProperties: refused " + theme / "LivelyProperties.json: a symbolic link").size(),
              2u);
}

TEST(ThemeProperties, AnOversizedFileIsUnreadableAndCostsNoMemory) {
    TempDir theme, temp;
    ScopedEnv env("TEMP", temp.path());
    const std::string path = theme / "LivelyProperties.json";
    Sparse(path, 6LL << 30);
    const long before = testing_support::PeakRssKiB();
    std::vector<ThemeProperty> list;
    EXPECT_FALSE(LoadThemeProperties(path, list));
    ThemeProperty p;
    p.name = "a";
    p.type = PropertyType::Checkbox;
    EXPECT_FALSE(SaveThemeProperties(path, {p}));
    EXPECT_LT(testing_support::PeakRssKiB() - before, 64 * 1024);
    // The unchanged size shows that the refused save neither cut the file short nor put a small
    // one in its place.
    EXPECT_EQ(fs::file_size(path), 6ULL << 30);
    EXPECT_EQ(LogLines(temp, "LoadThemeProperties: refused " + path + ": larger than 1 MiB").size(), 1u);
}

TEST(SaveThemeProperties, NothingChangedWritesNothing) {
    TempDir theme;
    const std::string path = theme / "LivelyProperties.json";
    WriteFile(path, "{\"on\": {\"type\":\"checkbox\",\"value\":true}}");
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    std::vector<ThemeProperty> list;
    ASSERT_TRUE(LoadThemeProperties(path, list));
    EXPECT_TRUE(SaveThemeProperties(path, list));
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // Renaming a new file over the old one gives the path another inode, so an equal inode number
    // means no replacement took place.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    // One real change makes the next save write. Only the token true becomes false; the uneven
    // spacing around it has to survive.
    list[0].ticked = false;
    EXPECT_TRUE(SaveThemeProperties(path, list));
    EXPECT_EQ(ReadFile(path), "{\"on\": {\"type\":\"checkbox\",\"value\":false}}");
}

}  // namespace
