// Generated designs, store installs and the local import through the main
// window: requests as the page sends them, the notices it gets back, real
// downloads from a loopback server, real bsdtar and, for designs, the new
// theme applied by a real player and seen on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "main_dlg_fixture.h"
#include "mainwindow/main_dlg.h"
#include "mainwindow/ui_protocol.h"
#include "platform/desktop/top_window.h"
#include "support/http_server.h"
#include "ui_support.h"

using namespace maindlg_test;
namespace fs = std::filesystem;

namespace {

class ContentFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Server();
        SetMonitors(1);
        fs::create_directories(m_wallpapers);
        MakeTheme(m_wallpapers, "a_red", "红色", "#c03030");
        ASSERT_TRUE(m_http.ok());
        m_hooks.uiNoticeSink = [this](const std::string& n) { m_notices.push_back(n); };
        m_dlg = std::make_unique<CMainDlg>(ui_test::PlacesUnder(m_dir.path(), m_wallpapers), &m_hooks);
        m_dlg->m_uiReady = true;
        m_dlg->m_themes = ScanThemes(m_wallpapers);  // what the window's initialisation does
    }

    void TearDown() override {
        m_dlg.reset();
        EXPECT_TRUE(PumpUntil([] { return RunningPlayerPids().empty(); }, 10s));
    }

    // Pumps until a notice starts with `prefix`; returns the notices since
    // the last call (that one included).
    std::vector<std::string> WaitFor(const std::string& prefix, std::chrono::seconds timeout = 60s) {
        auto has = [&] {
            return std::any_of(m_notices.begin(), m_notices.end(),
                               [&](const std::string& n) { return n.rfind(prefix, 0) == 0; });
        };
        EXPECT_TRUE(PumpUntil(has, timeout)) << prefix;
        std::vector<std::string> out;
        out.swap(m_notices);
        return out;
    }

    static std::vector<std::string> OfType(const std::vector<std::string>& notices, const std::string& type) {
        std::vector<std::string> out;
        for (const auto& n : notices)
            if (n.rfind("{\"type\":\"" + type + "\"", 0) == 0) out.push_back(n);
        return out;
    }

    int IndexOfTitle(const std::string& title) const {
        for (size_t i = 0; i < m_dlg->m_themes.size(); ++i)
            if (m_dlg->m_themes[i].title == title) return static_cast<int>(i);
        return -1;
    }

    // True when the middle of the screen shows `rgb` within a JPEG's error.
    bool ScreenShows(unsigned rgb, const std::string& shot) {
        return PumpUntil(
            [&] {
                if (!Server().Screenshot(shot)) return false;
                const std::string c = PixelColour(shot, 640, 360);
                if (c.size() != 7) return false;
                const unsigned v = std::stoul(c.substr(1), nullptr, 16);
                for (int s : {16, 8, 0})
                    if (std::abs(static_cast<int>((v >> s) & 0xFF) - static_cast<int>((rgb >> s) & 0xFF)) > 12)
                        return false;
                return true;
            },
            40s);
    }

    testing_support::TempDir m_dir;
    std::string m_wallpapers = m_dir / "wallpapers";
    testing_support::HttpTestServer m_http;
    MainDlgHooks m_hooks;
    std::unique_ptr<CMainDlg> m_dlg;
    std::vector<std::string> m_notices;
};

}  // namespace

TEST_F(ContentFlowTest, DesignPictureAndVideoAreAppliedAndShown) {
    ASSERT_EQ(testing_support::Run("convert -size 320x180 xc:'#2050c0' '" + m_http.FilesDir() + "/sea.jpg'"), 0);
    ASSERT_EQ(testing_support::Run("ffmpeg -v error -f lavfi -i color=c=0x30a050:s=320x180:d=3 -pix_fmt yuv420p '" +
                                   m_http.FilesDir() + "/forest.mp4'"),
              0);
    const std::string url = m_http.Url("/files/sea.jpg?sig=1");
    m_dlg->OnUiMessage("{\"action\":\"design-apply\",\"videoUrl\":\"" + url +
                       "\",\"prompt\":\"海边\",\"type\":\"image\"}");
    EXPECT_EQ(m_dlg->StatusText(), "AI 设计:正在下载图片…");
    auto notices = WaitFor("{\"type\":\"design-apply-done\"}");
    EXPECT_EQ(OfType(notices, "design-apply-progress"),
              (std::vector<std::string>{
                  "{\"type\":\"design-apply-progress\",\"stage\":\"准备主题目录…\",\"progress\":5}",
                  "{\"type\":\"design-apply-progress\",\"stage\":\"下载图片中…\",\"progress\":30}",
                  "{\"type\":\"design-apply-progress\",\"stage\":\"生成主题工程…\",\"progress\":80}",
                  "{\"type\":\"design-apply-progress\",\"stage\":\"应用为桌面壁纸…\",\"progress\":95}"}));
    ASSERT_EQ(OfType(notices, "themes").size(), 1u);
    EXPECT_NE(OfType(notices, "themes")[0].find("\"title\":\"AI 图 · 海边\""), std::string::npos);
    const int idx = IndexOfTitle("AI 图 · 海边");
    ASSERT_GE(idx, 0);
    const std::string pictureFolder = m_dlg->m_themes[static_cast<size_t>(idx)].folderPath;
    EXPECT_EQ(m_dlg->m_appliedIndex, idx);
    EXPECT_EQ(m_dlg->StatusText(), "已应用:AI 图 · 海边 (1 个显示器)");
    EXPECT_FALSE(m_dlg->DesignApplyPending());
    EXPECT_TRUE(ScreenShows(0x2050c0, testing_support::ShotPath("design_picture.png")));

    // Designs of one second would share their folder name (the second one
    // fails, as designed): let the clock move on first.
    Pump(1100ms);
    m_dlg->OnUiMessage("{\"action\":\"design-apply\",\"videoUrl\":\"" + m_http.Url("/files/forest.mp4") +
                       "\",\"prompt\":\"森林\"}");
    EXPECT_EQ(m_dlg->StatusText(), "AI 设计:正在下载视频…");
    notices = WaitFor("{\"type\":\"design-apply-done\"}");
    EXPECT_EQ(OfType(notices, "design-apply-progress").size(), 4u);
    EXPECT_EQ(m_dlg->m_appliedIndex, IndexOfTitle("AI · 森林"));
    EXPECT_TRUE(ScreenShows(0x30a050, testing_support::ShotPath("design_video.png")));

    // A media address that fails: the page learns why.
    m_dlg->OnUiMessage("{\"action\":\"design-apply\",\"videoUrl\":\"" + m_http.Url("/status/404/x.mp4") + "\"}");
    notices = WaitFor("{\"type\":\"design-apply-failed\"");
    EXPECT_EQ(OfType(notices, "design-apply-failed"),
              (std::vector<std::string>{"{\"type\":\"design-apply-failed\",\"error\":\"AI 设计应用失败:"
                                        "视频下载失败,可能是视频链接已过期或网络问题\"}"}));

    // Deleting the cached picture leaves the theme made from it.
    m_dlg->OnUiMessage("{\"action\":\"design-vault-delete\",\"videoUrl\":\"" + url + "\"}");
    EXPECT_FALSE(fs::exists(m_wallpapers + "/.designs/sea.jpg"));
    EXPECT_TRUE(fs::exists(pictureFolder + "/wallpaper.jpg"));
}

TEST_F(ContentFlowTest, StoreInstallAndLocalImport) {
    // A theme archive made here with bsdtar itself.
    const std::string src = m_dir / "src";
    fs::create_directories(src);
    testing_support::WriteFile(src + "/LivelyInfo.json", "{\"Title\":\"商店主题\",\"FileName\":\"index.html\"}");
    testing_support::WriteFile(src + "/index.html", "<!doctype html><body style=background:#c0a030></body>");
    ASSERT_EQ(testing_support::Run("cd '" + src + "' && bsdtar --format=zip -cf '" + m_http.FilesDir() +
                                   "/store.zip' LivelyInfo.json index.html"),
              0);
    m_dlg->m_appliedIndex = 0;
    m_dlg->OnUiMessage("{\"action\":\"store-download\",\"url\":\"" + m_http.Url("/files/store.zip") +
                       "\",\"code\":\"shop-1\",\"name\":\"商店\"}");
    EXPECT_EQ(m_dlg->StatusText(), "商店:开始下载主题…");
    auto notices = WaitFor("{\"type\":\"store-dl-done\"");
    auto progress = OfType(notices, "store-dl-progress");
    ASSERT_GE(progress.size(), 4u);
    EXPECT_EQ(progress.front(), "{\"type\":\"store-dl-progress\",\"pct\":1,\"stage\":\"准备下载…\"}");
    EXPECT_EQ(progress[progress.size() - 2], "{\"type\":\"store-dl-progress\",\"pct\":96,\"stage\":\"解压中…\"}");
    EXPECT_EQ(progress.back(), "{\"type\":\"store-dl-progress\",\"pct\":100,\"stage\":\"已完成\"}");
    EXPECT_EQ(OfType(notices, "store-dl-done"), (std::vector<std::string>{"{\"type\":\"store-dl-done\",\"ok\":true}"}));
    EXPECT_EQ(m_dlg->StatusText(), "商店:主题已加入主题库");
    ASSERT_GE(IndexOfTitle("商店主题"), 0);
    // Not applied; the applied mark stays on the theme it was on.
    ASSERT_GE(m_dlg->m_appliedIndex, 0);
    EXPECT_EQ(m_dlg->m_themes[static_cast<size_t>(m_dlg->m_appliedIndex)].title, "红色");
    EXPECT_TRUE(RunningPlayerPids().empty());

    // A code that is not one plain name starts nothing at all.
    m_dlg->SetStatusText("before");
    for (const char* code : {"..\\\\x", "a\\\"b", "..", ".designs"}) {
        m_dlg->OnUiMessage("{\"action\":\"store-download\",\"url\":\"" + m_http.Url("/files/store.zip") +
                           "\",\"code\":\"" + code + "\"}");
    }
    Pump(300ms);
    EXPECT_EQ(m_dlg->StatusText(), "before");
    EXPECT_TRUE(m_notices.empty());

    // The import: the chooser hands back an archive and a text file. The
    // archive holds its theme inside one top folder, as archivers make it of
    // a folder.
    ASSERT_EQ(testing_support::Run("cd '" + m_dir.path() + "' && bsdtar --format=zip -cf '本地主题.zip' src"), 0);
    testing_support::WriteFile(m_dir / "notes.txt", "just text");
    testing_support::WriteFile(m_dir / "fake.jpg", "not a picture");
    int chooserCalls = 0;
    m_hooks.chooseImportFiles = [&](const std::function<void(std::vector<std::string>)>& done) {
        ++chooserCalls;
        done({m_dir / "notes.txt", m_dir / "fake.jpg", m_dir / "本地主题.zip"});
    };
    const size_t foldersBefore = std::distance(fs::directory_iterator(m_wallpapers), fs::directory_iterator());
    m_dlg->OnUiMessage("{\"action\":\"import-open\"}");
    EXPECT_EQ(chooserCalls, 1);
    notices = WaitFor("{\"type\":\"import-done\",\"ok\":true");
    const std::string refused =
        "{\"type\":\"import-done\",\"ok\":false,\"error\":\"无法导入:只支持 .zip 主题包、"
        "图片(jpg、png、webp)和视频(mp4、webm)\"}";
    auto done = OfType(notices, "import-done");
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[0], refused);
    EXPECT_EQ(done[1], refused);
    int newIdx = -1;
    for (size_t i = 0; i < m_dlg->m_themes.size(); ++i)
        if (m_dlg->m_themes[i].folderName == "本地主题") newIdx = static_cast<int>(i);
    ASSERT_GE(newIdx, 0);
    EXPECT_EQ(done[2], "{\"type\":\"import-done\",\"ok\":true,\"idx\":" + std::to_string(newIdx) + "}");
    EXPECT_EQ(OfType(notices, "import-started"),
              (std::vector<std::string>{"{\"type\":\"import-started\",\"kind\":\"archive\",\"name\":\"本地主题\"}"}));
    EXPECT_EQ(OfType(notices, "store-dl-progress").back(),
              "{\"type\":\"store-dl-progress\",\"pct\":100,\"stage\":\"已完成\"}");
    EXPECT_EQ(m_dlg->StatusText(), "导入:主题已加入主题库");
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(m_wallpapers), fs::directory_iterator())),
              foldersBefore + 1)
        << "the refused files changed nothing";

    // An archive that holds no theme is no success, and says why.
    fs::create_directories(m_dir / "plain");
    testing_support::WriteFile(m_dir / "plain/readme.txt", "no theme");
    ASSERT_EQ(testing_support::Run("cd '" + (m_dir / "plain") + "' && bsdtar --format=zip -cf '" +
                                   (m_dir / "说明.zip") + "' readme.txt"),
              0);
    m_dlg->ImportLocalFiles({m_dir / "说明.zip"});
    notices = WaitFor("{\"type\":\"import-done\"");
    EXPECT_EQ(OfType(notices, "import-done"),
              (std::vector<std::string>{"{\"type\":\"import-done\",\"ok\":false,\"error\":\"主题包里没有 "
                                        "LivelyInfo.json,不是可用的主题\"}"}));
    EXPECT_EQ(m_dlg->StatusText(), "导入:主题包里没有 LivelyInfo.json,不是可用的主题");

    // A picture from the disk becomes a theme and goes on the desktop.
    ASSERT_EQ(testing_support::Run("convert -size 64x36 xc:'#8040a0' '" + (m_dir / "紫色.png") + "'"), 0);
    m_dlg->ImportLocalFiles({m_dir / "紫色.png"});
    notices = WaitFor("{\"type\":\"design-apply-done\"}");
    EXPECT_EQ(OfType(notices, "import-started"),
              (std::vector<std::string>{"{\"type\":\"import-started\",\"kind\":\"picture\",\"name\":\"紫色\"}"}));
    EXPECT_EQ(OfType(notices, "design-apply-progress")[1],
              "{\"type\":\"design-apply-progress\",\"stage\":\"复制图片中…\",\"progress\":30}");
    // Titled by its file name, with no author.
    ASSERT_GE(IndexOfTitle("紫色"), 0);
    EXPECT_EQ(m_dlg->m_appliedIndex, IndexOfTitle("紫色"));
    EXPECT_EQ(m_dlg->m_themes[static_cast<size_t>(IndexOfTitle("紫色"))].author, "");
    EXPECT_TRUE(ScreenShows(0x8040a0, testing_support::ShotPath("import_picture.png")));
}

// Every design apply gets exactly one final answer: 停止壁纸 during the apply
// answers it at once with why, and a later unrelated apply does not report
// the design as done.
TEST_F(ContentFlowTest, ADesignOvertakenByStopGetsItsOneFinalAnswer) {
    ASSERT_EQ(testing_support::Run("convert -size 320x180 xc:'#208080' '" + m_http.FilesDir() + "/lake.jpg'"), 0);
    m_dlg->OnUiMessage("{\"action\":\"design-apply\",\"videoUrl\":\"" + m_http.Url("/files/lake.jpg") +
                       "\",\"prompt\":\"湖\",\"type\":\"image\"}");
    // The new theme is handed to its apply run; 停止壁纸 comes before the run reports.
    ASSERT_TRUE(PumpUntil([&] { return m_dlg->DesignApplyPending(); }, 60s));
    m_dlg->OnUiMessage("{\"action\":\"stop\"}");
    const std::string superseded =
        "{\"type\":\"design-apply-failed\",\"error\":\"" + std::string(kDesignSupersededText) + "\"}";
    EXPECT_EQ(OfType(m_notices, "design-apply-failed"), (std::vector<std::string>{superseded}));
    EXPECT_FALSE(m_dlg->DesignApplyPending());
    // The overtaken run reports nothing, so its "正在切换主题…" would stay.
    EXPECT_EQ(m_dlg->StatusText(), "已停止动态壁纸");
    EXPECT_GE(IndexOfTitle("AI 图 · 湖"), 0) << "the theme stays in the library";

    // An unrelated apply afterwards is just that.
    m_notices.clear();
    const int red = IndexOfTitle("红色");
    ASSERT_GE(red, 0);
    m_dlg->OnUiMessage("{\"action\":\"apply\",\"idx\":" + std::to_string(red) + "}");
    ASSERT_TRUE(PumpUntil([&] { return m_dlg->StatusText() == "已应用:红色 (1 个显示器)"; }, 30s))
        << m_dlg->StatusText();
    // Apply runs go one after another, so the overtaken run's late report
    // came before this one.
    EXPECT_TRUE(OfType(m_notices, "design-apply-done").empty());
    EXPECT_TRUE(OfType(m_notices, "design-apply-failed").empty());
}

TEST_F(ContentFlowTest, DownloadsReportAtTenPerSecondAndTheCancelEndsThemWithTheirAnswer) {
    // A fast 64 MiB archive: the page hears of it about ten times a second,
    // not once per piece received.
    const auto start = std::chrono::steady_clock::now();
    m_dlg->OnUiMessage("{\"action\":\"store-download\",\"url\":\"" + m_http.Url("/bytes/67108864") +
                       "\",\"code\":\"big\"}");
    auto notices = WaitFor("{\"type\":\"store-dl-done\"");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto progress = OfType(notices, "store-dl-progress");
    EXPECT_LE(progress.size(), static_cast<size_t>(seconds * 10) + 4) << seconds << " s";
    EXPECT_EQ(std::count(progress.begin(), progress.end(),
                         "{\"type\":\"store-dl-progress\",\"pct\":95,\"stage\":\"下载中… 65536 / 65536 KB\"}"),
              1)
        << "the last piece is always reported";

    // A transfer that trickles for ever, cancelled from the page: the store
    // and the design flow each end with their one failure answer.
    m_dlg->OnUiMessage("{\"action\":\"store-download\",\"url\":\"" + m_http.Url("/trickle") + "\",\"code\":\"slow\"}");
    WaitFor("{\"type\":\"store-dl-progress\",\"pct\":0,\"stage\":\"下载中…");
    m_dlg->OnUiMessage("{\"action\":\"download-cancel\",\"kind\":\"design\"}");  // another kind: no effect
    m_dlg->OnUiMessage("{\"action\":\"download-cancel\",\"kind\":\"store\"}");
    notices = WaitFor("{\"type\":\"store-dl-done\"", 20s);
    EXPECT_EQ(OfType(notices, "store-dl-done"),
              (std::vector<std::string>{"{\"type\":\"store-dl-done\",\"ok\":false,\"error\":\"已取消下载\"}"}));
    EXPECT_EQ(m_dlg->StatusText(), "商店:已取消下载");
    EXPECT_FALSE(fs::exists(m_wallpapers + "/slow"));

    m_dlg->OnUiMessage("{\"action\":\"design-apply\",\"videoUrl\":\"" + m_http.Url("/trickle") + "\"}");
    WaitFor("{\"type\":\"design-apply-progress\",\"stage\":\"下载视频中…\"");
    m_dlg->OnUiMessage("{\"action\":\"download-cancel\",\"kind\":\"design\"}");
    notices = WaitFor("{\"type\":\"design-apply-failed\"", 20s);
    EXPECT_EQ(
        OfType(notices, "design-apply-failed"),
        (std::vector<std::string>{"{\"type\":\"design-apply-failed\",\"error\":\"AI 设计应用失败:已取消下载\"}"}));
}
