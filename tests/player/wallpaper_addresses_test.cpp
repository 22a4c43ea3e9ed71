// Addresses that the wallpaper window builds: entry path splitting, host
// names and entry addresses.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/util/checksum.h"
#include "player/wallpaper_wnd.h"
#include "support/harness.h"

TEST(WallpaperAddresses, SplitEntryPath) {
    struct Case {
        const char* path;
        bool ok;
        const char* folder;
        const char* entry;
    } cases[] = {
        {"/home/u/themes/a/index.html", true, "/home/u/themes/a", "/index.html"},
        {"C:\\w\\theme/index 2.html", true, "C:\\w\\theme", "/index 2.html"},
        {"/a/b\\c.html", true, "/a/b", "/c.html"},
        {"index.html", false, "", ""},
    };
    // The cut is at the last separator of either kind, and the entry gets a forward slash:
    // "/a/b\c.html" gives "/a/b" and "/c.html".
    for (const Case& c : cases) {
        std::string f, e;
        EXPECT_EQ(SplitEntryPath(c.path, f, e), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(f, c.folder);
            EXPECT_EQ(e, c.entry);
        }
    }
}

TEST(WallpaperAddresses, HostNamesAreTheFoldersOwn) {
    testing_support::TempDir dir;
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    std::filesystem::create_directory_symlink(dir / "a", dir / "link");
    const std::string a = WallpaperHostName(dir / "a");
    // The SHA-256 of the canonical path, cut to 16 hex digits, between the
    // prefix and the suffix.
    const std::string canonical = std::filesystem::canonical(dir / "a").string();
    EXPECT_EQ(a, "wp-" + platform::Sha256Hex(canonical).substr(0, 16) + ".local");
    // The expected name above is computed with Sha256Hex itself, so only a fixed digest can show a
    // wrong hash.
    EXPECT_EQ(platform::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(a.size(), 3u + 16u + 6u);
    EXPECT_NE(a, WallpaperHostName(dir / "b"));
    // Every way of naming one folder is one origin.
    EXPECT_EQ(a, WallpaperHostName(dir / "link"));
    EXPECT_EQ(a, WallpaperHostName(dir / "b/../a"));
}

TEST(WallpaperAddresses, EntryAddressIsPercentEncoded) {
    const struct {
        const char* entry;
        const char* address;
    } cases[] = {
        {"/index.html", "kvs://wp-x.local/index.html"}, {"/100%.html", "kvs://wp-x.local/100%25.html"},
        {"/%41.html", "kvs://wp-x.local/%2541.html"},   {"/a b#c?d.html", "kvs://wp-x.local/a%20b%23c%3Fd.html"},
        {"/主页.html", "kvs://wp-x.local/主页.html"},
    };
    // A percent sign already in a file name is encoded too: "%41" becomes "%2541", so decoding
    // gives back "%41" and not "A".
    for (const auto& c : cases) EXPECT_EQ(EntryAddress("wp-x.local", c.entry), c.address) << c.entry;
}
