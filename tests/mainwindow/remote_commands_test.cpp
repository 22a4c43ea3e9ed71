// The rules of requests from the command line and the session bus: what the
// command line means, how a theme, a monitor and a property value are found,
// and the request's way over the socket.
#include "mainwindow/remote_commands.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Puts a program name in front, because ParseCommandLine takes the argc/argv form: Parse({})
// passes a count of 1. The array has no closing null pointer, so the parser must go by the count.
CommandLine Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "screen");
    return ParseCommandLine(static_cast<int>(args.size()), args.data());
}

ThemeInfo Theme(const std::string& folder, const std::string& title) {
    ThemeInfo t;
    t.folderName = folder;
    t.title = title;
    return t;
}

TEST(RemoteCommandLine, RequestsAndUsageErrors) {
    // A plain start keeps its arguments to itself.
    EXPECT_EQ(Parse({}).kind, CommandLineKind::None);
    EXPECT_EQ(Parse({"--autostart"}).kind, CommandLineKind::None);
    // An unknown option with a stray word is still a plain start as long as no request option
    // stands beside it; {"--list", "--bogus"} below is a usage error.
    EXPECT_EQ(Parse({"--hidden", "whatever"}).kind, CommandLineKind::None);
    // Help wins over a request on the same line, even when it comes second.
    EXPECT_EQ(Parse({"--list", "--help"}).kind, CommandLineKind::Help);
    EXPECT_EQ(Parse({"--version"}).kind, CommandLineKind::Version);

    struct Case {
        std::vector<const char*> args;
        RemoteRequest want;
    };
    // The whole request is compared, so a field filled by mistake fails the row too. Options may
    // come in either order. A property splits at its first equals sign: "speed=a=b" gives the name
    // speed and the value a=b, and "color=" gives an empty value, which is allowed.
    const Case ok[] = {
        {{"--apply", "极光"}, {RemoteVerb::Apply, "极光", std::nullopt, "", "", false}},
        {{"--monitor", "HDMI-1", "--apply", "aurora"}, {RemoteVerb::Apply, "aurora", "HDMI-1", "", "", false}},
        {{"--next", "--monitor", "all"}, {RemoteVerb::Next, "", "all", "", "", false}},
        {{"--stop"}, {RemoteVerb::Stop, "", std::nullopt, "", "", false}},
        {{"--list", "--json"}, {RemoteVerb::List, "", std::nullopt, "", "", true}},
        {{"--monitors"}, {RemoteVerb::Monitors, "", std::nullopt, "", "", false}},
        {{"--set", "tuned", "speed=a=b"}, {RemoteVerb::Set, "tuned", std::nullopt, "speed", "a=b", false}},
        {{"--set", "tuned", "color="}, {RemoteVerb::Set, "tuned", std::nullopt, "color", "", false}},
        {{"--quit"}, {RemoteVerb::Quit, "", std::nullopt, "", "", false}},
    };
    for (const Case& c : ok) {
        const CommandLine cl = Parse(c.args);
        ASSERT_EQ(cl.kind, CommandLineKind::Request) << c.args[0] << ": " << cl.error;
        EXPECT_EQ(cl.request, c.want) << c.args[0];
    }
    // Each row breaks one rule: a missing or surplus word, a repeated --monitor, two requests at
    // once, an option that does not belong to the request, a property without a name or an equals
    // sign, or --monitor with no request to apply it to.
    const std::vector<const char*> usage[] = {
        {"--apply"},
        {"--apply", "a", "b"},
        {"--apply", "a", "--monitor"},
        {"--apply", "a", "--monitor", "1", "--monitor", "2"},
        {"--stop", "extra"},
        {"--list", "--stop"},
        {"--stop", "--monitor", "1"},
        {"--monitors", "--json"},
        {"--set", "tuned"},
        {"--set", "tuned", "speed"},
        {"--set", "tuned", "=3"},
        {"--monitor", "1"},
        {"--list", "--bogus"},
    };
    for (const auto& args : usage) EXPECT_EQ(Parse(args).kind, CommandLineKind::Usage) << args[0];
}

TEST(RemoteCommandLine, RequestTravelsWholeOrNotAtAll) {
    RemoteRequest r{RemoteVerb::Set, "主题 一", std::nullopt, "name", "a b=c", false};
    auto back = DecodeRemoteRequest(EncodeRemoteRequest(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);
    r = {RemoteVerb::Apply, "t", std::string(), "", "", false};  // an empty monitor is still a monitor
    ASSERT_TRUE(DecodeRemoteRequest(EncodeRemoteRequest(r)));
    // Equality of the optional field tells an empty string from nullopt, so this fails if the
    // encoding folds the two into one.
    EXPECT_EQ(*DecodeRemoteRequest(EncodeRemoteRequest(r)), r);
    // A field with a line break or the separator would split the request.
    EXPECT_EQ(EncodeRemoteRequest({RemoteVerb::Apply, "a\nb", std::nullopt, "", "", false}), "");
    // The monitor field is checked like the theme. An empty result is the encoder's only sign of
    // refusal, so a sender has to test for it.
    EXPECT_EQ(EncodeRemoteRequest({RemoteVerb::Apply, "a",
                                   std::string("x\x1f"
                                               "y"),
                                   "", "", false}),
              "");
    EXPECT_FALSE(DecodeRemoteRequest("2301"));
    // The literal is split after the separators because a hex escape takes every hex digit that
    // follows: "\x1fexplode" would be read as \x1fe and then "xplode".
    EXPECT_FALSE(
        DecodeRemoteRequest("kvs-request\x1f"
                            "explode\x1f\x1f"
                            "0\x1f\x1f\x1f"
                            "0"));

    int code = -1;
    std::string text;
    // Unlike a request field, a reply's text may hold line breaks, and the second line has to
    // survive the trip.
    ASSERT_TRUE(DecodeRemoteReply(EncodeRemoteReply({kRemoteRefused, "未知主题:x\n第二行", {}, {}}), code, text));
    EXPECT_EQ(code, kRemoteRefused);
    EXPECT_EQ(text, "未知主题:x\n第二行");
    EXPECT_FALSE(DecodeRemoteReply("", code, text));
    EXPECT_FALSE(DecodeRemoteReply("7\nx", code, text));
}

TEST(RemoteRules, ThemeByFolderThenTitleAndAmbiguousTitlesRefused) {
    // The indexes matter below: 极光 is the title of entry 0 and the folder of entry 4, and entries
    // 2 and 3 share a title.
    const std::vector<ThemeInfo> themes = {Theme("aurora", "极光"), Theme("Harbor", "港湾"), Theme("copy-a", "同名"),
                                           Theme("copy-b", "同名"), Theme("极光", "another")};
    std::string error;
    EXPECT_EQ(FindRemoteTheme(themes, "aurora", error), 0);
    EXPECT_EQ(FindRemoteTheme(themes, "港湾", error), 1);
    // Folder names match without regard to case.
    EXPECT_EQ(FindRemoteTheme(themes, "harbor", error), 1);
    EXPECT_EQ(FindRemoteTheme(themes, "极光", error), 4) << "a folder name wins over a title";
    EXPECT_EQ(FindRemoteTheme(themes, "copy-b", error), 3);
    // A shared title yields -1 rather than the first match, 2; either theme can still be reached
    // by its folder name.
    EXPECT_EQ(FindRemoteTheme(themes, "同名", error), -1);
    EXPECT_NE(error.find("有多个主题"), std::string::npos);
    EXPECT_EQ(FindRemoteTheme(themes, "nosuch", error), -1);
    // The exact comparison also shows that the message left by the ambiguous title is replaced,
    // not added to.
    EXPECT_EQ(error, "未知主题:nosuch");
    EXPECT_EQ(FindRemoteTheme(themes, "", error), -1);

    EXPECT_EQ(NextRemoteTheme(0, -1), -1);
    EXPECT_EQ(NextRemoteTheme(3, -1), 0);
    EXPECT_EQ(NextRemoteTheme(3, 1), 2);
    EXPECT_EQ(NextRemoteTheme(3, 2), 0);
    // Wrapping by remainder alone would give (7 + 1) % 3 = 2; a stale index has to start over at
    // 0.
    EXPECT_EQ(NextRemoteTheme(3, 7), 0);  // an index from before a rescan
}

TEST(RemoteRules, MonitorByPositionNameOrAll) {
    // The second monitor gets no friendlyName, so the empty query in the last row also shows that
    // a blank name is never matched.
    std::vector<MonitorEntry> monitors(2);
    monitors[0].deviceName = "DP-1";
    monitors[0].friendlyName = "DELL U2412M";
    monitors[1].deviceName = "HDMI-A-1";
    struct Case {
        const char* which;
        bool found;
        int target;
    } cases[] = {{"all", true, -1},     {"ALL", true, -1},        {"1", true, 0},      {"2", true, 1},
                 {"0", false, 0},       {"3", false, 0},          {"-1", false, 0},    {"DP-1", true, 0},
                 {"hdmi-a-1", true, 1}, {"DELL U2412M", true, 0}, {"VGA-1", false, 0}, {"", false, 0}};
    // Users count from 1 and targets from 0, so "2" gives target 1. The target -1 stands for all
    // monitors, yet typing "-1" is refused.
    for (const Case& c : cases) {
        // No row expects 99, so a lookup that reports success without setting the target fails.
        int target = 99;
        std::string error;
        EXPECT_EQ(FindRemoteMonitor(monitors, c.which, target, error), c.found) << c.which;
        if (c.found)
            EXPECT_EQ(target, c.target) << c.which;
        else
            EXPECT_EQ(error, std::string("没有这个显示器:") + c.which);
    }
}

TEST(RemoteRules, PropertyValuesAsTheEditorWouldTakeThem) {
    ThemeProperty slider;
    slider.name = "speed";
    slider.type = PropertyType::Slider;
    slider.min = 0;
    slider.max = 10;
    ThemeProperty box;
    box.name = "glow";
    box.type = PropertyType::Checkbox;
    ThemeProperty list;
    list.name = "mode";
    list.type = PropertyType::Dropdown;
    list.items = {"慢", "快"};
    ThemeProperty files;
    files.name = "picture";
    files.type = PropertyType::FolderDropdown;
    ThemeProperty label;
    label.name = "note";
    label.type = PropertyType::Label;
    const std::vector<std::string> folder = {"a.jpg", "b.png"};

    // The rows share the properties through pointers, so accepted values stay from row to row and
    // the checks after the loop depend on the order. Both slider bounds matter: 10 is accepted, 11
    // is not. "nan" needs its own row because it compares false against either bound.
    struct Case {
        ThemeProperty* p;
        const char* value;
        bool ok;
    } cases[] = {
        {&slider, "7.5", true},
        {&slider, "10", true},
        {&slider, "11", false},
        {&slider, "-1", false},
        {&slider, "x", false},
        {&slider, "", false},
        {&slider, "nan", false},
        {&slider, "7,5", false},
        {&box, "true", true},
        {&box, "OFF", true},
        {&box, "yes", false},
        {&list, "1", true},
        {&list, "慢", true},
        {&list, "2", false},
        {&list, "中", false},
        {&files, "b.png", true},
        {&files, "../../etc/passwd", false},
        {&label, "x", false},
    };
    for (const Case& c : cases) {
        ThemeProperty before = *c.p;
        std::string error;
        EXPECT_EQ(SetRemotePropertyValue(*c.p, c.value, folder, error), c.ok) << c.p->name << "=" << c.value;
        if (!c.ok) {
            EXPECT_EQ(*c.p, before) << "a refused value changes nothing";
            EXPECT_FALSE(error.empty());
        }
    }
    // The last accepted value stands: 7.5, then 10, with the refused 11 leaving it alone. Likewise
    // "OFF" undoes "true", and the item 慢 moves the list from index 1 back to 0.
    EXPECT_EQ(slider.number, 10);
    EXPECT_FALSE(box.ticked);
    EXPECT_EQ(list.selectedIndex, 0);
    EXPECT_EQ(files.stringValue, "b.png");
}

TEST(RemoteRules, ListingsAndBusCalls) {
    // Tabs separate the columns, so a tab inside a title becomes a space.
    EXPECT_EQ(FormatRemoteThemes({{"calm", "平静"}, {"odd", "tab\there"}}, false), "calm\t平静\nodd\ttab here\n");
    EXPECT_EQ(FormatRemoteThemes({{"calm", "平\"静"}}, true), "[{\"folder\":\"calm\",\"title\":\"平\\\"静\"}]\n");
    EXPECT_EQ(FormatRemoteThemes({}, true), "[]\n");
    RemoteMonitor a{"DP-1", "", 0, 0, 1920, 1080, true};
    RemoteMonitor b{"HDMI-1", "LG", 1920, -200, 1280, 1024, false};
    // Offsets always carry a sign, hence +1920-200. An empty friendly name is replaced by 显示器, and
    // only the primary monitor gets a fifth column.
    EXPECT_EQ(FormatRemoteMonitors({a, b}),
              "1\tDP-1\t1920x1080+0+0\t显示器\t主显示器\n2\tHDMI-1\t1280x1024+1920-200\tLG\n");

    // On the bus an empty monitor argument means none was given, so it becomes nullopt, not the
    // empty string that the socket encoding preserves.
    auto apply = RemoteRequestFromBusCall("Apply", {"calm", ""});
    ASSERT_TRUE(apply);
    EXPECT_EQ(*apply, (RemoteRequest{RemoteVerb::Apply, "calm", std::nullopt, "", "", false}));
    EXPECT_EQ(RemoteRequestFromBusCall("Next", {"2"})->monitor, "2");
    EXPECT_EQ(RemoteRequestFromBusCall("SetProperty", {"t", "n", "v"})->value, "v");
    // Apply needs both arguments; leaving the monitor out is refused, not taken as empty.
    EXPECT_FALSE(RemoteRequestFromBusCall("Apply", {"calm"}));
    // Quit is a request on the command line but is not accepted through this mapping.
    EXPECT_FALSE(RemoteRequestFromBusCall("Quit", {}));
}

}  // namespace
