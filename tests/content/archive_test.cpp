// Theme archives: the store worker against a loopback server with real
// bsdtar, and hostile archives that must not reach outside their folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <vector>

#include "content/archive.h"
#include "support/harness.h"
#include "support/http_server.h"

namespace fs = std::filesystem;
using testing_support::HttpTestServer;
using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

// The archives of make_archives.py, made once for the whole program.
class Archives {
public:
    // The script runs on the first call only. Later tests share its output, so a test must not
    // change these files.
    static Archives& Get() {
        static Archives a;
        return a;
    }
    std::string Path(const std::string& name) const { return m_dir / ("out/" + name); }
    // The folder hostile archives aim at, beside the target folder.
    std::string Outside() const { return m_dir / "outside"; }
    // Each case installs into a folder of its own below this one, such as out/target/dotdot.zip.d.
    // That is three levels under the root that also holds "outside".
    std::string Target() const { return m_dir / "out/target"; }
    // The constructor has no other way to report a failed script, so each test asserts this before
    // it uses an archive.
    bool ok = false;

private:
    // Both folders and the victim file are in place before the script runs, and the script is
    // given the output folder and the outside folder as its two arguments.
    Archives() {
        fs::create_directories(m_dir / "out/target");
        fs::create_directories(m_dir / "outside");
        testing_support::WriteFile(m_dir / "outside/victim.txt", "keep");
        ok = testing_support::Run("python3 '" + testing_support::SourceDir() + "/tests/content/make_archives.py' '" +
                                  (m_dir / "out") + "' '" + (m_dir / "outside") + "'") == 0;
    }
    TempDir m_dir;
};

// Collects the relative paths of files, folders and links below the root; links to folders are
// listed but not entered. A missing root gives an empty set, so an empty result does not prove
// that the folder exists.
std::set<std::string> Tree(const std::string& root) {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        out.insert(it->path().lexically_relative(root).string());
    return out;
}

// Records what one run reported, with the steps in order of arrival. doneCount tells a single
// completion call from none or several, which ok and text alone would not show.
struct StoreRun {
    std::vector<std::pair<int, std::string>> steps;
    int doneCount = 0;
    bool ok = false;
    std::string text;
};

// The callbacks hold references to the local `run`, so this helper relies on StoreDownload making
// its last call before it returns. A worker that went on in the background would write to a dead
// object.
StoreRun RunStore(const std::string& url, const std::string& code, const std::string& wallpapers,
                  const std::string& temp) {
    StoreRun run;
    auto request = std::make_unique<StoreRequest>();
    request->url = url;
    request->code = code;
    request->wallpapersDir = wallpapers;
    request->tempDir = temp;
    request->progress = [&](int pct, std::string t) { run.steps.emplace_back(pct, std::move(t)); };
    request->done = [&](bool ok, std::string t) {
        ++run.doneCount;
        run.ok = ok;
        run.text = std::move(t);
    };
    StoreDownload(std::move(request));
    return run;
}

}  // namespace

// The code becomes a folder name below the wallpapers folder, so separators, wildcards, quotes and
// control characters are refused along with the empty name.
TEST(ThemeCode, PlainNamesOnly) {
    // A leading dot would reach the hidden folders (the design vault).
    for (const char* bad : {"", ".", "..", "...", ".designs", ".x", "..\\x", "a/b", "a:b", "a*", "a?", "a\"b", "a<b",
                            "a>b", "a|b", "\\", "a\tb", "a\x7f"})
        EXPECT_FALSE(IsPlainThemeCode(bad)) << bad;
    // "a." passes while "..." does not: a dot is refused at the start of a name, not at its end.
    // Letters outside ASCII and inner spaces pass too.
    for (const char* good : {"aurora-01", "极光", "a.b", "a.", "with space"})
        EXPECT_TRUE(IsPlainThemeCode(good)) << good;
}

TEST(StoreDownload, InstallProgressSecondInstallAndFailures) {
    Archives& a = Archives::Get();
    ASSERT_TRUE(a.ok);
    HttpTestServer server;
    ASSERT_TRUE(server.ok());
    fs::copy_file(a.Path("theme.zip"), server.FilesDir() + "/theme.zip");
    fs::copy_file(a.Path("theme2.zip"), server.FilesDir() + "/theme2.zip");
    fs::copy_file(a.Path("corrupt.zip"), server.FilesDir() + "/corrupt.zip");
    TempDir root;
    const std::string wp = root / "wallpapers";
    const std::string temp = root / "tmp";
    fs::create_directories(wp);
    fs::create_directories(temp);

    StoreRun run = RunStore(server.Url("/files/theme.zip"), "aurora-01", wp, temp);
    ASSERT_TRUE(run.ok) << run.text;
    EXPECT_EQ(run.doneCount, 1);
    EXPECT_EQ(run.text, wp + "/aurora-01");
    // Four is the least a successful download reports: the opening step, at least one download
    // step, extraction and completion.
    ASSERT_GE(run.steps.size(), 4u);
    EXPECT_EQ(run.steps.front(), (std::pair<int, std::string>{1, "准备下载…"}));
    EXPECT_EQ(run.steps[run.steps.size() - 2], (std::pair<int, std::string>{96, "解压中…"}));
    EXPECT_EQ(run.steps.back(), (std::pair<int, std::string>{100, "已完成"}));
    // Leaves out the first step and the last two. With four steps only i = 1 is checked, because 1
    // + 2 < 4 holds and 2 + 2 < 4 does not. The cap of 95 keeps download steps below the 96 of
    // extraction.
    for (size_t i = 1; i + 2 < run.steps.size(); ++i) {
        EXPECT_LE(run.steps[i].first, 95);
        EXPECT_EQ(run.steps[i].second.rfind("下载中… ", 0), 0u) << run.steps[i].second;
    }
    EXPECT_EQ(Tree(wp + "/aurora-01"),
              (std::set<std::string>{"LivelyInfo.json", "index.html", "img", "img/a.png", "img/b.png"}));
    EXPECT_TRUE(fs::is_symlink(wp + "/aurora-01/img/b.png")) << "a link inside the theme is kept";
    EXPECT_TRUE(Tree(temp).empty()) << "the download is gone";

    // The same code again: same-named files replaced, others kept.
    testing_support::WriteFile(wp + "/aurora-01/mine.txt", "mine");
    // The three reads below tell the cases apart: index.html is replaced, mine.txt is left alone
    // and extra.txt is new.
    run = RunStore(server.Url("/files/theme2.zip"), "aurora-01", wp, temp);
    ASSERT_TRUE(run.ok) << run.text;
    EXPECT_EQ(ReadFile(wp + "/aurora-01/index.html"), "<!doctype html><body>two</body>");
    EXPECT_EQ(ReadFile(wp + "/aurora-01/mine.txt"), "mine");
    EXPECT_EQ(ReadFile(wp + "/aurora-01/extra.txt"), "more");

    // A 404: the download text, nothing in the temporary folder.
    run = RunStore(server.Url("/status/404"), "gone", wp, temp);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.text, "下载失败,可能链接已过期或网络异常");
    EXPECT_TRUE(Tree(temp).empty());
    // A failed download leaves no theme folder, unlike the failed extraction below, which leaves
    // an empty one.
    EXPECT_FALSE(fs::exists(wp + "/gone"));

    // bsdtar fails: the extraction text, the archive deleted, the folder left.
    run = RunStore(server.Url("/files/corrupt.zip"), "broken", wp, temp);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.text, "解压失败:主题包已损坏、不是 ZIP 文件,或含有不安全的路径");
    EXPECT_TRUE(Tree(temp).empty());
    // Checked on its own because Tree is empty for a missing folder as well.
    EXPECT_TRUE(fs::is_directory(wp + "/broken"));
    EXPECT_TRUE(Tree(wp + "/broken").empty());
}

TEST(StoreDownload, HostileArchivesStayInsideOrAreRefused) {
    Archives& a = Archives::Get();
    ASSERT_TRUE(a.ok);
    // Taken once before the first install, so a file that any case adds or removes there shows up
    // in the comparison after it.
    const std::set<std::string> outsideBefore = Tree(a.Outside());
    ArchiveLimits limits;
    limits.ratioFloor = 1 << 20;  // so a 64 MiB bomb of a 64 KiB archive passes the bound
    struct Case {
        const char* archive;
        // The exact reason is compared, so an archive turned down for another reason than the
        // listed one fails the test too.
        InstallResult result;
    } cases[] = {
        {"dotdot.zip", InstallResult::ToolFailed},
        {"symlink.zip", InstallResult::Unsafe},
        {"through.tar", InstallResult::ToolFailed},
        {"hardlink.tar", InstallResult::ToolFailed},
        {"hardabs.tar", InstallResult::ToolFailed},
        {"device.tar", InstallResult::Unsafe},
        {"fifo.tar", InstallResult::Unsafe},
        {"many.zip", InstallResult::TooManyEntries},
        {"bomb.zip", InstallResult::TooLarge},
        // Each link alone stays inside; followed through each other they
        // lead to /etc/passwd.
        {"chain.zip", InstallResult::Unsafe},
        // Inside while the top folder is there, outside once it is unwrapped.
        {"wrapescape.zip", InstallResult::Unsafe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string target = a.Target() + "/" + c.archive + ".d";
        fs::create_directories(target);
        // A file from before the install tells a refusal that takes back only its own files from
        // one that wipes the whole folder.
        testing_support::WriteFile(target + "/earlier.txt", "earlier");
        const InstallResult result = InstallThemeArchive(a.Path(c.archive), target, limits);
        EXPECT_EQ(result, c.result) << InstallResultText(result);
        EXPECT_FALSE(InstallResultText(result).empty());
        // No half-made theme: the folder holds only what it held before.
        EXPECT_EQ(Tree(target), (std::set<std::string>{"earlier.txt"}));
        EXPECT_EQ(Tree(a.Outside()), outsideBefore);
        // Tree compares names only. An archive that overwrote the victim in place would leave the
        // set unchanged, so the content is read as well.
        EXPECT_EQ(ReadFile(a.Outside() + "/victim.txt"), "keep");
    }
    // An absolute path is taken as a path inside the folder.
    const std::string target = a.Target() + "/abs.d";
    fs::create_directories(target);
    EXPECT_EQ(InstallThemeArchive(a.Path("abs.zip"), target, limits), InstallResult::Ok);
    EXPECT_EQ(Tree(a.Outside()), outsideBefore);
    // relative_path() drops the leading slash: for an outside folder /tmp/x/outside the file is
    // expected at <target>/tmp/x/outside/abs.txt.
    EXPECT_TRUE(fs::exists(target + "/" + fs::path(a.Outside()).relative_path().string() + "/abs.txt"));
    EXPECT_EQ(InstallResultText(InstallResult::TooManyEntries), "解压失败:主题包的文件数达到 10000 个,已拒绝安装");
}

TEST(StoreDownload, TopFolderUnwrappedNoThemeRefusedAndMissingTool) {
    Archives& a = Archives::Get();
    ASSERT_TRUE(a.ok);
    testing_support::Sandbox box;
    // Sends the log into the sandbox, where the CountLog checks below read it. Those counts
    // therefore cover this test's runs alone.
    testing_support::ScopedEnv env("TEMP", box.temp());
    TempDir root;
    const std::string wp = root / "wallpapers";
    fs::create_directories(wp);
    // Installs an archive that is already on disk: localArchive is set and url stays unset, so no
    // server is needed.
    auto import = [&](const std::string& archive, const std::string& code) {
        StoreRun run;
        auto request = std::make_unique<StoreRequest>();
        request->code = code;
        request->localArchive = a.Path(archive);
        request->wallpapersDir = wp;
        request->progress = [&](int pct, std::string t) { run.steps.emplace_back(pct, std::move(t)); };
        request->done = [&](bool ok, std::string t) {
            ++run.doneCount;
            run.ok = ok;
            run.text = std::move(t);
        };
        StoreDownload(std::move(request));
        return run;
    };
    // What every archiver makes of a folder: its contents are the theme.
    StoreRun run = import("wrapped.zip", "wrapped");
    EXPECT_TRUE(run.ok) << run.text;
    EXPECT_EQ(Tree(wp + "/wrapped"),
              (std::set<std::string>{"LivelyInfo.json", "index.html", "img", "img/a.png", "img/b.png"}));
    EXPECT_EQ(box.CountLog("  the archive holds one top folder 'MyTheme': its contents are the theme"), 1u);

    // Two top folders are not unwrapped, and an archive without a theme is
    // never reported as one.
    struct Case {
        const char* archive;
        const char* text;
    } cases[] = {
        {"twotop.zip", "主题包里没有 LivelyInfo.json,不是可用的主题"},
        {"notheme.zip", "主题包里没有 LivelyInfo.json,不是可用的主题"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        // The suffix gives codes such as "twotop.zip.d", so each case gets a folder of its own
        // under the wallpapers folder.
        run = import(c.archive, std::string(c.archive) + ".d");
        EXPECT_FALSE(run.ok);
        EXPECT_EQ(run.doneCount, 1);
        EXPECT_EQ(run.text, c.text);
        EXPECT_NE(run.steps.back().first, 100) << "no 已完成 stage";
    }
    // The info file lies one level down, in "a", which is why the install does not count as a
    // theme. Unlike the refused archives above, the extracted files stay.
    EXPECT_TRUE(fs::exists(wp + "/twotop.zip.d/a/LivelyInfo.json"));
    // One line for each of the two cases; the wrapped archive adds none.
    EXPECT_EQ(box.CountLog("  install yields no theme: no LivelyInfo.json"), 2u);

    // Without bsdtar the text names the program and its package.
    TempDir emptyPath;
    {
        // PATH names an empty folder for this one import, and the block ends the change before the
        // checks run.
        testing_support::ScopedEnv path("PATH", emptyPath.path());
        // This archive installed without trouble above, so the failure can only come from the
        // missing program.
        run = import("wrapped.zip", "again");
    }
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.text, "解压失败:找不到 bsdtar,请安装 libarchive-tools 软件包");
    EXPECT_EQ(box.CountLog("  bsdtar not found in PATH (package libarchive-tools)"), 1u);
}

// The server announces 10995116277760 bytes, which is 10 TiB against a limit of 2 GiB. The
// announcement alone ends the download: the opening step is the only one reported, and neither a
// temporary file nor a theme folder is left.
TEST(StoreDownload, HugeAnnouncementEndsWithItsOwnTextAndNoFile) {
    testing_support::Sandbox box;
    testing_support::ScopedEnv env("TEMP", box.temp());
    HttpTestServer server;
    ASSERT_TRUE(server.ok());
    TempDir root;
    const std::string wp = root / "wallpapers";
    const std::string temp = root / "tmp";
    fs::create_directories(wp);
    fs::create_directories(temp);
    StoreRun run = RunStore(server.Url("/huge"), "huge", wp, temp);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.doneCount, 1);
    EXPECT_EQ(run.text, "下载失败:文件超过 2 GiB 的上限或磁盘空间不足");
    EXPECT_EQ(run.steps, (std::vector<std::pair<int, std::string>>{{1, "准备下载…"}}));
    EXPECT_TRUE(Tree(temp).empty());
    EXPECT_FALSE(fs::exists(wp + "/huge"));
    EXPECT_EQ(box.CountLog("  download failed: host=127.0.0.1 error=Content-Length 10995116277760 over the limit"), 1u);
}
