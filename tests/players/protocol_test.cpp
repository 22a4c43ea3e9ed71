// The exact command texts the control process sends to its players.
#include "players/protocol.h"

#include <gtest/gtest.h>

#include <clocale>
#include <set>

namespace {

// `built` is a std::string, so comparing it with `expected` compares the characters and not two
// pointers.
struct TextCase {
    const char* what;
    std::string built;
    const char* expected;
};

// Whole strings are compared, so field order, the lack of spaces and the escaping all count. A
// slash goes out as \/ and a backslash as a pair. The track command carries JSON as a string
// value, so a plain quote in it gains one backslash, while a quote that was already escaped ends
// up with three.
TEST(PlayerProtocol, EveryCommandHasItsExactText) {
    const TextCase cases[] = {
        {"theme", BuildThemeCommand("/home/u/wp/Rain/index.html", 0, 0, 1920, 1080),
         R"({"c":"theme","html":"\/home\/u\/wp\/Rain\/index.html","x":0,"y":0,"w":1920,"h":1080})"},
        {"theme left of primary", BuildThemeCommand("a", -1280, -200, 1280, 1024),
         R"({"c":"theme","html":"a","x":-1280,"y":-200,"w":1280,"h":1024})"},
        {"theme backslashes", BuildThemeCommand("C:\\wp\\a b\\index.html", 1, 2, 3, 4),
         R"({"c":"theme","html":"C:\\wp\\a b\\index.html","x":1,"y":2,"w":3,"h":4})"},
        {"interact on", BuildInteractCommand(1), R"({"c":"interact","b":1})"},
        {"interact off", BuildInteractCommand(0), R"({"c":"interact","b":0})"},
        {"volume", BuildVolumeCommand(35), R"({"c":"volume","v":35})"},
        {"autopause", BuildAutopauseCommand(1), R"({"c":"autopause","b":1})"},
        {"pausefocus", BuildPausefocusCommand(0), R"({"c":"pausefocus","b":0})"},
        {"coveredonly", BuildCoveredOnlyCommand(1), R"({"c":"coveredonly","b":1})"},
        {"sysinfo", BuildSysinfoCommand(1), R"({"c":"sysinfo","b":1})"},
        {"mmove", BuildMouseMoveCommand(-5, 700), R"({"c":"mmove","x":-5,"y":700})"},
        {"mbtn down", BuildMouseButtonCommand(kMouseLeftDown, 10, 20), R"({"c":"mbtn","w":513,"x":10,"y":20})"},
        {"mbtn up", BuildMouseButtonCommand(kMouseLeftUp, -10, 0), R"({"c":"mbtn","w":514,"x":-10,"y":0})"},
        {"track", BuildTrackCommand(R"({"title":"A \"B\"","artist":"C"})"),
         R"({"c":"track","j":"{\"title\":\"A \\\"B\\\"\",\"artist\":\"C\"}"})"},
        {"track nothing playing", BuildTrackCommand(""), R"({"c":"track","j":""})"},
        {"exec", BuildExecCommand("a('x');\nb(\"y\")\t//c"), R"({"c":"exec","js":"a('x');\nb(\"y\")\t\/\/c"})"},
        {"exit", BuildExitCommand(), R"({"c":"exit"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.built, c.expected) << c.what;
}

// The name in a built command's "c" field (the builders put it first).
std::string_view CommandName(std::string_view command) {
    // For {"c":"exit"} the six characters of this head are cut off, which leaves exit"}, and the
    // text up to the next quote is the name exit.
    constexpr std::string_view kHead = R"({"c":")";
    // A text with another start gives an empty view, which the parser takes as Unknown, so a
    // builder that moved its "c" field would fail the table below.
    if (command.substr(0, kHead.size()) != kHead) return {};
    command.remove_prefix(kHead.size());
    // The result points into the caller's string, so that string must outlive it.
    return command.substr(0, command.find('"'));
}

TEST(PlayerProtocol, CommandNamesParseToTheirCommandOthersToUnknown) {
    // Just the command's name is read back here, so the band values do not matter.
    const std::array<float, kSpectrumBands> silence{};
    // Every builder's name parses back to the command the player acts on.
    const std::pair<std::string, PlayerCommand> built[] = {
        {BuildThemeCommand("a", 0, 0, 1, 1), PlayerCommand::Theme},
        {BuildVolumeCommand(1), PlayerCommand::Volume},
        {BuildInteractCommand(1), PlayerCommand::Interact},
        {BuildAutopauseCommand(1), PlayerCommand::Autopause},
        {BuildPausefocusCommand(1), PlayerCommand::Pausefocus},
        {BuildCoveredOnlyCommand(1), PlayerCommand::CoveredOnly},
        {BuildSysinfoCommand(1), PlayerCommand::Sysinfo},
        {BuildMaxFpsCommand(30), PlayerCommand::MaxFps},
        {BuildHoldCommand(1), PlayerCommand::Hold},
        {BuildMouseMoveCommand(1, 2), PlayerCommand::MouseMove},
        {BuildMouseButtonCommand(kMouseLeftDown, 1, 2), PlayerCommand::MouseButton},
        {BuildAudioCommand(silence), PlayerCommand::Audio},
        {BuildTrackCommand(""), PlayerCommand::Track},
        {BuildExecCommand("x"), PlayerCommand::Exec},
        {BuildExitCommand(), PlayerCommand::Exit},
    };
    // Collects the expected commands, so that a command listed twice makes the set smaller than
    // the table.
    std::set<PlayerCommand> seen;
    for (const auto& [command, expected] : built) {
        EXPECT_EQ(ParsePlayerCommand(CommandName(command)), expected) << command;
        seen.insert(expected);
    }
    // If two builders shared a name, that name would still parse to one command: either a row
    // above fails, or both rows expect the same command and the set comes out short.
    EXPECT_EQ(seen.size(), std::size(built)) << "two builders write the same name";
    // Names match exactly: case, padding, prefixes and the empty name are no command.
    for (const char* other : {"", "Theme", "EXIT", "theme ", " exit", "them", "themes", "mouse", "exec\n", "frame"})
        EXPECT_EQ(ParsePlayerCommand(other), PlayerCommand::Unknown) << '"' << other << '"';
}

TEST(PlayerProtocol, EscapeCommandStringTable) {
    // Both sides are std::string because the input may hold a NUL: "a\0b" needs its length of 3,
    // or it would end after the a. The two bytes of the cut sequence become two replacement
    // characters, one for each byte.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"plain text 123", "plain text 123"},
        {"\t\n\r", "\\t\\n\\r"},
        {"\"", "\\\""},
        {"/", "\\/"},
        {"\\", "\\\\"},
        {std::string("\x01", 1), "\\u0001"},
        {std::string("\x1f\x0b", 2), "\\u001f\\u000b"},
        {std::string("a\0b", 3), "a\\u0000b"},
        {"\x7f", "\x7f"},                                          // DEL is not below 0x20
        {"\xE5\xA3\x81\xE7\xBA\xB8", "\xE5\xA3\x81\xE7\xBA\xB8"},  // 壁纸 unchanged
        {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},                  // outside the BMP
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},                                     // invalid byte -> U+FFFD
        {"\xE5\xA3", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // cut sequence
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeCommandString(c.in), c.out) << c.in;
}

// Covers the three builders that take free text. The reader splits the stream at line feeds, so a
// raw one inside a value would cut a command in two.
TEST(PlayerProtocol, NoCommandEverHoldsARawLineBreakOrControlCharacter) {
    std::string nasty;
    // Starts at 0, so the NUL and the line feed are among the 32 characters.
    for (int c = 0; c < 0x20; ++c) nasty += static_cast<char>(c);
    // Adds a quote, a backslash and a slash, then text that would read as an exit command if its
    // quotes went out unescaped.
    nasty += "\"\\/\"c\":\"exit\"";
    for (const std::string& cmd :
         {BuildThemeCommand(nasty, 0, 0, 1, 1), BuildTrackCommand(nasty), BuildExecCommand(nasty)}) {
        // Where char is signed, a byte of 0x80 or more would be negative and fail the comparison
        // without the cast.
        for (char ch : cmd) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << cmd;
        // The value cannot pose as a key: every quote inside it is escaped.
        EXPECT_EQ(cmd.find("\"c\":\"exit\""), std::string::npos) << cmd;
    }
    // The builders leave out the line end; FrameCommand adds the one line feed that closes the
    // command.
    EXPECT_EQ(FrameCommand(BuildExitCommand()), "{\"c\":\"exit\"}\n");
}

TEST(PlayerProtocol, SpectrumAlwaysCarries128ClampedValuesWithAPoint) {
    std::array<float, kSpectrumBands> bands{};
    // Bands above index 100 go past 1, so the upper limit is tested on the ramp as well as on the
    // single values below.
    for (size_t i = 0; i < bands.size(); ++i) bands[i] = static_cast<float>(i) / 100.0f;  // up to 1.27
    bands[0] = -0.2f;
    bands[1] = 0.25f;
    bands[2] = 1.5f;
    // NaN compares false with every number, so a plain range check may let it through; it has to
    // come out as 0.000.
    bands[3] = std::numeric_limits<float>::quiet_NaN();
    bands[4] = 0.0004f;
    // Below 1 but rounded up to 1.000 at three decimals, just as 0.0004 above is rounded down to
    // 0.000.
    bands[5] = 0.9996f;
    // A locale with a decimal comma must not change the wire format.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the text that the pointer refers to.
    const std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const std::string cmd = BuildAudioCommand(bands);
    // Put back before the first ASSERT, which could leave the test early, and before std::stod
    // below, which follows the locale: under a decimal comma it would read "0.250" as 0.
    std::setlocale(LC_NUMERIC, saved.c_str());

    const std::string head = R"({"c":"audio","f":[)";
    // The head and the tail must match before the list between them is cut out by their lengths.
    ASSERT_EQ(cmd.substr(0, head.size()), head);
    ASSERT_EQ(cmd.substr(cmd.size() - 2), "]}");
    const std::string list = cmd.substr(head.size(), cmd.size() - head.size() - 2);
    std::vector<std::string> values;
    size_t from = 0;
    for (size_t comma; (comma = list.find(',', from)) != std::string::npos; from = comma + 1)
        values.push_back(list.substr(from, comma - from));
    // The loop stores a value at each comma, so the one after the last comma is added here: 127
    // commas give 128 values.
    values.push_back(list.substr(from));
    // Stops the test on a wrong count, since the checks below index up to 127.
    ASSERT_EQ(values.size(), 128u);
    EXPECT_EQ(values[0], "0.000");
    EXPECT_EQ(values[1], "0.250");
    EXPECT_EQ(values[2], "1.000");
    EXPECT_EQ(values[3], "0.000");
    EXPECT_EQ(values[4], "0.000");
    EXPECT_EQ(values[5], "1.000");
    EXPECT_EQ(values[50], "0.500");
    // Band 127 was 1.27 and is held at 1, while band 50 keeps its 0.5.
    EXPECT_EQ(values[127], "1.000");
    for (const auto& v : values) {
        // One digit, the point and three decimals make five characters; the size is asserted first
        // because v[1] is read next.
        ASSERT_EQ(v.size(), 5u) << v;
        EXPECT_EQ(v[1], '.') << v;
        const double d = std::stod(v);
        EXPECT_GE(d, 0.0);
        EXPECT_LE(d, 1.0);
    }
}

TEST(PlayerProtocol, PipeNamesAreFreshAndOfTheOneForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string name = MakePlayerPipeName();
        // The 13 characters of the prefix plus 36 for groups of 8, 4, 4, 4 and 12 digits with four
        // hyphens between them.
        EXPECT_EQ(name.size(), 49u);
        EXPECT_EQ(name.substr(0, 13), "\\\\.\\pipe\\kvs-");
        EXPECT_TRUE(IsPlayerPipeName(name)) << name;
        // insert reports false for a name that is already in the set, so a repeat among the 50
        // fails here.
        EXPECT_TRUE(seen.insert(name).second) << name;
    }
    // In order: empty, the prefix alone, wrongly sized groups, lower-case digits, another prefix,
    // and one digit too many.
    for (const char* bad : {"", "\\\\.\\pipe\\kvs-", "\\\\.\\pipe\\kvs-0123456789AB-CDEF-0123-4567-89ABCDEF012",
                            "\\\\.\\pipe\\kvs-01234567-89ab-CDEF-0123-456789ABCDEF",
                            "\\\\.\\pipe\\xyz-01234567-89AB-CDEF-0123-456789ABCDEF",
                            "\\\\.\\pipe\\kvs-01234567-89AB-CDEF-0123-456789ABCDEF0"}) {
        EXPECT_FALSE(IsPlayerPipeName(bad)) << bad;
    }
}

}  // namespace
