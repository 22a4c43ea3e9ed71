// Loading and saving theme properties files, and the display translation.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <limits>

#include "support/harness.h"
#include "themes/theme_properties.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Returns a pointer into the caller's vector, or null when no entry has the name. The pointer
// holds only while that vector lives and is not resized, so the tests keep the parsed list in a
// local variable. The first match wins if a name occurs twice.
const ThemeProperty* Find(const std::vector<ThemeProperty>& list, const std::string& name) {
    for (const auto& p : list)
        if (p.name == name) return &p;
    return nullptr;
}

// A file the way theme authors write them: a leading comment, a key the
// program does not read, odd spacing, types it does not know.
const char kFixture[] =
    "// Properties of the fixture theme\n"
    "{\n"
    "  \"speed\": { \"type\": \"slider\", \"text\": \"Speed\", \"min\": 10, \"max\": 50, \"step\": 0.5,\n"
    "             \"value\": 20, \"x-extra\": [1, 2] },\n"
    "  \"noval\": { \"type\": \"slider\", \"min\": 10 },\n"
    "  /* a block comment */\n"
    "  \"show\": {\"type\":\"checkbox\",\"text\":\"Show\",\"value\":\"TRUE\"},\n"
    "  \"one\": {\"type\":\"checkbox\",\"value\":1},\n"
    "  \"mode\": {\"type\":\"dropdown\",\"text\":\"Mode\",\"items\":[\"Low\",\"High\",\"Ultra\"],\"value\":2.9},\n"
    "  \"neg\": {\"type\":\"dropdown\",\"items\":[],\"value\":-1.7},\n"
    "  \"tint\": {\"type\":\"color\",\"text\":\"Color\",\"value\":\"#336699\"},\n"
    "  \"bare\": {\"type\":\"color\"},\n"
    "  \"pic\": {\"type\":\"folderDropdown\",\"value\":\"a.jpg\",\"folder\":\"images\",\"filter\":\"*.jpg|*.png\"},\n"
    "  \"head\": {\"type\":\"label\",\"text\":\"A\",\"value\":\"B\"},\n"
    "  \"head2\": {\"type\":\"label\",\"text\":\"A\",\"value\":\"\"},\n"
    "  \"box\": {\"type\":\"textbox\",\"value\":\"keep me\"},\n"
    "  \"cap\": {\"type\":\"Slider\",\"value\":3},\n"
    "  \"untyped\": {\"value\":4},\n"
    "  \"version\": 3\n"
    "}\n";

// Parses the fixture from memory, without a file. Four of its fifteen keys must disappear: "box"
// has an unknown type, "cap" spells its type with a capital S, "untyped" has no type and "version"
// is not an object. Comments and unknown inner keys such as "x-extra" must not disturb their
// neighbours.
TEST(LoadThemeProperties, TypesAndDefaults) {
    auto list = ParseThemeProperties(kFixture);
    std::vector<std::string> names;
    for (const auto& p : list) names.push_back(p.name);
    // Comparing whole vectors checks the order as well as the names: properties come out in the
    // order of the text, not sorted.
    EXPECT_EQ(names, (std::vector<std::string>{"speed", "noval", "show", "one", "mode", "neg", "tint", "bare", "pic",
                                               "head", "head2"}));

    const ThemeProperty* s = Find(list, "speed");
    EXPECT_EQ(s->type, PropertyType::Slider);
    EXPECT_EQ(s->text, "Speed");
    EXPECT_EQ(s->min, 10);
    EXPECT_EQ(s->max, 50);
    EXPECT_EQ(s->step, 0.5);
    EXPECT_EQ(s->number, 20);
    EXPECT_EQ(Find(list, "noval")->number, 10);  // no "value": the minimum
    // With no "max" key a slider gets 100, while the "min" of 10 that is given is kept.
    EXPECT_EQ(Find(list, "noval")->max, 100);
    // The string "TRUE" ticks the box whatever its letter case, but the number 1 on the next line
    // does not.
    EXPECT_TRUE(Find(list, "show")->ticked);
    EXPECT_FALSE(Find(list, "one")->ticked);
    // A fractional index is cut toward zero: 2.9 gives 2, and -1.7 below gives -1, where rounding
    // down would give -2. The index is not limited to the item list either, since "neg" keeps -1
    // with no items at all.
    EXPECT_EQ(Find(list, "mode")->selectedIndex, 2);
    EXPECT_EQ(Find(list, "mode")->items, (std::vector<std::string>{"Low", "High", "Ultra"}));
    EXPECT_EQ(Find(list, "neg")->selectedIndex, -1);
    EXPECT_EQ(Find(list, "tint")->stringValue, "#336699");
    // A colour without a "value" key starts as white.
    EXPECT_EQ(Find(list, "bare")->stringValue, "#FFFFFF");
    const ThemeProperty* f = Find(list, "pic");
    EXPECT_EQ(f->stringValue, "a.jpg");
    EXPECT_EQ(f->folder, "images");
    EXPECT_EQ(f->filter, "*.jpg|*.png");
    // A label shows its "value" when that has text, and falls back to "text" when it is empty, as
    // "head2" shows.
    EXPECT_EQ(Find(list, "head")->text, "B");
    EXPECT_EQ(Find(list, "head2")->text, "A");
}

// Covers how loosely written values become numbers, first for sliders and then for dropdown
// indexes, which must also fit an int.
TEST(LoadThemeProperties, NumberConversion) {
    struct Case {
        const char* value;
        double number;
    };
    // Longest numeric prefix; none gives 0, not the minimum; a JSON string
    // converts like a number; huge dropdown values stay in range.
    const Case cases[] = {{"0.25", 0.25}, {"\"7.5\"", 7.5}, {"12abc", 12}, {"\"abc\"", 0}, {"-3e2", -300}, {"true", 0}};
    for (const auto& c : cases) {
        // The value is pasted in unquoted, so 12abc reaches the parser as malformed JSON and must
        // still yield 12. The minimum is 5 so that a result of 0 can be told from a fall back to
        // the minimum.
        auto list =
            ParseThemeProperties(std::string("{\"s\":{\"type\":\"slider\",\"min\":5,\"value\":") + c.value + "}}");
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].number, c.number) << c.value;
    }
    // Converting a double outside the range of int is undefined in C++, so the parser has to
    // handle these before the cast: 1e300 becomes the largest int, 2147483647, and nan becomes 0.
    auto big = ParseThemeProperties(
        "{\"d\":{\"type\":\"dropdown\",\"value\":1e300},"
        "\"n\":{\"type\":\"dropdown\",\"value\":nan}}");
    EXPECT_EQ(big[0].selectedIndex, 2147483647);
    EXPECT_EQ(big[1].selectedIndex, 0);
}

TEST(LoadThemeProperties, NumbersIgnoreTheProcessLocale) {
    // GTK sets the user's locale at start-up; German writes 0,5. A private
    // compiled copy of that locale is used so the test needs no system one.
    TempDir locales;
    if (testing_support::Run("localedef -i de_DE -f UTF-8 " + locales / "de_DE.UTF-8" + " >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "localedef cannot build de_DE";
    const char* old = setlocale(LC_NUMERIC, nullptr);
    // The string returned by setlocale may be overwritten by the next call, so the old name is
    // copied before the switch.
    std::string saved = old ? old : "C";
    // LOCPATH tells glibc where to look for locales. It is needed just for the next call and is
    // removed straight after, so that later lookups use the system's own folders.
    setenv("LOCPATH", locales.path().c_str(), 1);
    bool switched = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    unsetenv("LOCPATH");
    if (!switched) GTEST_SKIP() << "de_DE could not be selected";
    char probe[16];
    snprintf(probe, sizeof probe, "%g", 0.5);
    EXPECT_STREQ(probe, "0,5");  // the locale is really in force
    auto list = ParseThemeProperties("{\"s\":{\"type\":\"slider\",\"value\":0.5}}");
    // From here both directions run under the decimal comma: the parse above must read 0.5 in
    // full, not stop at the point and give 0, and the text below must be written as 0.1, not 0,1.
    ThemeProperty p = list.at(0);
    p.number = 0.1;
    std::string text = PropertyValueText(p);
    // The old locale is put back before the results are checked, so later tests do not inherit the
    // comma.
    setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(list[0].number, 0.5);
    EXPECT_EQ(text, "0.1");
}

TEST(LoadThemeProperties, UnreadableFiles) {
    TempDir dir;
    // The list starts with one entry so that an empty list afterwards proves the failed load
    // cleared it. The resize below sets the same trap for the empty file.
    std::vector<ThemeProperty> list(1);
    EXPECT_FALSE(LoadThemeProperties(dir / "missing.json", list));
    EXPECT_TRUE(list.empty());
    WriteFile(dir / "empty.json", "");
    list.resize(1);
    EXPECT_FALSE(LoadThemeProperties(dir / "empty.json", list));
    EXPECT_TRUE(list.empty());
    WriteFile(dir / "none.json", "{\"a\": 1}");
    // A file that can be read but holds no properties is a success with an empty list, unlike the
    // two failures above.
    EXPECT_TRUE(LoadThemeProperties(dir / "none.json", list));
    EXPECT_TRUE(list.empty());
}

// Checks the text that stands for a value in the JSON file. Sliders use six significant digits, so
// 1234567 becomes 1.23457e+06; texts are quoted, with inner quotes and backslashes escaped; a
// label gives an empty text because it has no value to save.
TEST(PropertyValueText, Table) {
    struct Case {
        PropertyType type;
        double number;
        bool ticked;
        int index;
        std::string s;
        std::string text;
    };
    const Case cases[] = {
        {PropertyType::Slider, 0.1, false, 0, "", "0.1"},
        {PropertyType::Slider, 1234567, false, 0, "", "1.23457e+06"},
        {PropertyType::Slider, 100, false, 0, "", "100"},
        {PropertyType::Slider, 0.5, false, 0, "", "0.5"},
        {PropertyType::Slider, -0.0001, false, 0, "", "-0.0001"},
        {PropertyType::Slider, 0.00001, false, 0, "", "1e-05"},
        {PropertyType::Checkbox, 0, true, 0, "", "true"},
        {PropertyType::Checkbox, 0, false, 0, "", "false"},
        {PropertyType::Dropdown, 0, false, -3, "", "-3"},
        {PropertyType::Color, 0, false, 0, "#FF00aa", "\"#FF00aa\""},
        {PropertyType::FolderDropdown, 0, false, 0, "a \"b\"\\c.jpg", R"("a \"b\"\\c.jpg")"},
        {PropertyType::Label, 0, false, 0, "x", ""},
    };
    for (const auto& c : cases) {
        // Each row starts from a fresh property and fills in the value fields of the other types
        // too, so a row also shows that the type alone decides which field is used.
        ThemeProperty p;
        p.type = c.type;
        p.number = c.number;
        p.ticked = c.ticked;
        p.selectedIndex = c.index;
        p.stringValue = c.s;
        EXPECT_EQ(PropertyValueText(p), c.text) << c.text;
    }
}

// The one script value both the editor's live change and the player's
// starting values give a page: numbers the page can hold (NaN included),
// texts as literals in the caller's quote.
TEST(PropertyScriptLiteral, Table) {
    // One constant serves both signs. Script code spells these values Infinity, -Infinity and NaN,
    // unlike the inf and nan that C formatting prints.
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        PropertyType type;
        double number;
        std::string folder;
        std::string s;
        // The quote that wraps a text literal. Both kinds of quote are escaped inside the text
        // whichever one is chosen, so the two colour rows differ only in their outer characters.
        char quote;
        std::string literal;
    };
    // A folder property joins folder and file: "imgs" and "a.jpg" give imgs/a.jpg. With an empty
    // folder there is no leading slash, just a.jpg.
    const Case cases[] = {
        {PropertyType::Slider, 0.333333, "", "", '"', "0.333333"},
        {PropertyType::Slider, 1234567, "", "", '\'', "1.23457e+06"},
        {PropertyType::Slider, std::numeric_limits<double>::quiet_NaN(), "", "", '\'', "NaN"},
        {PropertyType::Slider, inf, "", "", '"', "Infinity"},
        {PropertyType::Slider, -inf, "", "", '"', "-Infinity"},
        {PropertyType::Dropdown, 0, "", "", '"', "-3"},
        {PropertyType::Color, 0, "", "#fff'\"x", '\'', R"('#fff\'\"x')"},
        {PropertyType::Color, 0, "", "#fff'\"x", '"', R"("#fff\'\"x")"},
        {PropertyType::FolderDropdown, 0, "imgs", "a.jpg", '"', "\"imgs/a.jpg\""},
        {PropertyType::FolderDropdown, 0, "", "a.jpg", '\'', "'a.jpg'"},
        {PropertyType::Label, 0, "", "x", '"', ""},
    };
    for (const auto& c : cases) {
        ThemeProperty p;
        p.type = c.type;
        p.number = c.number;
        // Set on every row, though only the dropdown row may show it.
        p.selectedIndex = -3;
        p.folder = c.folder;
        p.stringValue = c.s;
        EXPECT_EQ(PropertyScriptLiteral(p, c.quote), c.literal) << c.literal;
    }
    // The table has no column for the tick, so the checkbox is checked here. The first expectation
    // relies on a new property being unticked.
    ThemeProperty check;
    check.type = PropertyType::Checkbox;
    EXPECT_EQ(PropertyScriptLiteral(check, '"'), "false");
    check.ticked = true;
    EXPECT_EQ(PropertyScriptLiteral(check, '\''), "true");
}

// Saving replaces values inside the existing text instead of writing the file anew, so comments,
// spacing, unknown keys and the byte-order mark must come back byte for byte.
TEST(SaveThemeProperties, KeepsEverythingButTheValues) {
    TempDir dir;
    std::string path = dir / "LivelyProperties.json";
    WriteFile(path, std::string("\xEF\xBB\xBF") + kFixture);
    // An unusual mode, so that a save which created a file with default permissions would be
    // noticed at the end.
    chmod(path.c_str(), 0640);
    std::vector<ThemeProperty> list;
    ASSERT_TRUE(LoadThemeProperties(path, list));
    for (auto& p : list) {
        if (p.name == "speed") p.number = 1234567;
        if (p.name == "noval") p.number = 0.1;  // has no "value" key: cannot be written
        if (p.name == "show") p.ticked = false;
        if (p.name == "mode") p.selectedIndex = 1;
        if (p.name == "tint") p.stringValue = "#000000";
        if (p.name == "pic") p.stringValue = "b.png";
        if (p.name == "head") p.text = "changed";  // labels are never written
    }
    ASSERT_TRUE(SaveThemeProperties(path, list));

    std::string expected = std::string("\xEF\xBB\xBF") + kFixture;
    // Edits the first occurrence in the expected text. The assertion inside leaves just the
    // lambda, so a text that is not found is reported while the remaining swaps still run.
    auto swap = [&](const std::string& from, const std::string& to) {
        size_t at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, from.size(), to);
    };
    swap("\"value\": 20,", "\"value\": 1.23457e+06,");
    swap("\"value\":\"TRUE\"", "\"value\":false");
    swap("\"value\":2.9", "\"value\":1");
    swap("\"value\":\"#336699\"", "\"value\":\"#000000\"");
    swap("\"value\":\"a.jpg\"", "\"value\":\"b.png\"");
    // The test never changed "neg", yet its text changes: each loaded property with a value is
    // written back as it was understood, so -1.7 becomes -1. The same turns the 1 of "one" into
    // false below.
    swap("\"value\":-1.7", "\"value\":-1");
    // Must find "one". After the earlier swap "mode" also reads "value":1}, but "one" stands
    // before it in the fixture and find stops at the first match.
    swap("\"value\":1}", "\"value\":false}");
    EXPECT_EQ(ReadFile(path), expected);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Saves awkward names and loads them again. The same file serves all rounds, so each save must
// also find and replace the escaped text left by the one before.
TEST(SaveThemeProperties, StringValuesRoundTrip) {
    TempDir dir;
    std::string path = dir / "p.json";
    WriteFile(path, "{\"pic\":{\"type\":\"folderDropdown\",\"value\":\"\"},\"c\":{\"type\":\"color\",\"value\":\"\"}}");
    // The hard cases are quotes and backslashes, control characters, a literal backslash-u
    // sequence that must not turn into the letter A, and comment marks that must stay text inside
    // a string.
    const std::string names[] = {"plain.jpg",    "a\"b.jpg",    "back\\slash.png",     "\\\"",     "tab\tand\nline",
                                 "雪景 (1).jpg", "\\u0041.png", "//not a comment.png", "/*x*/.png"};
    for (const auto& name : names) {
        std::vector<ThemeProperty> list;
        ASSERT_TRUE(LoadThemeProperties(path, list));
        ASSERT_EQ(list.size(), 2u);
        list[0].stringValue = name;
        list[1].stringValue = name;
        ASSERT_TRUE(SaveThemeProperties(path, list));
        ASSERT_TRUE(LoadThemeProperties(path, list));
        // A badly escaped quote in the first value would swallow the second property, so the count
        // is checked before the values are read.
        ASSERT_EQ(list.size(), 2u) << name << " broke the file: " << ReadFile(path);
        EXPECT_EQ(list[0].stringValue, name);
        EXPECT_EQ(list[1].stringValue, name);
    }
}

// A text ending in a backslash is skipped, but the save still succeeds and writes the other
// properties: the picture stays a.jpg while the dropdown moves from 0 to 1.
TEST(SaveThemeProperties, StringEndingInABackslashIsNotWritten) {
    TempDir dir;
    std::string path = dir / "p.json";
    const std::string original =
        "{\"pic\":{\"type\":\"folderDropdown\",\"value\":\"a.jpg\"},\n"
        " \"u\":{\"type\":\"dropdown\",\"text\":\"http://x\",\"value\":0}}";
    WriteFile(path, original);
    std::vector<ThemeProperty> list;
    ASSERT_TRUE(LoadThemeProperties(path, list));
    ASSERT_EQ(list.size(), 2u);
    list[0].stringValue = "dir\\";
    list[1].selectedIndex = 1;
    ASSERT_TRUE(SaveThemeProperties(path, list));
    ASSERT_TRUE(LoadThemeProperties(path, list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].stringValue, "a.jpg");
    EXPECT_EQ(list[1].selectedIndex, 1);
    // The two slashes in this text stand inside a string, so they must not be taken for the start
    // of a comment.
    EXPECT_EQ(list[1].text, "http://x");
}

TEST(SaveThemeProperties, BytesAfterANulAndMalformedBytesSurvive) {
    TempDir dir;
    std::string path = dir / "p.json";
    // The first key holds a byte that is not valid UTF-8, and the file goes on after a NUL. The
    // length 6 is given for the tail because a plain C string would end at that NUL.
    std::string original = std::string("{\"k\xFF\":{\"type\":\"slider\",\"value\":1}, \"s\":{\"type\":\"slider\",") +
                           "\"value\":2}}\n" + std::string("\0tail\xFE", 6);
    WriteFile(path, original);
    std::vector<ThemeProperty> list;
    ASSERT_TRUE(LoadThemeProperties(path, list));
    ASSERT_EQ(list.size(), 2u);
    list[0].number = 5;
    list[1].number = 6;
    ASSERT_TRUE(SaveThemeProperties(path, list));
    // The expected text is built from the original bytes, so a save that wrote back decoded or
    // shortened text would fail. Each replaced piece, such as "value":1, is 9 characters long.
    std::string expected = original;
    expected.replace(expected.find("\"value\":1"), 9, "\"value\":5");
    expected.replace(expected.find("\"value\":2"), 9, "\"value\":6");
    EXPECT_EQ(ReadFile(path), expected);
}

// Saving changes a file that already has content; it does not create one or fill an empty one.
TEST(SaveThemeProperties, Failures) {
    TempDir dir;
    ThemeProperty p;
    p.name = "a";
    p.type = PropertyType::Slider;
    EXPECT_FALSE(SaveThemeProperties(dir / "missing.json", {p}));
    EXPECT_NE(access((dir / "missing.json").c_str(), F_OK), 0);
    WriteFile(dir / "empty.json", "");
    EXPECT_FALSE(SaveThemeProperties(dir / "empty.json", {p}));
    EXPECT_EQ(ReadFile(dir / "empty.json"), "");
    // A property whose value cannot be found leaves the file as it was.
    WriteFile(dir / "p.json", "{\"b\":{\"value\":1}}");
    // Having nothing to replace counts as success, so true does not prove that a value was
    // written.
    EXPECT_TRUE(SaveThemeProperties(dir / "p.json", {p}));
    EXPECT_EQ(ReadFile(dir / "p.json"), "{\"b\":{\"value\":1}}");
}

// A label is looked up whole, ignoring case, before it is split at its first bracket. "Cover
// (Crop)" therefore has its own translation, while "Fill (Other)" translates "Fill" and keeps the
// bracket after one space. Text with no match, or nothing before the bracket, comes back
// unchanged.
TEST(TranslateLabel, Table) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"speed", "速度"},
        {"SPEED", "速度"},
        {"Speed (x2)", "速度 (x2)"},
        {"Speed   (x2)", "速度 (x2)"},
        {"Warp Speed", "Warp Speed"},
        {"(Speed)", "(Speed)"},
        {"Cover (Crop)", "铺满(裁切)"},
        {"Cover (Wide)", "Cover (Wide)"},
        {"Left/Right zone (%)", "左/右触发区(%)"},
        {"Fill (Stretch)", "拉伸"},
        {"Fill (Other)", "填充 (Other)"},
        {"", ""},
        {"速度", "速度"},
        {"Color 2", "颜色 2"},
        {"Fullscreen", "全屏"},
        {"Zoom(in (out))", "缩放 (in (out))"},
    };
    for (const auto& c : cases) EXPECT_EQ(TranslateLabel(c.in), c.out) << c.in;
}

TEST(TranslateLabel, TableRowsInOrder) {
    // Asserted first because the rows below index the table directly, up to 212, its last entry.
    // Adding or removing a translation means updating this count and the positions after it.
    ASSERT_EQ(kLabelTranslationCount, 213u);
    struct Row {
        size_t index;
        const char* en;
        const char* zh;
    };
    const Row rows[] = {{0, "Intensity", "强度"},
                        {14, "Gamma", "伽马"},
                        {28, "BG Color", "背景颜色"},
                        {45, "Blur", "模糊"},
                        {60, "Parallax", "视差"},
                        {89, "Date", "日期"},
                        {104, "Normal", "正常"},
                        {120, "30 Fps cap", "限 30 帧"},
                        {136, "Trail", "拖尾"},
                        {150, "Settings", "设置"},
                        {180, "Stretch", "拉伸"},
                        {190, "Cover (Crop)", "铺满(裁切)"},
                        {193, "Crop AI watermark (top-left)", "裁掉左上 AI 水印"},
                        {199, "Left/Right zone (%)", "左/右触发区(%)"},
                        {209, "Play End", "Play 终点"},
                        {212, "Fullscreen", "全屏"}};
    for (const auto& r : rows) {
        EXPECT_STREQ(kLabelTranslations[r.index].english, r.en) << r.index;
        EXPECT_STREQ(kLabelTranslations[r.index].chinese, r.zh) << r.index;
    }
    // Duplicated English texts resolve to their first row.
    EXPECT_EQ(TranslateLabel("Fill"), "填充");
}

}  // namespace
