// The text rules of the UI protocol: key location, the three readers, the
// escaping of notice strings, the request head and the exact notice texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mainwindow/ui_protocol.h"

namespace {

// Runs literal requests through the UI protocol readers and compares the notice formatters' output
// with complete expected strings. The reader tables come first, because the request tests after
// them depend on the same rules for finding a key and reading its value. Where a reader fills an
// output argument, the loop loads a known value first, so a failed read can be told from one that
// overwrote its output. The tests share no state and need no window, and each loop names the
// current input in its failure trace.
struct StringCase {
    const char* text;
    const char* key;
    std::optional<std::string> expected;  // nullopt: false, output untouched
};

TEST(UiProtocolReaders, ReadUiStringTable) {
    // Raw literals pass backslashes to the reader unchanged, so \" arrives there as two
    // characters. Rows that need a real tab, a real line break or a backslash as the very last
    // character use ordinary literals instead.
    const StringCase cases[] = {
        {R"({"action":"apply"})", "action", "apply"},
        {R"({"action" : "apply"})", "action", "apply"},
        {"{\"action\"\t:\t\"apply\"}", "action", "apply"},
        {R"({"action":5})", "action", std::nullopt},
        {R"({"action" x:"apply"})", "action", std::nullopt},
        {R"({"Action":"apply"})", "action", std::nullopt},
        {R"({"other":"x"})", "action", std::nullopt},
        // Line breaks are not blanks: the value is not found.
        {"{\"action\"\n:\"apply\"}", "action", std::nullopt},
        // Backslash rules: \" -> ", \\ -> \, \n -> n, \u -> u plus the digits.
        {R"({"prompt":"say \"hi\""})", "prompt", "say \"hi\""},
        {R"({"prompt":"a\\b"})", "prompt", "a\\b"},
        {R"({"prompt":"line\nnext"})", "prompt", "linennext"},
        {R"({"prompt":"\u4e2d"})", "prompt", "u4e2d"},
        // No closing quote: runs to the end; a trailing backslash is kept.
        {R"({"prompt":"open)", "prompt", "open"},
        {"{\"prompt\":\"end\\", "prompt", "end\\"},
        {R"({"prompt":""})", "prompt", ""},
        // An escaped quote is no quote: \"url\" inside a value does not match.
        {R"({"note":"\"url\"","url":"x"})", "url", "x"},
        // First occurrence wins, wherever it stands, even inside a string.
        {R"({"note":"say "url":"no"","url":"x"})", "url", "no"},
        {R"({"data":{"url":"inner"},"url":"outer"})", "url", "inner"},
        // The first occurrence without a colon hides the later one.
        {R"({"list":["url"],"url":"x"})", "url", std::nullopt},
        {R"({"name":"中文 名称"})", "name", "中文 名称"},
    };
    for (const StringCase& c : cases) {
        // The reader must leave this text alone when it returns false. An expected empty string is
        // different: that read succeeds and has to clear the text.
        std::string out = "untouched";
        bool ok = ReadUiString(c.text, c.key, out);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ok, c.expected.has_value());
        EXPECT_EQ(out, c.expected.value_or("untouched"));
    }
}

// The key is "idx" for all rows. An empty optional means the read returns false and keeps the
// caller's number.
struct IntCase {
    const char* text;
    std::optional<int32_t> expected;
};

TEST(UiProtocolReaders, ReadUiIntTable) {
    // Digits are taken up to the first character that is not one, so 5.9 gives 5 and 1e3 gives 1,
    // and leading zeros stay decimal. A minus must be followed directly by a digit. Values outside
    // 32 bits are refused, not clamped: -2147483648 is read, -2147483649 is not.
    const IntCase cases[] = {
        {R"({"idx":3})", 3},
        {R"({"idx" : 3 })", 3},
        {R"({"idx":-1})", -1},
        {R"({"idx":0})", 0},
        {R"({"idx":007})", 7},
        {R"({"idx":5.9})", 5},
        {R"({"idx":1e3})", 1},
        {R"({"idx":"3"})", std::nullopt},
        {R"({"idx":+3})", std::nullopt},
        {R"({"idx":- 3})", std::nullopt},
        {R"({"idx":-})", std::nullopt},
        {R"({"idx":true})", std::nullopt},
        {R"({"idx":})", std::nullopt},
        {R"({"idx":)", std::nullopt},
        {R"({"id":3})", std::nullopt},
        {R"({"idx":2147483647})", 2147483647},
        {R"({"idx":-2147483648})", INT32_MIN},
        {R"({"idx":2147483648})", std::nullopt},
        {R"({"idx":-2147483649})", std::nullopt},
        {R"({"idx":99999999999999999999999})", std::nullopt},
    };
    for (const IntCase& c : cases) {
        // No row expects 42, so finding it afterwards proves that nothing was written.
        int32_t out = 42;
        bool ok = ReadUiInt(c.text, "idx", out);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ok, c.expected.has_value());
        EXPECT_EQ(out, c.expected.value_or(42));
    }
}

// The flag is an integer that changes only when the value starts with an unquoted lower-case true
// or false. Just the start is compared, so trueish counts as true. Numbers, quoted words, cut-off
// words and a missing key leave the flag as it was.
TEST(UiProtocolReaders, ReadUiBoolTable) {
    struct Case {
        const char* text;
        // Chosen so that a wrong write shows: readable values start from the opposite state, and
        // some unreadable ones from 5 or 7, which a read of true or false could not produce.
        int32_t start;
        int32_t expected;
    };
    const Case cases[] = {
        {R"({"b":true})", 0, 1},   {R"({"b":false})", 1, 0},   {R"({"b" : true})", 0, 1}, {R"({"b":trueish})", 0, 1},
        {R"({"b":"true"})", 0, 0}, {R"({"b":"false"})", 1, 1}, {R"({"b":1})", 0, 0},      {R"({"b":0})", 1, 1},
        {R"({})", 7, 7},           {R"({"b":tru})", 5, 5},     {R"({"b":TRUE})", 0, 0},   {R"({"b":fals})", 1, 1},
    };
    for (const Case& c : cases) {
        int32_t flag = c.start;
        ReadUiBool(c.text, "b", flag);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(flag, c.expected);
    }
}

TEST(UiProtocolReaders, EscapeUiTextTable) {
    // Both sides are std::string because one row holds a zero byte in the middle. A plain C string
    // would end there and the row would test only "a".
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"a\"b", "a\\\"b"},
        {"a\\b", "a\\\\b"},
        {"l1\nl2\r\tx", "l1\\nl2\\r\\tx"},
        {std::string("\x01", 1), "\\u0001"},
        {std::string("\x1f", 1), "\\u001f"},
        {std::string("a\0b", 3), "a\\u0000b"},
        {"\x7f", "\x7f"},
        {"中文 😀", "中文 😀"},
        {"</script>", "</script>"},
        // Invalid UTF-8 never reaches the page as such.
        {"a\xff"
         "b",
         "a\xef\xbf\xbd"
         "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(EscapeUiText(c.in), c.out);
    }
}

// Ties the writer to the reader: what EscapeUiText produces must survive ReadUiString, apart from
// control characters, whose short escapes lose their backslash and keep the letter.
TEST(UiProtocolReaders, EscapedTextReadsBackThroughReadUiString) {
    const std::string samples[] = {"say \"hi\" \\ now", "tab\there", "中文"};
    for (const std::string& s : samples) {
        // The sample sits between other text of a whole request, so a quote left unescaped would
        // end the value early and the comparison below would fail.
        std::string request = "{\"action\":\"x\",\"prompt\":\"" + EscapeUiText(s) + "\"}";
        std::string out;
        ASSERT_TRUE(ReadUiString(request, "prompt", out));
        // \t reads back as the letter t: the protocol's own rule.
        std::string expected = s;
        // For example "tab", a tab and "here" are sent as tab\there and come back as "tabthere".
        for (char& c : expected)
            if (c == '\t') c = 't';
        EXPECT_EQ(out, expected);
    }
}

// The head has no failure result: an unknown, unquoted or missing action gives None, and an index
// that is missing or not a number gives -1. The two are independent, so "Apply" is not recognised
// because of its capital letter but still delivers index 1. Ready is the exception, reporting -1
// even though its request carries 4.
TEST(UiProtocolRequests, HeadReadsActionAndIndex) {
    struct Case {
        const char* text;
        UiAction action;
        int32_t idx;
    };
    const Case cases[] = {
        {R"({"action" : "apply" , "idx" : 3})", UiAction::Apply, 3},
        {R"({"action":"apply","idx":"3"})", UiAction::Apply, -1},
        {R"({"action":"apply"})", UiAction::Apply, -1},
        {R"({"action":"ready","idx":4})", UiAction::Ready, -1},
        {R"({"action":"Apply","idx":1})", UiAction::None, 1},
        {R"({"action":"apply ","idx":1})", UiAction::None, 1},
        {R"({"action":apply})", UiAction::None, -1},
        {R"({"idx":1})", UiAction::None, -1},
        {"", UiAction::None, -1},
        {R"({"action":"menu","cmd":"remove"})", UiAction::Menu, -1},
        {R"({"action":"stop"})", UiAction::Stop, -1},
        {R"({"action":"monitor"})", UiAction::Monitor, -1},
        {R"({"action":"settings"})", UiAction::Settings, -1},
        {R"({"action":"user-context"})", UiAction::UserContext, -1},
        {R"({"action":"track"})", UiAction::Track, -1},
        {R"({"action":"save-settings"})", UiAction::SaveSettings, -1},
        {R"({"action":"save-monitor"})", UiAction::SaveMonitor, -1},
        {R"({"action":"about-link"})", UiAction::AboutLink, -1},
        {R"({"action":"prop-change","idx":2})", UiAction::PropChange, 2},
        {R"({"action":"prop-save"})", UiAction::PropSave, -1},
        {R"({"action":"prop-cancel"})", UiAction::PropCancel, -1},
        {R"({"action":"open-url"})", UiAction::OpenUrl, -1},
        {R"({"action":"store-download"})", UiAction::StoreDownload, -1},
        {R"({"action":"design-apply"})", UiAction::DesignApply, -1},
        {R"({"action":"design-vault-delete"})", UiAction::DesignVaultDelete, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        UiRequestHead head = ReadUiRequestHead(c.text);
        EXPECT_EQ(head.action, c.action);
        EXPECT_EQ(head.idx, c.idx);
    }
}

// Command names match with exact case, and a request without cmd gives None, so callers have one
// value to test for anything they cannot handle.
TEST(UiProtocolRequests, MenuCommands) {
    EXPECT_EQ(ReadUiMenuCommand(R"({"cmd":"apply"})"), UiMenuCommand::Apply);
    EXPECT_EQ(ReadUiMenuCommand(R"({"cmd":"customize"})"), UiMenuCommand::Customize);
    EXPECT_EQ(ReadUiMenuCommand(R"({"cmd":"about"})"), UiMenuCommand::About);
    EXPECT_EQ(ReadUiMenuCommand(R"({"cmd":"openLocation"})"), UiMenuCommand::OpenLocation);
    EXPECT_EQ(ReadUiMenuCommand(R"({"cmd":"copyPath"})"), UiMenuCommand::CopyPath);
    EXPECT_EQ(ReadUiMenuCommand(R"({"cmd":"remove"})"), UiMenuCommand::Remove);
    EXPECT_EQ(ReadUiMenuCommand(R"({"cmd":"openlocation"})"), UiMenuCommand::None);
    EXPECT_EQ(ReadUiMenuCommand(R"({"action":"menu"})"), UiMenuCommand::None);
}

// A missing or empty type means no event at all, while unusable data only empties the payload. The
// payload is the object's own text, cut out by counting braces: for {"a":{"b":1}} the depth goes
// 1, 2, 1, 0 and the copy ends at 0. An array, or an object that never gets back to 0, gives an
// empty payload.
TEST(UiProtocolRequests, TrackPayload) {
    struct Case {
        const char* text;
        std::optional<std::string> name;
        std::string payload;
    };
    const Case cases[] = {
        {R"({"action":"track","type":"x","data":{"a":{"b":1}}})", "x", R"({"a":{"b":1}})"},
        {R"({"action":"track","type":"x","data":[1]})", "x", ""},
        {R"({"action":"track","type":"","data":{}})", std::nullopt, ""},
        {R"({"action":"track","data":{}})", std::nullopt, ""},
        {R"({"action":"track","type":"x"})", "x", ""},
        {R"({"action":"track","type":"x","data":{"a":1)", "x", ""},
        {R"({"action":"track","type":"x","data" junk : 	{"k":"v"}})", "x", R"({"k":"v"})"},
        // Strings are not considered while counting braces.
        {R"({"action":"track","type":"x","data":{"s":"}"}})", "x", R"({"s":"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto ev = ReadUiTrackEvent(c.text);
        // Has to stop the test on a mismatch, because the lines below dereference both optionals.
        ASSERT_EQ(ev.has_value(), c.name.has_value());
        // Rows without a name expect no event, so their payload column is not compared.
        if (!ev) continue;
        EXPECT_EQ(ev->name, *c.name);
        EXPECT_EQ(ev->payload, c.payload);
    }
}

TEST(UiProtocolRequests, UserContextAndLoginPayload) {
    UiUserContext a = ReadUiUserContext(R"({"action":"user-context","user_id":0,"token":"abc"})");
    EXPECT_EQ(a.userId, 0);
    EXPECT_EQ(a.token, "abc");
    // A quoted number is not read as an integer, so the id stays 0, the same result as a real 0 in
    // the request above. A missing token reads as empty.
    UiUserContext b = ReadUiUserContext(R"({"action":"user-context","user_id":"5"})");
    EXPECT_EQ(b.userId, 0);
    EXPECT_EQ(b.token, "");
    UiUserContext c = ReadUiUserContext(R"({"action":"user-context","user_id":5,"token":"t"})");
    EXPECT_EQ(c.userId, 5);
    EXPECT_EQ(FormatUserLoginPayload(c.userId), R"({"user_id":5})");
    // The lowest 32-bit value has no positive counterpart in its type, so it would expose a
    // formatter that negates the number before writing its digits.
    EXPECT_EQ(FormatUserLoginPayload(INT32_MIN), R"({"user_id":-2147483648})");
}

TEST(UiProtocolRequests, StoreAndDesignFields) {
    // A download needs a url that is not empty and a code, otherwise there is no result. The name
    // may be missing and is then empty.
    EXPECT_FALSE(ReadUiStoreDownload(R"({"url":"http://a/x.zip"})"));
    EXPECT_FALSE(ReadUiStoreDownload(R"({"url":"","code":"c"})"));
    auto dl = ReadUiStoreDownload(R"({"url":"http://a/x.zip","code":"c1"})");
    ASSERT_TRUE(dl);
    EXPECT_EQ(dl->url, "http://a/x.zip");
    EXPECT_EQ(dl->code, "c1");
    EXPECT_EQ(dl->name, "");

    // Here videoUrl is the required field, for images as well. The prompt may be missing, and an
    // empty type falls back to "video".
    EXPECT_FALSE(ReadUiDesignApply(R"({"prompt":"p"})"));
    auto da = ReadUiDesignApply(R"({"videoUrl":"http://a/v.mp4","prompt":"a \"cat\"","type":""})");
    ASSERT_TRUE(da);
    EXPECT_EQ(da->prompt, "a \"cat\"");
    EXPECT_EQ(da->type, "video");
    auto img = ReadUiDesignApply(R"({"videoUrl":"http://a/p.png","type":"image"})");
    ASSERT_TRUE(img);
    EXPECT_EQ(img->type, "image");
    EXPECT_EQ(img->prompt, "");
}

TEST(UiProtocolRequests, WebOrMailAddresses) {
    const std::pair<const char*, bool> cases[] = {
        {"http://example.com", true},
        {"HTTPS://example.com", true},
        {"mailto:a@b.c", true},
        {"MailTo:a@b.c", true},
        {"https:", true},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"C:\\Windows\\notepad.exe", false},
        {"javascript:alert(1)", false},
        {" http://x", false},
        {"httpx://x", false},
        {"http", false},
        {"", false},
        {"ftp://x", false},
    };
    for (auto& [addr, ok] : cases) {
        SCOPED_TRACE(addr);
        EXPECT_EQ(IsWebOrMailAddress(addr), ok);
    }
}

// Whole strings are compared, so the order of keys, the absence of spaces and the choice between
// numbers, booleans and quoted text are all fixed here. Adding or moving a field in a formatter
// means changing its expected text too.
TEST(UiProtocolNotices, ExactTexts) {
    EXPECT_EQ(FormatSelectedNotice(-1), R"({"type":"selected","idx":-1})");
    EXPECT_EQ(FormatSelectedNotice(12), R"({"type":"selected","idx":12})");
    EXPECT_EQ(FormatFilterNotice("a\"b"), R"({"type":"filter","q":"a\"b"})");
    EXPECT_EQ(FormatThemesNotice({}), R"({"type":"themes","items":[]})");

    // Sets both optional addresses, while the item after it sets neither. An absent thumb or video
    // drops its key from the output instead of writing null or an empty string, but hasProps is
    // written either way.
    UiThemeItem full{
        0, "T \"1\"", "A\\", "科技", "kvs://wallpapers.local/f/p.jpg", true, "kvs://wallpapers.local/f/scene.mp4"};
    UiThemeItem bare{1, "Line\nBreak", "", "全部", std::nullopt, false, std::nullopt};
    EXPECT_EQ(
        FormatThemesNotice({full, bare}),
        R"({"type":"themes","items":[{"idx":0,"title":"T \"1\"","author":"A\\","cat":"科技",)"
        R"("thumb":"kvs://wallpapers.local/f/p.jpg","hasProps":true,"video":"kvs://wallpapers.local/f/scene.mp4"},)"
        R"({"idx":1,"title":"Line\nBreak","author":"","cat":"全部","hasProps":false}]})");

    // Gives only the first five values, which pins the defaults of the rest: maxFps 0, onBattery 1
    // and pauseLocked true. The next check sets all eight.
    EXPECT_EQ(FormatOpenSettingsNotice({true, true, false, false, 100}),
              R"({"type":"open-settings","values":{"autostart":true,"pauseMax":true,"pauseFocus":false,)"
              R"("interactive":false,"volume":100,"maxFps":0,"onBattery":1,"pauseLocked":true}})");
    EXPECT_EQ(FormatOpenSettingsNotice({true, true, false, false, 100, 15, 2, false}),
              R"({"type":"open-settings","values":{"autostart":true,"pauseMax":true,"pauseFocus":false,)"
              R"("interactive":false,"volume":100,"maxFps":15,"onBattery":2,"pauseLocked":false}})");

    EXPECT_EQ(FormatOpenMonitorNotice({{"DELL U2720Q", 3840, 2160, true}, {"显示器", 1280, 720, false}}, -1, true),
              R"({"type":"open-monitor","monitors":[{"name":"DELL U2720Q","w":3840,"h":2160,"primary":true},)"
              R"({"name":"显示器","w":1280,"h":720,"primary":false}],"selected":-1,"all":true})");
    // The selected index is written as given, even though the list is empty and has no entry 2.
    EXPECT_EQ(FormatOpenMonitorNotice({}, 2, false),
              R"({"type":"open-monitor","monitors":[],"selected":2,"all":false})");

    // An empty preview is still written as "", unlike the optional addresses of a theme item.
    EXPECT_EQ(FormatOpenAboutNotice({3, "t", "a", "d\x01", "mailto:x@y", "/w/f", ""}),
              R"({"type":"open-about","themeIdx":3,"title":"t","author":"a","desc":"d\u0001",)"
              R"("contact":"mailto:x@y","dir":"/w/f","preview":""})");

    // Each property is already JSON text and goes into the array unquoted and unescaped, joined by
    // commas. A caller that passes malformed text therefore spoils the whole notice.
    EXPECT_EQ(FormatOpenPropertiesNotice("自定义参数 — X", 2, "dir", {R"({"a":1})", R"({"b":2})"}),
              R"({"type":"open-properties","title":"自定义参数 — X","themeIdx":2,"themeDir":"dir",)"
              R"("props":[{"a":1},{"b":2}]})");

    EXPECT_EQ(FormatDesignApplyProgressNotice("下载中", 40),
              R"({"type":"design-apply-progress","stage":"下载中","progress":40})");
    EXPECT_EQ(FormatDesignApplyDoneNotice(), R"({"type":"design-apply-done"})");
    EXPECT_EQ(FormatDesignApplyFailedNotice("x\ny"), R"({"type":"design-apply-failed","error":"x\ny"})");
    EXPECT_EQ(FormatStoreDownloadProgressNotice(7, ""), R"({"type":"store-dl-progress","pct":7,"stage":""})");
    // On success the error text is dropped and its key left out; it appears only together with ok
    // false.
    EXPECT_EQ(FormatStoreDownloadDoneNotice(true, "ignored"), R"({"type":"store-dl-done","ok":true})");
    EXPECT_EQ(FormatStoreDownloadDoneNotice(false, "坏"), R"({"type":"store-dl-done","ok":false,"error":"坏"})");
}

}  // namespace
