// The INI store with profile rules, the settings file and the autostart
// entry, over fixture folders (never the real home).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <filesystem>

#include "support/harness.h"
#include "themes/ini_file.h"
#include "themes/settings.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

TEST(IniGetString, ProfileRules) {
    // The text mixes CRLF and LF, and its last line has no line break at all; both have to read
    // normally. The header with blanks around and inside its brackets still names Wallpapers.
    const std::string text =
        "; comment\r\n"
        "[General]\r\n"
        "AutoStart = 0\r\n"
        "autostart=1\r\n"
        "Quoted=\"  spaced  \"\r\n"
        "Single='x'\r\n"
        "Half=\"x\r\n"
        "Empty=\r\n"
        "NoEquals\r\n"
        ";Hidden=1\r\n"
        "  [ Wallpapers ]  \r\n"
        "Path=../a=b\r\n"
        "[General]\r\n"
        "Late=1\r\n"
        "[Last]\n"
        "Tail=end";
    struct Case {
        const char* section;
        const char* key;
        // An optional keeps a key that is present with an empty value apart from one that is not
        // there: "Empty=" gives an empty string, "NoEquals" gives nothing.
        std::optional<std::string> value;
    };
    // A value starts after the first equals sign, so "../a=b" stays whole. Quotes are removed only
    // as a matching pair, which leaves the single one in "Half" in place.
    const Case cases[] = {
        {"General", "AutoStart", "0"},        // first key wins
        {"GENERAL", "AUTOSTART", "0"},        // ASCII case ignored
        {"General", "Quoted", "  spaced  "},  // one pair of quotes removed
        {"General", "Single", "x"},
        {"General", "Half", "\"x"},
        {"General", "Empty", ""},
        {"General", "NoEquals", std::nullopt},
        {"General", ";Hidden", std::nullopt},
        {"General", "Hidden", std::nullopt},
        {"Wallpapers", "Path", "../a=b"},
        {"General", "Late", std::nullopt},  // only the first [General] counts
        {"Last", "Tail", "end"},
        {"Missing", "Tail", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(IniGetString(text, c.section, c.key), c.value) << c.key;
}

TEST(IniParseInt, LeadingDigits) {
    struct Case {
        const char* text;
        int value;
    };
    // Reading stops at the first character that is no digit, so "0x10" gives 0 and a sign must
    // stand directly before its digits. Large numbers wrap around instead of stopping at the
    // limit: 4294967297 is 2^32 + 1 and gives 1. The smallest int is spelled as a subtraction
    // because 2147483648 does not fit an int.
    const Case cases[] = {{"42", 42},    {"  7", 7},   {"-5", -5},        {"+3", 3},
                          {"12abc", 12}, {"abc", 0},   {"0x10", 0},       {"", 0},
                          {"- 1", 0},    {"250", 250}, {"4294967297", 1}, {"-2147483648", -2147483647 - 1}};
    for (const auto& c : cases) EXPECT_EQ(IniParseInt(c.text), c.value) << c.text;
}

TEST(IniSetString, EditsInPlace) {
    struct Case {
        const char* name;
        std::string before;
        const char* section;
        const char* key;
        const char* value;
        std::string after;
    };
    // An edit follows the line breaks the text already has, CRLF or LF. A new key goes after the
    // last non-blank line of its section, so the blank line before the next header stays where it
    // was. A new section gets a blank line before it, except in an empty text. Replacing a value
    // keeps the key's spelling and the blanks around the equals sign but drops those after the old
    // value.
    const Case cases[] = {
        {"new file", "", "General", "AutoStart", "1", "[General]\nAutoStart=1\n"},
        {"replace keeps spelling and spacing", "[general]\r\nautostart = 0 \r\nX=1\r\n", "General", "AutoStart", "1",
         "[general]\r\nautostart = 1\r\nX=1\r\n"},
        {"new key after the last line of its section", "[A]\nk=1\n\n[B]\nm=2\n", "A", "n", "3",
         "[A]\nk=1\nn=3\n\n[B]\nm=2\n"},
        {"new key at an end without line break", "[A]\nk=1", "A", "n", "3", "[A]\nk=1\nn=3\n"},
        {"new section keeps CRLF", "[A]\r\nk=1\r\n", "B", "n", "3", "[A]\r\nk=1\r\n\r\n[B]\r\nn=3\r\n"},
        {"new section after text without line break", "; x", "B", "n", "3", "; x\n\n[B]\nn=3\n"},
        {"a lone carriage return at the end is completed", "[A]\r\nk=1\r", "B", "n", "3",
         "[A]\r\nk=1\r\n\r\n[B]\r\nn=3\r\n"},
        {"other sections and comments are untouched", "; c\n[Wallpapers]\nPath = ../t \n[W]\nv=1\n", "W", "v", "2",
         "; c\n[Wallpapers]\nPath = ../t \n[W]\nv=2\n"},
    };
    for (const auto& c : cases) {
        std::string t = c.before;
        EXPECT_TRUE(IniSetString(t, c.section, c.key, c.value)) << c.name;
        EXPECT_EQ(t, c.after) << c.name;
        // Reading back through the other function ties the two together: what the setter writes,
        // the getter has to find, even where the file spells the key in another case.
        EXPECT_EQ(IniGetString(t, c.section, c.key), std::string(c.value)) << c.name;
    }
}

TEST(IniSetString, RefusesWhatWouldNotReadBack) {
    // Each row would change the structure of the file or read back as something else. The first
    // value would bring in a [General] section of its own that turns autostart on. "k=x" would be
    // read as key k with the value "x=1", " k" would lose its blank, and ";k" would become a
    // comment.
    const char* bad[][3] = {{"A", "k", "1\n[General]\nAutoStart=1"},
                            {"A]", "k", "1"},
                            {"A", "k=x", "1"},
                            {"A", " k", "1"},
                            {"A", "", "1"},
                            {"A\n", "k", "1"},
                            {"A", ";k", "1"}};
    for (const auto& b : bad) {
        std::string t = "[A]\nk=0\n";
        EXPECT_FALSE(IniSetString(t, b[0], b[1], b[2])) << b[0] << "/" << b[1];
        // A refusal must happen before any edit, so the text is compared as a whole.
        EXPECT_EQ(t, "[A]\nk=0\n");
    }
}

TEST(IniFile, ReadAndWrite) {
    TempDir dir;
    std::string path = dir / "config.ini";
    // A file that does not exist is no error for the readers; they return the given default.
    EXPECT_EQ(ReadIniInt(path, "A", "k", 9), 9);
    EXPECT_EQ(ReadIniString(path, "A", "k", "d"), "d");
    EXPECT_TRUE(WriteIniString(path, "A", "k", "12x"));
    EXPECT_EQ(ReadIniInt(path, "A", "k", 9), 12);
    EXPECT_TRUE(WriteIniString(path, "A", "e", ""));
    EXPECT_EQ(ReadIniInt(path, "A", "e", 9), 9);  // an empty value gives the default
    EXPECT_EQ(ReadFile(path), "[A]\nk=12x\ne=\n");
    // No leftovers of the atomic replacement.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
    // Writing does not create parent folders and reports the failure, unlike SetAutoStart, which
    // makes its folder.
    EXPECT_FALSE(WriteIniString(dir / "no/such/folder/config.ini", "A", "k", "1"));
}

// A fixture program folder and autostart folder.
struct Place {
    // Has to be declared before place: members are initialised in the order of declaration, and
    // the initialiser of place already uses dir.
    TempDir dir;
    // In order: the program folder with config.ini, the program's path and the autostart folder.
    // The path only ends up as text in the entry, so no program has to exist there.
    SettingsPlace place{dir / "app", "/opt/kv/screen", dir / "config/autostart"};
    // Makes the program folder only. The autostart folder is left out on purpose, so that the
    // tests cover its creation as well.
    Place() { std::filesystem::create_directories(dir / "app"); }
    std::string config() const { return dir / "app/config.ini"; }
    std::string entry() const { return dir / "config/autostart/Korvessalo.desktop"; }
};

TEST(LoadSettings, FirstRunWritesTheFileAndTheAutostartEntry) {
    Place p;
    // Each field starts with a value other than its default, so a field that LoadSettings forgot
    // to set would show up. The order is AutoStart, PauseOnMaximize, PauseOnFocus, Interactive,
    // DefaultVolume.
    AppSettings s{0, 0, 1, 1, 5};
    LoadSettings(s, p.place);
    EXPECT_EQ(s, (AppSettings{1, 1, 0, 0, 100}));
    EXPECT_EQ(ReadFile(p.config()),
              "[General]\nAutoStart=1\n\n[Performance]\nPauseOnMaximize=1\nPauseOnFocus=0\n\n"
              "[Wallpaper]\nInteractive=0\nDefaultVolume=100\n");
    EXPECT_TRUE(IsAutoStartEnabled(p.place));
    std::string entry = ReadFile(p.entry());
    // The leading line feed makes sure that Exec starts a line and is not the tail of another key.
    EXPECT_NE(entry.find("\nExec=\"/opt/kv/screen\" --autostart\n"), std::string::npos) << entry;
    // rfind with position 0 can match only at the very start, so this is a test for a prefix: the
    // group header has to be the first line.
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
}

TEST(LoadSettings, FirstRunWithAnUnwritableAutostartFolderReportsOff) {
    Place p;
    // A regular file under the folder's name makes creating the folder fail for any user, root
    // included, which taking away permissions would not do.
    WriteFile(p.dir / "config/autostart", "a file where the folder should be");
    AppSettings s;
    LoadSettings(s, p.place);
    EXPECT_EQ(s.AutoStart, 0);
    // The default of 7 tells a stored 0 from a key that was never written. The file has to record
    // the failed attempt as off, just as the loaded settings do.
    EXPECT_EQ(ReadIniInt(p.config(), "General", "AutoStart", 7), 0);
}

TEST(LoadSettings, ValuesAndTheAutostartEntryDecide) {
    struct Case {
        const char* name;
        std::string config;
        bool entry;
        AppSettings expected;
    };
    // Whether an entry exists decides AutoStart, and the value in the file is overruled in both
    // directions. Switches turn any number other than 0 into 1, so 7 and -2 both give 1, while
    // "abc" reads as 0. The volume is held between 0 and 100. An empty file is not a first run: it
    // gives the defaults for the other settings, but no entry is written and AutoStart reads 0.
    const Case cases[] = {
        {"AutoStart=1 without an entry reads 0", "[General]\nAutoStart=1\n", false, {0, 1, 0, 0, 100}},
        {"AutoStart=0 with an entry reads 1", "[General]\nAutoStart=0\n", true, {1, 1, 0, 0, 100}},
        {"clamping and switches",
         "[Performance]\nPauseOnMaximize=0\nPauseOnFocus=7\n[Wallpaper]\nInteractive=-2\nDefaultVolume=250\n",
         false,
         {0, 0, 1, 1, 100}},
        {"negative volume", "[Wallpaper]\nDefaultVolume=-5\n", false, {0, 1, 0, 0, 0}},
        {"leading digits", "[Wallpaper]\nDefaultVolume=42%\nInteractive=abc\n", false, {0, 1, 0, 0, 42}},
        {"empty file gives the defaults", "", false, {0, 1, 0, 0, 100}},
    };
    for (const auto& c : cases) {
        Place p;
        WriteFile(p.config(), c.config);
        // The command differs from the program's own path on purpose: an entry with some command
        // counts as enabled, whatever it starts.
        if (c.entry) WriteFile(p.entry(), "[Desktop Entry]\nType=Application\nExec=/anything else\n");
        AppSettings s;
        LoadSettings(s, p.place);
        EXPECT_EQ(s, c.expected) << c.name;
        EXPECT_EQ(std::filesystem::exists(p.entry()), c.entry) << c.name << ": no entry is created";
        EXPECT_EQ(ReadFile(p.config()), c.config) << c.name << ": the file is not rewritten";
    }
}

TEST(SaveSettings, KeepsHandWrittenKeys) {
    Place p;
    const std::string before = "; my settings\r\n[Wallpapers]\r\nPath=../themes\r\n[General]\r\nAutoStart=1\r\n";
    WriteFile(p.config(), before);
    SaveSettings(AppSettings{0, 0, 1, 1, 55}, p.place);
    // AutoStart is edited where it stands, and the sections that did not exist are added at the
    // end with the file's CRLF line breaks.
    EXPECT_EQ(ReadFile(p.config()),
              "; my settings\r\n[Wallpapers]\r\nPath=../themes\r\n[General]\r\nAutoStart=0\r\n\r\n"
              "[Performance]\r\nPauseOnMaximize=0\r\nPauseOnFocus=1\r\n\r\n"
              "[Wallpaper]\r\nInteractive=1\r\nDefaultVolume=55\r\n");
    AppSettings s;
    WriteFile(p.entry(), "[Desktop Entry]\nExec=x\n");
    LoadSettings(s, p.place);
    // AutoStart loads as 1 although the file now says 0, because the entry written just before
    // overrules it. The other four come from the file.
    EXPECT_EQ(s, (AppSettings{1, 0, 1, 1, 55}));
}

// The players' rendering key lives in [Performance] beside two of the
// settings: saving them keeps it and its place.
TEST(SaveSettings, KeepsTheRenderingKeyInItsSection) {
    Place p;
    WriteFile(p.config(), "[Performance]\nPauseOnMaximize=1\nHardwareAcceleration=off\nPauseOnFocus=0\n");
    SaveSettings(AppSettings{1, 0, 1, 0, 100}, p.place);
    // [General] did not exist and is added at the end, ahead of [Wallpaper], which is the order in
    // which the settings are saved.
    EXPECT_EQ(ReadFile(p.config()),
              "[Performance]\nPauseOnMaximize=0\nHardwareAcceleration=off\nPauseOnFocus=1\n\n"
              "[General]\nAutoStart=1\n\n[Wallpaper]\nInteractive=0\nDefaultVolume=100\n");
}

TEST(LastWallpaper, StoredClearedAndKeepingTheRest) {
    Place p;
    EXPECT_EQ(LoadLastWallpaper(p.place), LastWallpaper{});  // no file: none
    const std::string before = "[Wallpapers]\nPath=../themes\n[Wallpaper]\nDefaultVolume=40\n";
    WriteFile(p.config(), before);
    struct Case {
        const char* name;
        LastWallpaper stored;
        LastWallpaper loaded;
    };
    // The cases run one after another on the same file, so each save also has to get rid of the
    // one before. The name with a line break shows this: loading afterwards gives none and not the
    // theme of the previous row. Plain INI reading trims blanks and removes a pair of quotes, so a
    // name that has both survives only if the save protects them.
    const Case cases[] = {
        {"all monitors", {"harbor-dusk", -1}, {"harbor-dusk", -1}},
        {"one monitor", {"极光 调色板", 1}, {"极光 调色板", 1}},
        {"blanks and quotes survive", {" \"spaced\" ", 0}, {" \"spaced\" ", 0}},
        {"a line break cannot be stored", {"two\nlines", 0}, {}},
        {"none clears", {}, {}},
    };
    for (const auto& c : cases) {
        SaveLastWallpaper(c.stored, p.place);
        EXPECT_EQ(LoadLastWallpaper(p.place), c.loaded) << c.name;
        // [Wallpapers] and [Wallpaper] differ by one letter, and both are in the file; a save into
        // one must not reach the other.
        EXPECT_EQ(ReadIniString(p.config(), "Wallpapers", "Path", ""), "../themes") << c.name;
        EXPECT_EQ(ReadIniInt(p.config(), "Wallpaper", "DefaultVolume", 0), 40) << c.name;
    }
    // Settings saves leave the stored wallpaper alone.
    SaveLastWallpaper({"aurora", 2}, p.place);
    SaveSettings(AppSettings{}, p.place);
    EXPECT_EQ(LoadLastWallpaper(p.place), (LastWallpaper{"aurora", 2}));
    // A hand-edited target below -1 means all monitors.
    WriteFile(p.config(), "[Wallpaper]\nLastTheme=aurora\nLastTarget=-7\n");
    EXPECT_EQ(LoadLastWallpaper(p.place), (LastWallpaper{"aurora", -1}));
}

// Each monitor's wallpaper is kept by the monitor's name and rectangle; a
// shorter list replaces a longer one whole, and hand-edited entries that lack
// a part are skipped.
TEST(LastWallpaper, EachMonitorsWallpaper) {
    Place p;
    // A rectangle holds left, top, right and bottom edges, not a size: {640, 0, 1280, 720} is 640
    // wide and begins where monitor A ends.
    LastWallpaper two{"warm", 1, "B", {{"A", {0, 0, 640, 720}, "calm"}, {"B", {640, 0, 1280, 720}, "warm"}}};
    SaveLastWallpaper(two, p.place);
    EXPECT_EQ(LoadLastWallpaper(p.place), two);
    // What an earlier version reads is still its own two keys.
    EXPECT_EQ(ReadIniString(p.config(), "Wallpaper", "LastTheme", ""), "warm");
    EXPECT_EQ(ReadIniInt(p.config(), "Wallpaper", "LastTarget", 0), 1);

    // A monitor to the left of the origin has negative edges, and these have to survive being
    // stored as text. The second monitor is dropped on its own, without losing the first.
    LastWallpaper one{"calm", -1, "", {{"DP-1", {-1920, 0, 0, 1080}, "calm"}, {"bad\nname", {0, 0, 1, 1}, "x"}}};
    SaveLastWallpaper(one, p.place);
    one.monitors.pop_back();  // a name with a line break cannot be stored
    EXPECT_EQ(LoadLastWallpaper(p.place), one);
    // The default "?" would come back if the key were gone, so the empty string shows that the key
    // is still there with an empty value. ReadIniInt differs: it gives its default for an empty
    // value as well.
    EXPECT_EQ(ReadIniString(p.config(), "LastWallpapers", "Monitor1", "?"), "") << "the longer list's rest is emptied";

    SaveLastWallpaper({}, p.place);
    EXPECT_EQ(LoadLastWallpaper(p.place), LastWallpaper{}) << "none clears the monitors too";

    // Count covers the indices 0 to 4, and only entry 0 has a name, a usable rectangle and a
    // theme. In Rect1 the right edge equals the left one, 640, so the width is 0. A bad entry is
    // passed over by itself and does not end the reading.
    WriteFile(p.config(),
              "[Wallpaper]\nLastTheme=warm\nLastTarget=-1\n[LastWallpapers]\nCount=5\n"
              "Monitor0=A\nRect0=0,0,640,720\nTheme0=warm\n"
              "Monitor1=B\nRect1=640,0,640,720\nTheme1=warm\n"  // no area
              "Monitor2=C\nRect2=1,2,x,4\nTheme2=warm\n"        // not a number
              "Rect3=0,0,10,10\nTheme3=warm\n"                  // no monitor
              "Monitor4=E\nRect4=0,0,10,10\n");                 // no theme
    EXPECT_EQ(LoadLastWallpaper(p.place), (LastWallpaper{"warm", -1, "", {{"A", {0, 0, 640, 720}, "warm"}}}));
}

// An entry that an earlier version wrote (no autostart argument) is brought
// up to date at the next start; an entry the user edited is kept as it is.
TEST(LoadSettings, AnEarlierAutostartEntryGetsTheArgument) {
    Place p;
    WriteFile(p.config(), "[General]\nAutoStart=1\n");
    std::string earlier = AutostartEntryText(p.place.programPath);
    // Cuts the 12 characters of " --autostart", the blank included. If the argument were not in
    // the text, erase would throw on the npos position, so the test cannot go on with an entry
    // that was never altered.
    earlier.erase(earlier.find(" --autostart"), 12);
    WriteFile(p.entry(), earlier);
    AppSettings s;
    LoadSettings(s, p.place);
    EXPECT_EQ(s.AutoStart, 1);
    // The updated entry has to match the generated text in full, not just contain the argument.
    EXPECT_EQ(ReadFile(p.entry()), AutostartEntryText(p.place.programPath));

    // Differs from the generated entry by a flag of the user's own and by the keys it lacks.
    // Lacking the autostart argument is therefore not enough reason to rewrite an entry.
    const std::string edited = "[Desktop Entry]\nType=Application\nExec=\"/opt/kv/screen\" --my-flag\n";
    WriteFile(p.entry(), edited);
    LoadSettings(s, p.place);
    EXPECT_EQ(ReadFile(p.entry()), edited);
}

TEST(SetAutoStart, WriteAndRemove) {
    Place p;
    // Turning off what is already off counts as success, so callers need not check first.
    EXPECT_TRUE(SetAutoStart(false, p.place));  // already absent
    EXPECT_FALSE(IsAutoStartEnabled(p.place));
    EXPECT_TRUE(SetAutoStart(true, p.place));  // makes the folder
    EXPECT_TRUE(IsAutoStartEnabled(p.place));
    EXPECT_TRUE(SetAutoStart(false, p.place));
    EXPECT_FALSE(std::filesystem::exists(p.entry()));
    std::filesystem::create_directories(p.entry());  // a folder cannot be removed as an entry
    // The folder is empty, and std::filesystem::remove would delete it and report success. The
    // expectation holds only for a removal that takes files and not folders.
    EXPECT_FALSE(SetAutoStart(false, p.place));
    // A folder under the entry's name does not count as an enabled entry either; existence alone
    // is not the test.
    EXPECT_FALSE(IsAutoStartEnabled(p.place));
}

TEST(SetAutoStart, CurrentPlaceFollowsTheEnvironment) {
    TempDir dir;
    // Has to be set before Current() and the calls without a place. They take the autostart folder
    // from this variable, and without it the test would write into the user's real configuration.
    testing_support::ScopedEnv env("XDG_CONFIG_HOME", dir / "cfg");
    SettingsPlace now = SettingsPlace::Current();
    EXPECT_EQ(now.autostartDir, dir / "cfg/autostart");
    // Called without a place, which must come to the same folder as Current() does; the entry is
    // read from there below.
    EXPECT_TRUE(SetAutoStart(true));
    EXPECT_TRUE(IsAutoStartEnabled());
    std::string entry = ReadFile(dir / "cfg/autostart/Korvessalo.desktop");
    EXPECT_NE(entry.find("Exec=\"" + now.programPath + "\""), std::string::npos);
    // The session's autostart list shows it under the menu entry's name.
    EXPECT_NE(entry.find("\nName=Vantrel桌面\n"), std::string::npos) << entry;
    EXPECT_TRUE(SetAutoStart(false));
    EXPECT_FALSE(IsAutoStartEnabled());
    // The settings file lies beside the program and does not move with XDG_CONFIG_HOME; only the
    // autostart entry does.
    EXPECT_EQ(GetConfigPath(), now.programDir + "/config.ini");
}

TEST(DesktopEntryEnabled, Table) {
    struct Case {
        const char* name;
        std::string text;
        bool enabled;
    };
    // What counts is an Exec key with a value that is not blank, inside the [Desktop Entry] group
    // and not switched off by Hidden=true. Whether the command exists is not looked at, so "x" is
    // enough. Exec[de] is a different key and does not stand in for the plain one.
    const Case cases[] = {
        {"ours", AutostartEntryText("/usr/bin/screen"), true},
        {"minimal", "[Desktop Entry]\nExec=x", true},
        {"spaces around =", "[Desktop Entry]\nExec = x\n", true},
        {"empty Exec", "[Desktop Entry]\nExec=\n", false},
        {"blank Exec", "[Desktop Entry]\nExec=   \n", false},
        {"no Exec", "[Desktop Entry]\nType=Application\n", false},
        {"Exec in another group", "[Desktop Action x]\nExec=x\n", false},
        {"no group", "Exec=x\n", false},
        {"localised key only", "[Desktop Entry]\nExec[de]=x\n", false},
        {"hidden", "[Desktop Entry]\nExec=x\nHidden=true\n", false},
        {"empty file", "", false},
        {"comment", "[Desktop Entry]\n#Exec=x\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(DesktopEntryEnabled(c.text), c.enabled) << c.name;
}

TEST(AutostartEntryText, ExecQuoting) {
    struct Case {
        const char* path;
        const char* exec;
    };
    // Two layers of escaping apply in turn. Inside the quoted argument a quote, dollar sign,
    // backtick or backslash gets a backslash before it; then the desktop file's own string rules
    // double each backslash. So a"b becomes a\"b and then a\\"b, and one backslash ends up as
    // four. A percent sign is doubled because it starts a field code in Exec. A line break is
    // written as \n, since a real one would end the key's line. The C++ literals double each
    // backslash once more.
    const Case cases[] = {
        {"/usr/bin/screen", "Exec=\"/usr/bin/screen\" --autostart\n"},
        {"/opt/my apps/screen", "Exec=\"/opt/my apps/screen\" --autostart\n"},
        {"/opt/a\"b$c`d/screen", "Exec=\"/opt/a\\\\\"b\\\\$c\\\\`d/screen\" --autostart\n"},
        {"/opt/100%/screen", "Exec=\"/opt/100%%/screen\" --autostart\n"},
        {"/opt/back\\slash/screen", "Exec=\"/opt/back\\\\\\\\slash/screen\" --autostart\n"},
        {"/opt/line\nbreak/screen", "Exec=\"/opt/line\\nbreak/screen\" --autostart\n"},
    };
    for (const auto& c : cases) {
        std::string text = AutostartEntryText(c.path);
        EXPECT_NE(text.find(c.exec), std::string::npos) << c.path << "\n" << text;
        // Whatever the path contains, the generated entry must be accepted by the program's own
        // check, or autostart would read as off right after being turned on.
        EXPECT_TRUE(DesktopEntryEnabled(text));
    }
}

}  // namespace
