// The lenient JSON text scanner of theme properties files.
#include <gtest/gtest.h>

#include "themes/json_text.h"

namespace {

struct StripCase {
    const char* name;
    std::string in;
    std::string out;
};

TEST(StripJsonComments, Table) {
    // A line comment goes but its line feed stays, so what follows still starts on a new line. A
    // block comment leaves nothing in its place, which is why the two blanks around it end up side
    // by side. Comment marks count only outside strings, and an escaped quote does not end a
    // string. The NUL case passes the length 12 explicitly, since construction from the bare
    // literal would stop at the NUL and never hand over the tail.
    const StripCase cases[] = {
        {"line comment between keys keeps its line feed", "{\"a\":1,// note\n\"b\":2}", "{\"a\":1,\n\"b\":2}"},
        {"block comment inside the object", "{ /* x { \" */ \"a\": 1 }", "{  \"a\": 1 }"},
        {"double slash inside a string stays", "{\"u\":\"http://x/y\"}", "{\"u\":\"http://x/y\"}"},
        {"block marks inside a string stay", "{\"u\":\"/* no */\"}", "{\"u\":\"/* no */\"}"},
        {"line comment without line feed runs to the end", "{\"a\":1} // tail", "{\"a\":1} "},
        {"unterminated block comment runs to the end", "{\"a\":1 /* open", "{\"a\":1 "},
        {"escaped quote does not end the string", "{\"s\":\"a\\\"//b\"}", "{\"s\":\"a\\\"//b\"}"},
        {"quote at the very start toggles", "\"//x\"//y\n", "\"//x\"\n"},
        {"block comment ends at the first close", "/**/a/* * */b", "ab"},
        {"a lone slash is kept", "{\"a\": 1/2}", "{\"a\": 1/2}"},
        {"text ends at a NUL byte", std::string("{\"a\":1}\0// x", 12), "{\"a\":1}"},
    };
    for (const auto& c : cases) EXPECT_EQ(StripJsonComments(c.in), c.out) << c.name;
}

struct StringCase {
    const char* name;
    std::string in;
    bool ok;
    std::string value;
    // A byte offset just past the closing quote. For " ,\t\n\"x\"" four separators come first, the
    // quotes are bytes 4 and 6, and the cursor ends at 7. The two Chinese characters take three
    // bytes each, so with their quotes they end at 8.
    size_t end;  // cursor after success
};

TEST(ReadJsonString, Table) {
    const StringCase cases[] = {
        {"plain", "\"abc\" rest", true, "abc", 5},
        {"leading separators and comma are skipped", " ,\t\n\"x\"", true, "x", 7},
        {"escapes \\\" \\\\ \\n \\t", R"("a\"b\\c\nd\te")", true, "a\"b\\c\nd\te", 15},
        {"\\r is the letter r, \\/ a slash, \\b the letter b", R"("\r\/\b")", true, "r/b", 8},
        {"\\u keeps the letter u and the digits", R"("\u00e9")", true, "u00e9", 8},
        {"unterminated", "\"abc", false, "", 0},
        {"backslash ending the text", "\"abc\\", false, "", 0},
        {"not a string", "  42", false, "", 0},
        {"empty text", "", false, "", 0},
        {"UTF-8 passes through", "\"速度\"", true, "速度", 8},
    };
    for (const auto& c : cases) {
        size_t pos = 0;
        std::string v;
        bool ok = ReadJsonString(c.in, pos, v);
        EXPECT_EQ(ok, c.ok) << c.name;
        // Value and cursor are compared only after success. What a failed read leaves in them is
        // not fixed here, so callers should not use it.
        if (ok && c.ok) {
            EXPECT_EQ(v, c.value) << c.name;
            EXPECT_EQ(pos, c.end) << c.name;
        }
    }
}

TEST(SplitTopLevelObject, PairsAndBodies) {
    // Text before the first brace is skipped. The body of an object comes back without its outer
    // braces, and the "}" inside a string does not close anything. A scalar such as "n" and an
    // empty object such as "b" both give an empty body, so the two cannot be told apart from the
    // result.
    auto pairs = SplitTopLevelObject(
        "junk {\n \"a\": {\"type\":\"slider\", \"o\": {\"x\": \"}\"}},\n"
        " \"n\": 5,\n \"b\": {}\n}");
    std::vector<JsonPair> want = {
        {"a", "\"type\":\"slider\", \"o\": {\"x\": \"}\"}"},
        {"n", ""},
        {"b", ""},
    };
    EXPECT_EQ(pairs, want);
}

TEST(SplitTopLevelObject, CommasAreOptionalSeparators) {
    std::vector<JsonPair> want = {{"a", "\"v\":1"}, {"b", "\"v\":2"}};
    EXPECT_EQ(SplitTopLevelObject("{\"a\":{\"v\":1},\"b\":{\"v\":2}}"), want);
    EXPECT_EQ(SplitTopLevelObject("{\"a\":{\"v\":1}\n\"b\":{\"v\":2}}"), want);   // missing comma
    EXPECT_EQ(SplitTopLevelObject("{\"a\":{\"v\":1},,\"b\":{\"v\":2},}"), want);  // extra commas
}

// Bad input raises no error: the list holds the pairs gathered up to the point where reading could
// not go on, and later keys are lost even when they are well formed.
TEST(SplitTopLevelObject, MalformedInputShortensTheList) {
    struct Case {
        const char* name;
        std::string in;
        std::vector<std::string> keys;
    };
    // In the array case "arr" is no object, so its key is kept with an empty body and reading
    // moves on to the next comma, the one inside [1, 2]. There a key is expected but 2 follows, so
    // the list ends and "b" is lost. An object cut off by the end of the text drops its key, while
    // a cut-off scalar keeps it.
    const Case cases[] = {
        {"no brace", "\"a\": {}", {}},
        {"array with a comma ends the list at the comma", "{\"a\":{}, \"arr\": [1, 2], \"b\": {}}", {"a", "arr"}},
        {"missing colon", "{\"a\":{}, \"b\" {}, \"c\":{}}", {"a"}},
        {"unterminated object drops its pair", "{\"a\":{}, \"b\": {\"x\": 1", {"a"}},
        {"key that is no string", "{\"a\":{}, b: {}}", {"a"}},
        {"scalar at the end of the text", "{\"a\": 1", {"a"}},
        {"empty object", "{}", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> keys;
        for (const auto& p : SplitTopLevelObject(c.in)) keys.push_back(p.key);
        EXPECT_EQ(keys, c.keys) << c.name;
    }
}

TEST(FindJsonValue, Table) {
    struct Case {
        const char* name;
        std::string body;
        std::string key;
        bool ok;
        std::string value;
    };
    // The search takes the first quoted key anywhere in the body, nested objects included, and
    // does not try again. In "text": "value", "value": 2 the first match is the string value;
    // after the comma comes a quote instead of a colon, so the lookup fails although a real key
    // follows. A closing brace ends a bare token but a closing bracket does not, hence "5]".
    // Strings come back decoded, while arrays and objects come back as raw text with their
    // brackets.
    const Case cases[] = {
        {"string is decoded", R"("type":"slider","value": "a\"b")", "value", true, "a\"b"},
        {"number", R"("value": 0.5, "x": 1)", "value", true, "0.5"},
        {"true", R"("value":true})", "value", true, "true"},
        {"array of strings keeps its brackets", R"("value": ["a", "b,]"] ,)", "value", true, R"(["a", "b,]"])"},
        {"object keeps its braces", R"("value": {"k": {"z": 1}} )", "value", true, R"({"k": {"z": 1}})"},
        {"closing bracket does not end a token", R"("value": 5])", "value", true, "5]"},
        {"empty token succeeds", R"("value": })", "value", true, ""},
        {"commas after the colon are skipped", R"("value": , "x")", "value", true, "x"},
        {"token ends at a line break", "\"value\": 12\n", "value", true, "12"},
        {"first occurrence anywhere, even nested", R"("o": {"value": 1}, "value": 2)", "value", true, "1"},
        {"a first occurrence as a string value, with no colon after it, fails", R"("text": "value", "value": 2)",
         "value", false, ""},
        {"an escaped quote is no key quote", R"("a": "\"value\"", "value": 2)", "value", true, "2"},
        {"case-sensitive", R"("Value": 1)", "value", false, ""},
        {"missing", R"("x": 1)", "value", false, ""},
        {"no colon", R"("value" 1)", "value", false, ""},
        {"unterminated string", R"("value": "abc)", "value", false, ""},
        {"unterminated array", R"("value": [1, 2)", "value", false, ""},
        {"separators including commas before the colon", "\"value\" ,\n: 3", "value", true, "3"},
    };
    for (const auto& c : cases) {
        std::string v = "unchanged";
        bool ok = FindJsonValue(c.body, c.key, v);
        EXPECT_EQ(ok, c.ok) << c.name;
        // The value is checked only where success is expected, so the table makes no promise about
        // the output after a failed lookup.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.name;
        }
    }
}

TEST(ReadJsonStringArray, Table) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> items;
    };
    // Commas between items are optional, but the first item that is no string ends the list: ["a",
    // 2, "c"] gives only "a". An absent key, a value that is no array and an empty array all give
    // the same empty list.
    const Case cases[] = {
        {"strings", R"("items": ["Low", "High"])", {"Low", "High"}},
        {"trailing and missing commas", R"("items": ["a" "b",, "c",])", {"a", "b", "c"}},
        {"a number ends the list", R"("items": ["a", 2, "c"])", {"a"}},
        {"empty array", R"("items": [])", {}},
        {"not an array", R"("items": "abc")", {}},
        {"missing", R"("x": [])", {}},
        {"escapes decoded", R"("items": ["a\"b", "c\\d"])", {"a\"b", "c\\d"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadJsonStringArray(c.body, "items"), c.items) << c.name;
}

TEST(ReplaceJsonValue, Table) {
    struct Case {
        const char* name;
        std::string in;
        std::string prop;
        std::string repl;
        bool ok;
        std::string out;
    };
    // The replacement goes in as raw JSON text, so the caller supplies the quotes for a string: 42
    // is written bare and "\"c\"" as "c". Comments are ignored when looking for the key and its
    // value but stay in the text. The key has to be at the top level, unlike the lookup in
    // FindJsonValue, and commas before the colon make the edit fail where that lookup skips them.
    // With 5 6 only the first token changes, giving 7 6, because the rest is not part of the
    // value.
    const Case cases[] = {
        {"quoted old value replaced by an unquoted number", "{\"p\": {\"value\": \"x\"}}", "p", "42", true,
         "{\"p\": {\"value\": 42}}"},
        {"spaces and line break after the value are kept", "{\"p\": {\"value\": 5   \r\n}}", "p", "7", true,
         "{\"p\": {\"value\": 7   \r\n}}"},
        {"value before a comma", "{\"p\":{\"value\":1,\"min\":0}}", "p", "0.5", true,
         "{\"p\":{\"value\":0.5,\"min\":0}}"},
        {"escaped quote inside the old string", R"({"p":{"value":"a\"b" }})", "p", "\"c\"", true,
         R"({"p":{"value":"c" }})"},
        {"property without value is untouched, the next one too", "{\"p\":{\"t\":1},\"q\":{\"value\":2}}", "p", "9",
         false, "{\"p\":{\"t\":1},\"q\":{\"value\":2}}"},
        {"missing property", "{\"p\":{\"value\":1}}", "x", "9", false, "{\"p\":{\"value\":1}}"},
        {"the key must be a top-level key", "{\"o\":{\"p\":{\"value\":1}},\"p\":{\"value\":2}}", "p", "9", true,
         "{\"o\":{\"p\":{\"value\":1}},\"p\":{\"value\":9}}"},
        {"a top-level key that is no object has no value", "{\"p\": 5, \"q\": {\"value\": 1}}", "p", "9", false,
         "{\"p\": 5, \"q\": {\"value\": 1}}"},
        {"no colon after value", "{\"p\":{\"value\" 1}}", "p", "9", false, "{\"p\":{\"value\" 1}}"},
        {"commas are not skipped before the colon", "{\"p\":{\"value\",: 1}}", "p", "9", false,
         "{\"p\":{\"value\",: 1}}"},
        {"unterminated old string is not replaced", "{\"p\":{\"value\": \"abc}}", "p", "9", false,
         "{\"p\":{\"value\": \"abc}}"},
        {"commented-out value is skipped", "{\"p\":{ // \"value\": 1\n \"value\": 2}}", "p", "3", true,
         "{\"p\":{ // \"value\": 1\n \"value\": 3}}"},
        {"comment after the value survives", "{\"p\":{\"value\": 2 // two\n}}", "p", "3", true,
         "{\"p\":{\"value\": 3 // two\n}}"},
        {"block comment before the colon", "{\"p\":{\"value\" /*c*/ : 2}}", "p", "3", true,
         "{\"p\":{\"value\" /*c*/ : 3}}"},
        {"property key inside a comment is not the property", "{/* \"p\":{\"value\":0} */ \"p\":{\"value\":1}}", "p",
         "2", true, "{/* \"p\":{\"value\":0} */ \"p\":{\"value\":2}}"},
        {"an array old value is replaced whole", "{\"p\":{\"value\": [1, {\"a\": 2}], \"x\": 1}}", "p", "0", true,
         "{\"p\":{\"value\": 0, \"x\": 1}}"},
        {"an object old value is replaced whole", "{\"p\":{\"value\":{\"a\":1,\"b\":2}},\"q\":{}}", "p", "0", true,
         "{\"p\":{\"value\":0},\"q\":{}}"},
        {"the old token is what the loader reads", "{\"p\":{\"value\": 5 6\n}}", "p", "7", true,
         "{\"p\":{\"value\": 7 6\n}}"},
        {"value at the end of the text", "{\"p\":{\"value\": 1", "p", "2", false, "{\"p\":{\"value\": 1"},
    };
    for (const auto& c : cases) {
        std::string t = c.in;
        EXPECT_EQ(ReplaceJsonValue(t, c.prop, c.repl), c.ok) << c.name;
        // Compared after failures too: a call that returns false has to leave the text exactly as
        // it was.
        EXPECT_EQ(t, c.out) << c.name;
    }
}

TEST(InStringTracking, EscapedBackslashBeforeClosingQuoteKeepsTheStringOpen) {
    // "a\\" ends the string for a reader, but the bracket matcher only looks
    // at the byte before the quote, so it stays inside a string until the
    // next unescaped quote: the brace inside "x}" then closes the object.
    std::string body = R"("value": {"s": "a\\", "t": "x}"})";
    std::string v;
    ASSERT_TRUE(FindJsonValue(body, "value", v));
    EXPECT_EQ(v, R"({"s": "a\\", "t": "x})");
}

}  // namespace

namespace {

TEST(ReplaceJsonValues, OnePassLikeOneAtATime) {
    const std::string text =
        "{ // c\n \"a\": {\"value\": 1}, \"b\": {\"value\": \"x\"}, \"a\": {\"value\": 3}, \"n\": {} }";
    std::string batch = text;
    // The result counts applied edits and not distinct names: "b" and the two edits of "a" make 3.
    // The name that does not occur and "n", which has no value, add nothing and do not stop the
    // others.
    EXPECT_EQ(ReplaceJsonValues(batch, {{"b", "\"y\""}, {"a", "5"}, {"missing", "0"}, {"n", "0"}, {"a", "6"}}), 3);
    std::string single = text;
    // Leaves out the two names that cannot be replaced, since the one-at-a-time call returns false
    // for them and the ASSERT would end the test.
    for (auto [n, v] : std::vector<std::pair<std::string, std::string>>{{"b", "\"y\""}, {"a", "5"}, {"a", "6"}})
        ASSERT_TRUE(ReplaceJsonValue(single, n, v));
    EXPECT_EQ(batch, single);
    // The later edit of a name wins, so "a" becomes 6 and not 5. Only the first "a" in the text is
    // touched; the second key of the same name keeps its 3.
    EXPECT_EQ(batch, "{ // c\n \"a\": {\"value\": 6}, \"b\": {\"value\": \"y\"}, \"a\": {\"value\": 3}, \"n\": {} }");
}

}  // namespace
