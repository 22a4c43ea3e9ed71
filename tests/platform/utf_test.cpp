/*
 * Checks how UTF-8 text is counted and cut in UTF-16 units, and how it converts both ways, with
 * U+FFFD standing in for broken input.
 */
#include <gtest/gtest.h>

#include "platform/util/utf.h"

using namespace platform;

TEST(Utf, CountsAndTruncatesInUtf16Units) {
    struct Case {
        std::string text;
        size_t units;
        size_t cut;
        std::string prefix;
    };
    // One code point takes four bytes here but two UTF-16 units, so "a" plus it counts 3, and a
    // cut at 2 drops the whole emoji instead of splitting its pair.
    const std::string emoji = "\xF0\x9F\x98\x80";
    const std::vector<Case> cases = {
        {"abc", 3, 2, "ab"},     {"中文", 2, 1, "中"}, {"a" + emoji, 3, 2, "a"}, {"a" + emoji, 3, 3, "a" + emoji},
        {"\xFFz", 2, 1, "\xFF"}, {"", 0, 5, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf16Length(c.text), c.units) << c.text;
        EXPECT_EQ(std::string(TruncateUtf16(c.text, c.cut)), c.prefix) << c.text;
    }
}

TEST(Utf, ConvertsBothWaysAndReplacesInvalidInput) {
    const std::string text = "壁纸 \xF0\x9F\x98\x80 ok";
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(text)), text);
    EXPECT_TRUE(IsValidUtf8(text));
    EXPECT_FALSE(IsValidUtf8("\xC3"));
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));  // an encoded surrogate
    // The literal is split because "a" is a hex digit and would join the escape.
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("\xC3"
                                      "a")),
              "\xEF\xBF\xBD"
              "a");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}
