// The properties editor's texts: property objects, number formatting,
// folderDropdown listings and the script of a live change.
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <limits>

#include "mainwindow/ui_properties.h"
#include "support/harness.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

// Sets just the name and type, so the other fields keep the defaults of ThemeProperty. Several
// expectations rest on those defaults: a property without a text gives "text":"" and a checkbox
// that was never ticked gives false.
ThemeProperty Prop(const char* name, PropertyType type) {
    ThemeProperty p;
    p.name = name;
    p.type = type;
    return p;
}

TEST(UiProperties, NumbersAreGeneralFormWithAPoint) {
    // Six significant digits are kept: 1.0 / 3 gives 0.333333, and 1234567, with seven digits,
    // rounds to 1.23457e+06 while 123456 stays whole. Small values change to an exponent between
    // 0.0001 and 0.00001. NaN and infinity have no JSON form, so they become 0.
    const std::pair<double, const char*> cases[] = {
        {0, "0"},
        {2.5, "2.5"},
        {10, "10"},
        {-0.5, "-0.5"},
        {0.333333, "0.333333"},
        {1.0 / 3, "0.333333"},
        {1234567, "1.23457e+06"},
        {123456, "123456"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1e300, "1e+300"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
        {std::numeric_limits<double>::infinity(), "0"},
    };
    for (auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(FormatUiNumber(value), text);
    }
    // A locale with a decimal comma must not leak into JSON or scripts.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        // Reached only where one of the two locales is installed; elsewhere the check is passed
        // over without a failure.
        EXPECT_EQ(FormatUiNumber(2.5), "2.5");
        // The locale belongs to the whole process, so it is put back before later tests format
        // numbers.
        std::setlocale(LC_NUMERIC, "C");
    }
}

TEST(UiProperties, FilterPatterns) {
    using V = std::vector<std::string>;
    EXPECT_EQ(SplitFilterPatterns(""), V{"*.*"});
    EXPECT_EQ(SplitFilterPatterns("*.jpg"), V{"*.jpg"});
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(SplitFilterPatterns("*.jpg|*.png"), (V{"*.jpg", "*.png"}));
    // A separator at the end adds no pattern, whereas one at the start or a doubled one leaves an
    // empty pattern in its place. A lone "|" therefore gives one empty pattern, not two.
    EXPECT_EQ(SplitFilterPatterns("*.jpg|"), V{"*.jpg"});
    EXPECT_EQ(SplitFilterPatterns("|*.png"), (V{"", "*.png"}));
    EXPECT_EQ(SplitFilterPatterns("a||b"), (V{"a", "", "b"}));
    EXPECT_EQ(SplitFilterPatterns("|"), V{""});
}

TEST(UiProperties, FolderDropdownListing) {
    TempDir theme;
    std::filesystem::create_directories(theme / "imgs/sub.jpg");  // a folder named like a picture
    // Written out of order on purpose: the listing has to sort by itself. C.JPG must come after
    // b.jpg, while plain byte order would put the capital first.
    WriteFile(theme / "imgs/b.jpg", "b");
    WriteFile(theme / "imgs/a.jpg", "a");
    WriteFile(theme / "imgs/C.JPG", "c");
    WriteFile(theme / "imgs/p.png", "p");
    WriteFile(theme / "imgs/noext", "n");
    WriteFile(theme / "top.png", "t");
    using V = std::vector<std::string>;
    // JPEG files first, then PNG files; case does not matter; folders never.
    EXPECT_EQ(ListFolderDropdownFiles(theme.path(), "imgs", "*.jpg|*.png"), (V{"a.jpg", "b.jpg", "C.JPG", "p.png"}));
    // No filter: every file of the folder, with or without a dot.
    EXPECT_EQ(ListFolderDropdownFiles(theme.path(), "imgs", ""), (V{"a.jpg", "b.jpg", "C.JPG", "noext", "p.png"}));
    // A file matching two patterns is listed twice; an empty pattern adds nothing.
    EXPECT_EQ(ListFolderDropdownFiles(theme.path(), "imgs", "a.*||*.jpg|"), (V{"a.jpg", "a.jpg", "b.jpg", "C.JPG"}));
    // No folder: the theme folder itself.
    EXPECT_EQ(ListFolderDropdownFiles(theme.path(), "", "*.png"), V{"top.png"});
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(ListFolderDropdownFiles(theme.path(), "missing", "").empty());
}

TEST(UiProperties, PropertyObjects) {
    TempDir theme;
    std::filesystem::create_directories(theme / "imgs");
    WriteFile(theme / "imgs/a.jpg", "a");
    WriteFile(theme / "imgs/b.png", "b");

    ThemeProperty slider = Prop("speed", PropertyType::Slider);
    // A known English label comes out translated, here as 速度; the label text further down is not a
    // known one and passes through with only its quotes escaped.
    slider.text = "Speed";
    slider.min = 0;
    slider.max = 10;
    slider.step = 0.5;
    slider.number = 2.5;
    EXPECT_EQ(BuildPropertyJson(slider, theme.path()),
              R"({"name":"speed","text":"速度","type":"slider","min":0,"max":10,"step":0.5,"value":2.5})");
    // Numbers inside the object follow the same six-digit form, and an exponent is still a valid
    // JSON number.
    slider.number = 1234567;
    slider.step = 0.333333;
    EXPECT_EQ(BuildPropertyJson(slider, theme.path()),
              R"({"name":"speed","text":"速度","type":"slider","min":0,"max":10,"step":0.333333,"value":1.23457e+06})");

    ThemeProperty label = Prop("note", PropertyType::Label);
    label.text = "说明 \"x\"";
    EXPECT_EQ(BuildPropertyJson(label, theme.path()), R"({"name":"note","text":"说明 \"x\"","type":"label"})");

    ThemeProperty check = Prop("on", PropertyType::Checkbox);
    check.ticked = true;
    EXPECT_EQ(BuildPropertyJson(check, theme.path()), R"({"name":"on","text":"","type":"checkbox","value":true})");

    ThemeProperty drop = Prop("mode", PropertyType::Dropdown);
    // Each item is translated separately, and an item already in Chinese stays as it is. The value
    // is the index of the choice, not its text.
    drop.items = {"Speed", "自定义"};
    drop.selectedIndex = 1;
    EXPECT_EQ(BuildPropertyJson(drop, theme.path()),
              R"({"name":"mode","text":"","type":"dropdown","items":["速度","自定义"],"value":1})");

    ThemeProperty color = Prop("c\"1", PropertyType::Color);
    color.stringValue = "#FF00AA";
    EXPECT_EQ(BuildPropertyJson(color, theme.path()), R"({"name":"c\"1","text":"","type":"color","value":"#FF00AA"})");

    // No items are set here: they are read from the folder while the object is built. The value
    // stays the bare file name; only the script value joins the folder to it.
    ThemeProperty files = Prop("img", PropertyType::FolderDropdown);
    files.folder = "imgs";
    files.filter = "*.jpg|*.png";
    files.stringValue = "a.jpg";
    EXPECT_EQ(
        BuildPropertyJson(files, theme.path()),
        R"({"name":"img","text":"","type":"folderDropdown","folder":"imgs","items":["a.jpg","b.png"],"value":"a.jpg"})");

    // A property without a known type still yields a well-formed object, with no value key.
    EXPECT_EQ(BuildPropertyJson(Prop("x", PropertyType::None), theme.path()),
              R"({"name":"x","text":"","type":"unknown"})");
}

TEST(UiProperties, ScriptLiterals) {
    // U+2028 and U+2029 are escaped because older JavaScript engines treat them as line ends
    // inside a literal. The byte 0xFF is not valid UTF-8 and turns into U+FFFD. The input with the
    // separators is written in two pieces because a following "b" would be read as another digit
    // of the hex escape.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "'plain'"},
        {"it's", "'it\\'s'"},
        {"a\\b", "'a\\\\b'"},
        {"\"q\"", "'\\\"q\\\"'"},
        {"l1\nl2\r", "'l1\\nl2\\r'"},
        {std::string("\x01", 1), "'\\x01'"},
        {"a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         "'a\\u2028b\\u2029'"},
        {"');alert(1);('", "'\\');alert(1);(\\''"},
        {"中文", "'中文'"},
        {"bad\xff", "'bad\xEF\xBF\xBD'"},
    };
    for (auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(ScriptQuoted(in), out);
    }
}

TEST(UiProperties, ListenerScripts) {
    ThemeProperty slider = Prop("speed", PropertyType::Slider);
    slider.number = 0.333333;
    EXPECT_EQ(BuildPropertyListenerScript(slider),
              "if(typeof livelyPropertyListener==='function') livelyPropertyListener('speed', 0.333333);");
    ThemeProperty check = Prop("on", PropertyType::Checkbox);
    EXPECT_EQ(PropertyScriptValue(check), "false");
    ThemeProperty drop = Prop("mode", PropertyType::Dropdown);
    // An index outside the list is passed on unchanged, not clamped to 0.
    drop.selectedIndex = -3;
    EXPECT_EQ(PropertyScriptValue(drop), "-3");
    ThemeProperty files = Prop("img", PropertyType::FolderDropdown);
    files.folder = "imgs";
    files.stringValue = "a.jpg";
    EXPECT_EQ(BuildPropertyListenerScript(files),
              "if(typeof livelyPropertyListener==='function') livelyPropertyListener('img', 'imgs/a.jpg');");
    // Without a folder there is no leading slash, just the quoted file name.
    files.folder.clear();
    EXPECT_EQ(PropertyScriptValue(files), "'a.jpg'");
    // Names and values that would end the literal stay inside it.
    ThemeProperty color = Prop("x');evil('", PropertyType::Color);
    color.stringValue = "#fff'); evil('";
    EXPECT_EQ(BuildPropertyListenerScript(color),
              "if(typeof livelyPropertyListener==='function') livelyPropertyListener('x\\');evil(\\'', "
              "'#fff\\'); evil(\\'');");
    // A label carries no value, so its script value is empty, not a quoted empty string.
    EXPECT_EQ(PropertyScriptValue(Prop("l", PropertyType::Label)), "");
    // A value the page cannot be given as digits reaches it as the player gives it at load.
    slider.number = std::numeric_limits<double>::quiet_NaN();
    // FormatUiNumber would give 0 for the same number, so the script value and the JSON value
    // differ here.
    EXPECT_EQ(PropertyScriptValue(slider), "NaN");
}

}  // namespace
