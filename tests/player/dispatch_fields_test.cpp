// The player's field reader and the pure pieces of its command dispatch.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "player/dispatch.h"
#include "player/page_scripts.h"
#include "players/protocol.h"

namespace {

struct FieldCase {
    const char* line;
    const char* key;
    std::optional<std::string> expected;
};

TEST(GetJsonField, Table) {
    const FieldCase cases[] = {
        {R"({"c":"theme","html":"x"})", "c", "theme"},
        {R"({"c":"theme","html":"x"})", "html", "x"},
        {R"({"c":"volume","v":35})", "v", "35"},
        {R"({"c":"volume","v":-5})", "v", "-5"},
        {R"({"c":"volume"})", "v", std::nullopt},
        {R"({"c" :	 "exit"})", "c", "exit"},  // blanks and tabs around the colon
        {R"({"c"x:"exit"})", "c", std::nullopt},   // no colon after the key
        {R"({"c":)", "c", std::nullopt},           // line ends after the colon
        {R"({"c":   )", "c", std::nullopt},
        {R"({"c")", "c", std::nullopt},
        {R"({"cc":"a","c":"b"})", "c", "b"},  // the key in quotes, not a prefix
        {R"({"c":"a","c":"b"})", "c", "a"},   // first occurrence wins
        {R"({"c":"volume","v":35})"
         "\r",
         "v", "35"},  // CR of a CR LF line: a bare token loses it
        {R"({"c":"exit"})"
         "\r",
         "c", "exit"},  // a string ends at its quote
        {R"({"c":"volume","v":  42  ,"x":1})", "v", "42"},
        {R"({"c":"volume","v":})", "v", ""},                                 // empty bare value
        {R"({"c":"track","j":""})", "j", ""},                                // empty string value
        {R"({"c":"audio","f":[0.1,0.2,[3]],"z":1})", "f", "[0.1,0.2,[3]]"},  // arrays whole
        {R"({"c":"x","o":{"a":1,"b":2},"z":1})", "o", "{\"a\":1,\"b\":2}"},
        {R"({"c":"audio","f":[1,2)", "f", "[1,2"},  // end of line ends the token
        {R"({"s":"a\"b\/c\\d\ne\rf\tg"})", "s", "a\"b/c\\d\ne\rf\tg"},
        {R"({"s":"\u0001\u00e9\u58c1"})", "s", "\x01\xC3\xA9\xE5\xA3\x81"},
        {R"({"s":"\ud83c\udfb5"})", "s", "\xF0\x9F\x8E\xB5"},  // a surrogate pair is one character
        {R"({"s":"\ud83c!"})", "s", "\xEF\xBF\xBD!"},          // a lone surrogate is no character
        {R"({"s":"\q\u12"})", "s", "qu12"},                    // unknown escapes: the character
        {R"({"s":"abc\)", "s", "abc\\"},                       // trailing backslash stays
        {R"({"s":"unterminated)", "s", "unterminated"},
        {R"({"c":"exec","js":"var a=\"\\\"c\\\":\\\"exit\\\"\";"})", "js", R"(var a="\"c\":\"exit\"";)"},
    };
    for (const auto& c : cases) EXPECT_EQ(GetJsonField(c.line, c.key), c.expected) << c.line << " / " << c.key;
}

TEST(GetJsonField, EveryEscapedValueComesBackUnchanged) {
    std::string all;
    for (int c = 1; c < 0x80; ++c) all += static_cast<char>(c);
    const std::string values[] = {
        "",
        "C:\\wp\\Rain\\index.html",
        "/home/u/wp/a b/index.html",
        "line1\nline2\r\n\ttab \"q\" \\ /",
        std::string("nul\0inside", 10),
        all,
        "\xE5\xA3\x81\xE7\xBA\xB8 \xF0\x9F\x8E\xB5",
        R"({"title":"A \"B\"","c":"exit"})",
    };
    for (const auto& v : values) {
        EXPECT_EQ(GetJsonField(BuildExecCommand(v), "js"), v);
        EXPECT_EQ(GetJsonField(BuildTrackCommand(v), "j"), v);
        const std::string theme = BuildThemeCommand(v, -3, 4, 5, 6);
        EXPECT_EQ(GetJsonField(theme, "html"), v);
        EXPECT_EQ(GetJsonField(theme, "c"), "theme");
        EXPECT_EQ(GetJsonField(theme, "x"), "-3");
        EXPECT_EQ(GetJsonField(theme, "h"), "6");
    }
}

TEST(DispatchPieces, IntegersAndVolume) {
    const struct {
        const char* text;
        int value;
    } ints[] = {{"35", 35},
                {"-5", -5},
                {"+7", 7},
                {"  12x", 12},
                {"x12", 0},
                {"", 0},
                {"-", 0},
                {"99999999999", 2147483647},
                {"-99999999999", -2147483647 - 1},
                {"1.9", 1}};
    for (const auto& c : ints) EXPECT_EQ(ReadInt(c.text), c.value) << c.text;

    EXPECT_EQ(VolumeFromField(std::nullopt), 100);
    EXPECT_EQ(VolumeFromField(std::string()), 100);
    EXPECT_EQ(VolumeFromField(std::string("250")), 100);
    EXPECT_EQ(VolumeFromField(std::string("-5")), 0);
    EXPECT_EQ(VolumeFromField(std::string("35")), 35);
    EXPECT_EQ(VolumeFromField(std::string("abc")), 0);
}

TEST(DispatchPieces, MouseMoveThrottleIs30MsOnA32BitTick) {
    uint32_t last = 1000;
    EXPECT_FALSE(AcceptMouseMove(1010, last));  // 10 ms later: dropped
    EXPECT_EQ(last, 1000u);
    EXPECT_FALSE(AcceptMouseMove(1029, last));
    EXPECT_TRUE(AcceptMouseMove(1030, last));  // 30 ms: accepted
    EXPECT_EQ(last, 1030u);
    last = 0xFFFFFFF0u;  // the tick count wraps
    EXPECT_FALSE(AcceptMouseMove(0x00000005u, last));
    EXPECT_TRUE(AcceptMouseMove(0x0000000Eu, last));
    // A dropped move waits out the rest of the 30 ms, never less than 1 ms.
    EXPECT_EQ(TrailingMoveDelay(1010, 1000), 20u);
    EXPECT_EQ(TrailingMoveDelay(1000, 1000), 30u);
    EXPECT_EQ(TrailingMoveDelay(1029, 1000), 1u);
    EXPECT_EQ(TrailingMoveDelay(1031, 1000), 1u);
    EXPECT_EQ(TrailingMoveDelay(0x00000005u, 0xFFFFFFF0u), 9u);
}

TEST(DispatchPieces, ClientPointsBecomeCssPixelsInsideTheWindowOnly) {
    EXPECT_EQ(ClientToCss({0, 0}, 640, 480, 1.0), (Point{0, 0}));
    EXPECT_EQ(ClientToCss({639, 479}, 640, 480, 1.0), (Point{639, 479}));
    EXPECT_EQ(ClientToCss({640, 10}, 640, 480, 1.0), std::nullopt);
    EXPECT_EQ(ClientToCss({10, 480}, 640, 480, 1.0), std::nullopt);
    EXPECT_EQ(ClientToCss({-1, 10}, 640, 480, 1.0), std::nullopt);
    EXPECT_EQ(ClientToCss({301, 99}, 640, 480, 2.0), (Point{150, 49}));  // truncated
    EXPECT_EQ(ClientToCss({100, 100}, 640, 480, 1.5), (Point{66, 66}));
}

TEST(DispatchPieces, SpectrumParsingAndScript) {
    EXPECT_EQ(BuildSpectrumScript(ParseSpectrum("[1.5,-0.2,0.25]")),
              "if(typeof livelyAudioListener==='function') livelyAudioListener([1.000,0.000,0.250]);");
    EXPECT_TRUE(ParseSpectrum("[]").empty());
    EXPECT_TRUE(ParseSpectrum("[").empty());
    EXPECT_TRUE(ParseSpectrum("0.5").empty());
    EXPECT_TRUE(ParseSpectrum("").empty());
    EXPECT_EQ(ParseSpectrum("[ 0.5 , ,0.75"), (std::vector<float>{0.5f, 0.75f}));
    EXPECT_EQ(ParseSpectrum("[0.5,abc,0.75]"), (std::vector<float>{0.5f}));  // stops at no number
    EXPECT_EQ(ParseSpectrum("[+0.5,1e-400,1e400]"), (std::vector<float>{0.5f, 0.0f, HUGE_VALF}));
    EXPECT_EQ(BuildSpectrumScript({HUGE_VALF, std::nanf(""), 0.0005f, 0.9994f}),
              "if(typeof livelyAudioListener==='function') livelyAudioListener([1.000,0.000,0.001,0.999]);");

    // A decimal-comma locale changes neither reading nor writing.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        EXPECT_EQ(BuildSpectrumScript(ParseSpectrum("[0.25]")),
                  "if(typeof livelyAudioListener==='function') livelyAudioListener([0.250]);");
    }
    std::setlocale(LC_NUMERIC, saved.c_str());

    // What the control side builds, the player reads back value for value.
    std::array<float, kSpectrumBands> bands{};
    for (size_t i = 0; i < bands.size(); ++i) bands[i] = static_cast<float>(i % 11) / 10.0f;
    const auto f = GetJsonField(BuildAudioCommand(bands), "f");
    ASSERT_TRUE(f);
    const auto parsed = ParseSpectrum(*f);
    ASSERT_EQ(parsed.size(), kSpectrumBands);
    for (size_t i = 0; i < bands.size(); ++i) EXPECT_NEAR(parsed[i], bands[i], 1e-6) << i;
}

}  // namespace
