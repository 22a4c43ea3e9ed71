// The virtual host's file rules without a web view: which paths resolve,
// MIME types, and byte-range headers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/paths.h"
#include "platform/web/virtual_host.h"
#include "support/harness.h"

using testing_support::TempDir;
using testing_support::WriteFile;

TEST(WebViewFiles, ResolvesOnlyRegularFilesInsideTheFolder) {
    TempDir root;
    TempDir outside;
    const std::string theme = root / "theme";
    mkdir(theme.c_str(), 0755);
    mkdir((theme + "/img").c_str(), 0755);
    WriteFile(theme + "/index.html", "x");
    WriteFile(theme + "/img/a b.png", "x");
    WriteFile(root / "sibling.txt", "x");
    WriteFile(outside / "secret", "x");
    // Two ways out through links: one names an outside file directly, the other an outside
    // directory that a longer path then walks through. Both have to be refused after links are
    // resolved, since the request text itself looks harmless.
    symlink((outside / "secret").c_str(), (theme + "/leak").c_str());
    symlink(outside.path().c_str(), (theme + "/out").c_str());
    // A relative target is resolved from the link's own directory, so this one stays inside the
    // folder. It is accepted, and the result names the target "/img/a b.png", not the link.
    symlink("img/a b.png", (theme + "/inside-link.png").c_str());
    // The sibling's name begins with the folder's name. A plain string-prefix test of the resolved
    // path would let "/../theme-evil/x" pass, so the row for it pins the check to a whole path
    // component.
    mkdir((root / "theme-evil").c_str(), 0755);
    WriteFile(root / "theme-evil/x", "x");

    struct Case {
        const char* path;
        const char* expect;  // relative to theme, or null for refused
    } cases[] = {
        {"/index.html", "/index.html"},
        {"/index.html?x=1#top", "/index.html"},
        {"/img/a%20b.png", "/img/a b.png"},
        {"/img/../index.html", "/index.html"},
        {"/inside-link.png", "/img/a b.png"},
        {"/../sibling.txt", nullptr},
        {"/%2e%2e/sibling.txt", nullptr},
        {"/img/%2e%2e/%2e%2e/sibling.txt", nullptr},
        {"/../theme-evil/x", nullptr},
        {"/leak", nullptr},
        {"/out/secret", nullptr},
        {"/img", nullptr},
        {"/", nullptr},
        {"/missing", nullptr},
        {"/index.html%00.png", nullptr},
        {"index.html", nullptr},
    };
    // Results come back with links resolved, so the expected paths are built on the canonical
    // folder. Otherwise the comparison would depend on whether the temporary directory itself lies
    // behind a link.
    const std::string real = platform::CanonicalPath(theme);
    for (const Case& c : cases) {
        auto got = platform::ResolveVirtualHostPath(theme, c.path);
        if (c.expect) {
            ASSERT_TRUE(got) << c.path;
            EXPECT_EQ(*got, real + c.expect) << c.path;
        } else {
            EXPECT_FALSE(got) << c.path << " -> " << got.value_or("");
        }
    }
}

TEST(WebViewFiles, MimeTypes) {
    EXPECT_EQ(platform::MimeTypeForPath("/a/b.JS"), "text/javascript");
    EXPECT_EQ(platform::MimeTypeForPath("/a/b.mjs"), "text/javascript");
    EXPECT_EQ(platform::MimeTypeForPath("/a/index.html"), "text/html");
    EXPECT_EQ(platform::MimeTypeForPath("/a/scene.mp4"), "video/mp4");
    EXPECT_EQ(platform::MimeTypeForPath("/a/s.css"), "text/css");
    EXPECT_EQ(platform::MimeTypeForPath("/a/f.woff2"), "font/woff2");
    // The dot belongs to a directory name and must not be read as the start of an extension.
    EXPECT_EQ(platform::MimeTypeForPath("/a.d/noext"), "application/octet-stream");
    EXPECT_EQ(platform::MimeTypeForPath("/a/x.unknown"), "application/octet-stream");
}

TEST(WebViewFiles, HtmlThatIsValidUtf8GetsTheCharset) {
    struct Case {
        const char* mime;
        // A std::string with an explicit length keeps the row that starts with a NUL byte at four
        // bytes. As a C string it would be empty, and empty HTML does get the charset.
        std::string content;
        const char* type;
    };
    const Case cases[] = {
        {"text/html", "<p>极光</p>", "text/html; charset=utf-8"},
        {"text/html", "plain ASCII", "text/html; charset=utf-8"},
        {"text/html", "\xEF\xBB\xBF<p>with a byte-order mark</p>", "text/html; charset=utf-8"},
        {"text/html", "", "text/html; charset=utf-8"},
        {"text/html", "<p>\xBC\xAB\xB9\xE2</p>", "text/html"},  // GBK
        {"text/html", std::string("\x00\xFF\xFE\x80", 4), "text/html"},
        {"text/html", "\xED\xA0\x80", "text/html"},  // an encoded surrogate is no UTF-8
        {"text/css", "a{content:'极'}", "text/css"},
        {"image/png", "\x89PNG", "image/png"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::ContentTypeFor(c.mime, c.content), c.type) << c.content;
}

TEST(WebViewFiles, ByteRanges) {
    struct Case {
        const char* header;
        uint64_t size;
        bool some;
        // Both ends are inclusive. With size 1000, "bytes=-100" starts at 1000 - 100 = 900 and
        // ends at 999, and "bytes=900-2000" is clipped to 999.
        uint64_t first, last;
        // Together with `some` this tells three outcomes apart: a usable range, a well-formed
        // range that the size cannot meet, and a header that yields neither, such as "bytes=5-2"
        // or a list of ranges.
        bool unsat;
    } cases[] = {
        {"bytes=0-99", 1000, true, 0, 99, false},
        {"bytes=500-", 1000, true, 500, 999, false},
        {"bytes=-100", 1000, true, 900, 999, false},
        {"bytes=-5000", 1000, true, 0, 999, false},
        {"bytes=900-2000", 1000, true, 900, 999, false},
        {"bytes=1000-", 1000, false, 0, 0, true},
        {"bytes=-0", 1000, false, 0, 0, true},
        {"bytes=5-2", 1000, false, 0, 0, false},
        {"bytes=0-1,5-6", 1000, false, 0, 0, false},
        {"items=0-1", 1000, false, 0, 0, false},
        {"bytes=a-b", 1000, false, 0, 0, false},
        {"", 1000, false, 0, 0, false},
        {"bytes=0-", 0, false, 0, 0, true},
    };
    for (const Case& c : cases) {
        // Fresh for each row, so a true left by one header cannot pass for the answer to the next.
        bool unsat = false;
        auto r = platform::ParseByteRange(c.header, c.size, &unsat);
        EXPECT_EQ(r.has_value(), c.some) << c.header;
        EXPECT_EQ(unsat, c.unsat) << c.header;
        // A failed EXPECT above does not end the loop, so the range is read only when there is
        // one.
        if (r && c.some) {
            EXPECT_EQ(r->first, c.first) << c.header;
            EXPECT_EQ(r->last, c.last) << c.header;
        }
    }
}
