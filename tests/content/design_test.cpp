// Generated designs: the vault key, titles and generated files byte for
// byte, and the worker end to end against a loopback server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "content/design.h"
#include "support/harness.h"
#include "support/http_server.h"

namespace fs = std::filesystem;
using testing_support::HttpTestServer;
using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

// Takes calendar numbers and converts them to what std::tm stores, years since 1900 and months
// from zero: 2026 and 3 become 126 and 2. The weekday and the day of the year stay zero.
std::tm Time(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return t;
}

// What one worker run reported. On success `text` is the path of the new theme folder, which the
// tests use to find its files; on failure it is the message.
struct DesignRun {
    std::vector<std::pair<int, std::string>> steps;
    int doneCount = 0;
    bool ok = false;
    std::string text;
};

// Runs the worker on this thread with a fixed start time; with `localFile`
// it copies that file instead of downloading `url`.
DesignRun RunDesign(const std::string& wallpapers, const std::string& url, const std::string& prompt,
                    const std::string& type, std::time_t start, const std::string& localFile = {}) {
    DesignRun run;
    auto request = std::make_unique<DesignRequest>();
    request->url = url;
    request->localFile = localFile;
    // The worker gets the vault key together with the local file, so a request built by hand has
    // to set both, as the last test does.
    if (!localFile.empty()) request->localKey = LocalFileVaultKey(localFile);
    request->prompt = prompt;
    request->type = type;
    request->wallpapersDir = wallpapers;
    request->startTime = start;
    request->progress = [&](int pct, std::string text) { run.steps.emplace_back(pct, std::move(text)); };
    request->done = [&](bool ok, std::string text) {
        ++run.doneCount;
        run.ok = ok;
        run.text = std::move(text);
    };
    // The callbacks write into the local `run` by reference, so they must all have been called by
    // the time this returns.
    DesignApply(std::move(request));
    return run;
}

// Keeps only the percentages, so a test can compare the whole sequence of stages and check single
// texts apart from it.
std::vector<int> Percents(const DesignRun& r) {
    std::vector<int> out;
    for (const auto& s : r.steps) out.push_back(s.first);
    return out;
}

// A private log, a loopback server and an empty wallpapers folder.
class DesignWorker : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so the tests can take a working
    // server for granted.
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        fs::create_directories(wp);
    }
    testing_support::Sandbox box;
    // Members are built in the order of declaration: `box` has to come before `env`, which reads
    // its folder, and `root` before `wp`. They are destroyed in reverse, so the variable is dealt
    // with before the sandbox goes.
    testing_support::ScopedEnv env{"TEMP", box.temp()};
    HttpTestServer server;
    TempDir root;
    std::string wp = root / "wallpapers";
};

// Equal numbers mean two names for one file. A file that cannot be read gives 0, so two missing
// files would compare equal, and stat follows symbolic links, so a link of that kind would match
// its target too.
ino_t Inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// The key is the last path segment without its query and last extension, and with characters
// outside the allowed set dropped: "we ird(1).jpg" becomes "weird1". When nothing is left, or the
// result is too long, it is "v" and eight hex digits instead.
TEST(DesignVault, Keys) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://cdn.example.com/media/abc-123.mp4?sig=xyz", "abc-123"},
        {"https://example.com/media/", "va40710cf"},         // nothing after the last slash
        {"https://example.com/媒体/视频.mp4", "v8038c4fe"},  // only characters outside the set
        {"https://example.com/a/x.tar.gz", "x.tar"},         // from the last dot on
        {"https://example.com/a/.hidden", ".hidden"},        // a leading dot is no extension
        {"https://example.com/a/we ird(1).jpg", "weird1"},
        {"no-slash.mp4", "no-slash"},
    };
    for (const auto& [url, key] : cases) EXPECT_EQ(DesignVaultKey(url), key) << url;
    // 200 characters are too many; 199 are kept.
    EXPECT_EQ(DesignVaultKey("https://e/" + std::string(199, 'a') + ".mp4"), std::string(199, 'a'));
    // Only the length is compared: nine characters are the "v" and eight digits of the fallback
    // key.
    EXPECT_EQ(DesignVaultKey("https://e/" + std::string(200, 'a') + ".mp4").size(), 9u);
    // The query takes no part in the hash.
    EXPECT_EQ(DesignVaultKey("https://example.com/media/?a=1"), "va40710cf");
}

TEST(DesignFiles, TitlesAndGeneratedFilesByteForByte) {
    const std::tm t = Time(2026, 3, 7, 9, 5, 2);
    EXPECT_EQ(DesignTitle("", false, t), "AI 设计 2026-03-07 09:05");
    EXPECT_EQ(DesignTitle("", true, t), "AI 图 2026-03-07 09:05");
    // 24 characters, the longest prompt a video title takes uncut. Each is three bytes in UTF-8,
    // so substr(0, 22 * 3) below cuts after the 22nd character and not inside one.
    const std::string p24 = "一二三四五六七八九十一二三四五六七八九十一二三四";
    EXPECT_EQ(DesignTitle(p24, false, t), "AI · " + p24);
    // The 25th character is dropped and an ellipsis takes its place.
    EXPECT_EQ(DesignTitle(p24 + "五", false, t), "AI · " + p24 + "…");
    EXPECT_EQ(DesignTitle(p24.substr(0, 22 * 3), true, t), "AI 图 · " + p24.substr(0, 22 * 3));
    // Picture titles have a shorter limit: 22 characters fit in the line above, and the 23rd is
    // cut here.
    EXPECT_EQ(DesignTitle(p24.substr(0, 23 * 3), true, t), "AI 图 · " + p24.substr(0, 22 * 3) + "…");
    // A character outside the basic plane counts two units and is never split.
    EXPECT_EQ(DesignTitle(std::string(23, 'a') + "😀", false, t), "AI · " + std::string(23, 'a') + "…");
    // Every part is padded to a fixed width and the name ends with the seconds, so two designs
    // started in the same second get the same name.
    EXPECT_EQ(DesignFolderName(t), "design-20260307090502");

    // The whole text is compared, so field order, indentation and the final newline count as well.
    // The inputs carry a quote, a line break and a backslash, each of which has to come out
    // escaped.
    EXPECT_EQ(DesignLivelyInfo("AI · 雨\"夜\"\n霓虹", "雨\"夜\"\n霓虹\\", false),
              "{\n"
              "  \"AppVersion\": \"2.0.6.0\",\n"
              "  \"Title\": \"AI · 雨\\\"夜\\\"\\n霓虹\",\n"
              "  \"Thumbnail\": \"\",\n"
              "  \"Preview\": \"\",\n"
              "  \"Desc\": \"由 AI 设计生成。提示词:雨\\\"夜\\\"\\n霓虹\\\\\",\n"
              "  \"Author\": \"AI\",\n"
              "  \"License\": \"MIT\",\n"
              "  \"Type\": 1,\n"
              "  \"FileName\": \"index.html\",\n"
              "  \"Arguments\": \"\",\n"
              "  \"IsAbsolutePath\": false,\n"
              "  \"Id\": null,\n"
              "  \"Tags\": null,\n"
              "  \"Version\": 1\n"
              "}\n");
    const std::string picture = DesignLivelyInfo("AI 图 · x", "x\x01", true);
    EXPECT_NE(picture.find("  \"Thumbnail\": \"thumbnail.jpg\",\n  \"Preview\": \"thumbnail.jpg\",\n  \"Desc\": "
                           "\"AI 生成静态图。提示词:x\\u0001\",\n"),
              std::string::npos)
        << picture;

    // The two pages share this head and the closing script; only the style rule and the media
    // element between them differ. The style element opened here is closed by that middle part.
    const std::string common1 =
        "<!doctype html>\n"
        "<html><head><meta charset=\"utf-8\"><title>AI Design</title>\n"
        "<style>html,body{margin:0;padding:0;height:100%;width:100%;background:#000;overflow:hidden}\n";
    const std::string common2 =
        "<script>\n"
        "window.livelyPropertyListener=function(){};\n"
        "window.livelyAudioListener=function(){};\n"
        "</script>\n"
        "</body></html>\n";
    EXPECT_EQ(DesignIndexHtml(false),
              common1 +
                  "video{position:fixed;inset:0;width:100%;height:100%;object-fit:cover}</style>\n</head><body>\n"
                  "<video src=\"scene.mp4\" autoplay muted loop playsinline></video>\n" +
                  common2);
    EXPECT_EQ(DesignIndexHtml(true),
              common1 +
                  "img{position:fixed;inset:0;width:100%;height:100%;object-fit:cover}</style>\n</head><body>\n"
                  "<img src=\"wallpaper.jpg\" alt=\"\">\n" +
                  common2);
}

TEST_F(DesignWorker, VideoMissHitSameSecondAndPicture) {
    testing_support::WriteFile(server.FilesDir() + "/clip.mp4", "not really a video");
    testing_support::WriteFile(server.FilesDir() + "/pic.jpg", "\xFF\xD8\xFF picture");
    const std::time_t t0 = 1767225600;  // a fixed moment; folder names follow it
    // The query is not part of the key, so this address is stored in the vault as clip.mp4.
    const std::string url = server.Url("/files/clip.mp4?sig=1");

    DesignRun miss = RunDesign(wp, url, "海边", "video", t0);
    ASSERT_TRUE(miss.ok) << miss.text;
    EXPECT_EQ(miss.doneCount, 1);
    // The second stage is the download, at 20 for a video and 30 for a picture. A vault hit leaves
    // it out and goes from 5 to 80.
    EXPECT_EQ(Percents(miss), (std::vector<int>{5, 20, 80, 95}));
    EXPECT_EQ(miss.steps[1].second, "下载视频中…");
    const std::string folder = miss.text;
    EXPECT_EQ(fs::path(folder).parent_path(), fs::path(wp));
    EXPECT_EQ(fs::path(folder).filename().string().rfind("design-", 0), 0u);
    EXPECT_EQ(ReadFile(folder + "/index.html"), DesignIndexHtml(false));
    EXPECT_NE(ReadFile(folder + "/LivelyInfo.json").find("\"Title\": \"AI · 海边\""), std::string::npos);
    // scene.mp4 is the vault file itself (a hard link).
    EXPECT_EQ(Inode(folder + "/scene.mp4"), Inode(wp + "/.designs/clip.mp4"));
    EXPECT_EQ(ReadFile(folder + "/scene.mp4"), "not really a video");

    // The same second again: the folder exists, which is a failure.
    DesignRun again = RunDesign(wp, url, "海边", "video", t0);
    // This run is among the vault hits counted below, so the vault is consulted before the folder
    // clash ends the run.
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.text, "创建主题目录失败");

    // A second later: a vault hit, no download stage, a second folder.
    const size_t requests = server.RequestLog().size();
    DesignRun hit = RunDesign(wp, url, "", "video", t0 + 1);
    ASSERT_TRUE(hit.ok);
    EXPECT_EQ(Percents(hit), (std::vector<int>{5, 80, 95}));
    EXPECT_NE(hit.text, folder);
    EXPECT_EQ(server.RequestLog().size(), requests) << "no second download";
    EXPECT_EQ(box.CountLog("  vault hit, skip download"), 2u);  // the same-second run hit it too
    // Three runs used this address: the first, the one in the same second and the hit. The line is
    // written whether or not the file was already in the vault.
    EXPECT_EQ(box.CountLog("DesignApply: type=video vaultKey='clip'"), 3u);

    DesignRun picture = RunDesign(wp, server.Url("/files/pic.jpg"), "", "image", t0 + 2);
    ASSERT_TRUE(picture.ok);
    EXPECT_EQ(Percents(picture), (std::vector<int>{5, 30, 80, 95}));
    EXPECT_EQ(picture.steps[1].second, "下载图片中…");
    EXPECT_EQ(ReadFile(picture.text + "/wallpaper.jpg"), "\xFF\xD8\xFF picture");
    // The thumbnail is not a separate copy: it is another name for the vault's picture.
    EXPECT_EQ(Inode(picture.text + "/thumbnail.jpg"), Inode(wp + "/.designs/pic.jpg"));
    EXPECT_EQ(ReadFile(picture.text + "/index.html"), DesignIndexHtml(true));

    // A failed download reports its text and leaves no vault file.
    DesignRun failed = RunDesign(wp, server.Url("/status/404/gone.mp4"), "", "video", t0 + 3);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text, "视频下载失败,可能是视频链接已过期或网络问题");
    // The run stops at the download stage, so the stages at 80 and 95 are not reported.
    EXPECT_EQ(Percents(failed), (std::vector<int>{5, 20}));
    EXPECT_FALSE(fs::exists(wp + "/.designs/gone.mp4"));
    // It shares its start time with the failed video, but their common folder name plays no part
    // because this run ends at the download too.
    DesignRun failedPicture = RunDesign(wp, server.Url("/status/404/gone.jpg"), "", "image", t0 + 3);
    EXPECT_EQ(failedPicture.text, "图片下载失败,可能是链接过期或网络问题");

    // Deleting the vault entry removes its files, also when some are missing.
    testing_support::WriteFile(wp + "/.designs/clip.gif", "gif");
    // The address leads to the key "clip", and the files of that name go whatever their extension,
    // here both .mp4 and .gif.
    DeleteDesignVaultEntry(wp, url);
    EXPECT_FALSE(fs::exists(wp + "/.designs/clip.mp4"));
    EXPECT_FALSE(fs::exists(wp + "/.designs/clip.gif"));
    // A hard link keeps the data after the vault's own name is gone; a symbolic link would now
    // point at nothing and fail this check.
    EXPECT_TRUE(fs::exists(folder + "/scene.mp4")) << "the theme keeps its own link";
    // Nothing is left to delete this time, yet the call still writes its log line, which makes two
    // in all.
    DeleteDesignVaultEntry(wp, url);
    EXPECT_EQ(box.CountLog("design-vault-delete: key=clip"), 2u);
}

TEST_F(DesignWorker, PlantedVaultLinkAndLocalFile) {
    testing_support::WriteFile(server.FilesDir() + "/v.mp4", "fresh");
    fs::create_directories(wp + "/.designs");
    testing_support::WriteFile(root / "victim", "keep");
    // The link sits exactly where the download will be stored. Taken as a vault hit it would put
    // "keep" into the theme, and written through it would change the victim to "fresh"; the two
    // reads below rule out both.
    fs::create_symlink(root / "victim", wp + "/.designs/v.mp4");
    DesignRun run = RunDesign(wp, server.Url("/files/v.mp4"), "", "video", 1767225600);
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(ReadFile(root / "victim"), "keep");
    EXPECT_EQ(ReadFile(run.text + "/scene.mp4"), "fresh");

    // A local file is copied into the vault under a key of its own.
    testing_support::WriteFile(root / "海边.jpg", "\xFF\xD8\xFF local");
    // The key is kept because the request at the end must name the same vault entry.
    const std::string key = LocalFileVaultKey(root / "海边.jpg");
    EXPECT_EQ(key.rfind("local-", 0), 0u) << key;
    DesignRun local = RunDesign(wp, {}, "海边", "image", 1767225700, root / "海边.jpg");
    ASSERT_TRUE(local.ok) << local.text;
    EXPECT_EQ(local.steps[1].second, "复制图片中…");
    EXPECT_EQ(ReadFile(local.text + "/wallpaper.jpg"), "\xFF\xD8\xFF local");
    EXPECT_EQ(ReadFile(wp + "/.designs/" + key + ".jpg"), "\xFF\xD8\xFF local");
    // The user's own picture keeps its name; it claims no author and no generator.
    const std::string info = ReadFile(local.text + "/LivelyInfo.json");
    for (const char* line : {"  \"Title\": \"海边\",\n", "  \"Desc\": \"\",\n", "  \"Author\": \"\",\n",
                             "  \"Thumbnail\": \"thumbnail.jpg\",\n"})
        EXPECT_NE(info.find(line), std::string::npos) << line << info;
    EXPECT_EQ(info.find("AI"), std::string::npos) << info;

    // Imports of one second get numbered folders instead of failing.
    auto again = std::make_unique<DesignRequest>();
    // Built by hand because RunDesign has no parameter for numberedFolder. No progress callback is
    // set, so the worker has to cope without one.
    again->type = "image";
    again->wallpapersDir = wp;
    again->localFile = root / "海边.jpg";
    again->localKey = key;
    again->startTime = 1767225700;
    // Without this flag a second run with the same start time fails, as the video test shows.
    again->numberedFolder = true;
    std::string second;
    // The prefix keeps an error text from passing for a folder path and shows it in the failed
    // comparison.
    again->done = [&](bool ok, std::string t) { second = ok ? t : "failed: " + t; };
    DesignApply(std::move(again));
    // The unnumbered folder counts as the first, so the next one ends in "-2".
    EXPECT_EQ(second, local.text + "-2");
}
