// The gallery's rules over a fixture tree of theme folders: categories,
// tile pictures, preview videos and the asset addresses the page loads.
#include <gtest/gtest.h>

#include <filesystem>

#include "mainwindow/ui_gallery.h"
#include "platform/util/utf.h"
#include "platform/web/webview.h"
#include "support/harness.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

std::string Wp(const std::string& rest) {
    return platform::VirtualHostUrl("wallpapers.local", rest);
}

ThemeInfo MakeTheme(const TempDir& root, const std::string& folderName) {
    ThemeInfo t;
    t.folderName = folderName;
    t.folderPath = root / folderName;
    std::filesystem::create_directories(t.folderPath);
    t.title = folderName;
    return t;
}

TEST(UiGallery, CategoryTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"0wj1biqk.f41", "科技"},
        {"abqqpcp4.hv3", "风景"},
        {"iqdvd4pt.jyo", "抽象"},
        {"mylulkt4.dn1", "居家"},
        {"spfaevge.qza", "音乐"},
        {"zmijuhra.1n3", "音乐"},
        {"BAIMAO0001.CAT", "宠物"},
        {"dog002.dog", "宠物"},
        {"dog003.dog", "全部"},
        {"baimao0001.cat.bak", "全部"},
        {"", "全部"},
        {"我的主题", "全部"},
    };
    for (auto& [folder, cat] : cases) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(ThemeCategory(folder), cat);
    }
}

TEST(UiGallery, GeneratedDesignFolders) {
    EXPECT_TRUE(IsGeneratedDesignFolder("design-abc"));
    EXPECT_TRUE(IsGeneratedDesignFolder("Design-1"));
    EXPECT_TRUE(IsGeneratedDesignFolder("DESIGN-"));
    EXPECT_FALSE(IsGeneratedDesignFolder("desig"));
    EXPECT_FALSE(IsGeneratedDesignFolder("design"));
    EXPECT_FALSE(IsGeneratedDesignFolder("my-design-x"));
}

TEST(UiGallery, TilePictureRules) {
    TempDir root;
    // A generated design: thumbnail.jpg wins over thumb.png, whatever the
    // metadata says.
    ThemeInfo design = MakeTheme(root, "design-abc");
    WriteFile(design.folderPath + "/thumb.png", "p");
    WriteFile(design.folderPath + "/thumbnail.jpg", "j");
    WriteFile(design.folderPath + "/meta.png", "m");
    design.thumbnailPath = design.folderPath + "/meta.png";
    EXPECT_EQ(ThemeTileThumbnail(design), design.folderPath + "/thumbnail.jpg");
    // Without any fixed name it falls back to the metadata thumbnail.
    ThemeInfo design2 = MakeTheme(root, "Design-2");
    WriteFile(design2.folderPath + "/meta.png", "m");
    design2.previewPath = design2.folderPath + "/preview.gif";
    WriteFile(design2.previewPath, "g");
    design2.thumbnailPath = design2.folderPath + "/meta.png";
    EXPECT_EQ(ThemeTileThumbnail(design2), design2.thumbnailPath);

    // A normal theme: preview first, else thumbnail, only existing files.
    ThemeInfo normal = MakeTheme(root, "normal");
    normal.previewPath = normal.folderPath + "/missing.gif";
    normal.thumbnailPath = normal.folderPath + "/thumb.jpg";
    WriteFile(normal.thumbnailPath, "t");
    EXPECT_EQ(ThemeTileThumbnail(normal), normal.thumbnailPath);
    WriteFile(normal.previewPath, "g");
    EXPECT_EQ(ThemeTileThumbnail(normal), normal.previewPath);

    // A video theme (Preview scene.mp4, the bundled harbor-dusk's form): the
    // tile's picture is the thumbnail; the video is the item's "video" and
    // plays only on hover. A video standing as the thumbnail is no picture.
    ThemeInfo video = MakeTheme(root, "video");
    video.previewPath = video.folderPath + "/scene.mp4";
    video.thumbnailPath = video.folderPath + "/thumbnail.jpg";
    WriteFile(video.previewPath, "v");
    WriteFile(video.thumbnailPath, "t");
    EXPECT_EQ(ThemeTileThumbnail(video), video.thumbnailPath);
    EXPECT_EQ(BuildThemeItem(video, 0).video, Wp("/video/scene.mp4"));
    for (const char* clip : {"/clip.MP4", "/clip.webm", "/clip.mov"}) {
        ThemeInfo only = MakeTheme(root, std::string("only") + clip);
        only.previewPath = only.thumbnailPath = only.folderPath + clip;  // the scan's fall-back
        WriteFile(only.previewPath, "v");
        EXPECT_FALSE(ThemeTileThumbnail(only).has_value()) << clip;
    }
    ThemeInfo designVideo = MakeTheme(root, "design-video");
    designVideo.thumbnailPath = designVideo.folderPath + "/scene.mp4";
    WriteFile(designVideo.thumbnailPath, "v");
    EXPECT_FALSE(ThemeTileThumbnail(designVideo).has_value());
    EXPECT_FALSE(IsVideoFileName("/w/a.mp4/thumb.jpg"));
    EXPECT_FALSE(IsVideoFileName("/w/mp4"));

    ThemeInfo none = MakeTheme(root, "none");
    none.thumbnailPath = none.folderPath + "/gone.jpg";
    EXPECT_FALSE(ThemeTileThumbnail(none).has_value());
    UiThemeItem item = BuildThemeItem(none, 4);
    EXPECT_FALSE(item.thumb.has_value());
    EXPECT_EQ(FormatThemesNotice({item}),
              R"({"type":"themes","items":[{"idx":4,"title":"none","author":"","cat":"全部","hasProps":false}]})");
}

TEST(UiGallery, ItemAddressesVideoAndProperties) {
    TempDir root;
    ThemeInfo t = MakeTheme(root, "lgz4xpht.sjn");
    t.title = "山 \"谷\"";
    t.author = "作者";
    std::filesystem::create_directories(t.folderPath + "/img");
    t.thumbnailPath = t.folderPath + "/img/t.jpg";
    WriteFile(t.thumbnailPath, "t");
    WriteFile(t.folderPath + "/scene.mp4", "v");
    WriteFile(t.folderPath + "/LivelyProperties.json", "{}");
    UiThemeItem item = BuildThemeItem(t, 0);
    // A picture in a sub-folder keeps its sub-folder, so the address finds it.
    EXPECT_EQ(item.thumb, Wp("/lgz4xpht.sjn/img/t.jpg"));
    EXPECT_EQ(item.video, Wp("/lgz4xpht.sjn/scene.mp4"));
    EXPECT_TRUE(item.hasProps);
    EXPECT_EQ(
        FormatThemesNotice({item}),
        "{\"type\":\"themes\",\"items\":[{\"idx\":0,\"title\":\"山 \\\"谷\\\"\",\"author\":\"作者\",\"cat\":\"风景\","
        "\"thumb\":\"" +
            Wp("/lgz4xpht.sjn/img/t.jpg") + "\",\"hasProps\":true,\"video\":\"" + Wp("/lgz4xpht.sjn/scene.mp4") +
            "\"}]}");

    ThemeInfo plain = MakeTheme(root, "plain");
    EXPECT_FALSE(BuildThemeItem(plain, 1).video.has_value());
    EXPECT_FALSE(BuildThemeItem(plain, 1).hasProps);
}

TEST(UiGallery, AssetAddressEncodesOnlyWhatWouldBreakIt) {
    ThemeInfo t;
    t.folderName = "my theme #1";
    t.folderPath = "/w/my theme #1";
    EXPECT_EQ(ThemeAssetAddress(t, "/w/my theme #1/a?b%.png"), Wp("/my%20theme%20%231/a%3Fb%25.png"));
    ThemeInfo zh;
    zh.folderName = "星空";
    zh.folderPath = "/w/星空";
    EXPECT_EQ(ThemeAssetAddress(zh, "/w/星空/预览.jpg"), Wp("/星空/预览.jpg"));
    // A file outside the theme folder is addressed by its name alone.
    EXPECT_EQ(ThemeAssetAddress(zh, "/elsewhere/x.jpg"), Wp("/星空/x.jpg"));
}

TEST(UiGallery, AboutView) {
    TempDir root;
    ThemeInfo t = MakeTheme(root, "about");
    t.title = "T";
    t.author = "A";
    t.desc = "第一行\n第二行";
    t.contact = "https://example.com";
    t.previewPath = t.folderPath + "/preview.gif";  // missing
    t.thumbnailPath = t.folderPath + "/thumb.jpg";  // set but missing: still used
    UiAboutView about = BuildAboutView(t, 2);
    EXPECT_EQ(about.preview, Wp("/about/thumb.jpg"));
    EXPECT_EQ(FormatOpenAboutNotice(about),
              "{\"type\":\"open-about\",\"themeIdx\":2,\"title\":\"T\",\"author\":\"A\",\"desc\":\"第一行\\n第二行\","
              "\"contact\":\"https://example.com\",\"dir\":\"" +
                  t.folderPath + "\",\"preview\":\"" + Wp("/about/thumb.jpg") + "\"}");
    WriteFile(t.previewPath, "g");
    EXPECT_EQ(BuildAboutView(t, 2).preview, Wp("/about/preview.gif"));
    t.previewPath.clear();
    t.thumbnailPath.clear();
    EXPECT_EQ(BuildAboutView(t, 2).preview, "");
}

// A metadata file may hold megabytes in one field: the page gets a cut that a
// view shows at once, ending on a whole character with an ellipsis.
TEST(UiGallery, LongTextsAreCutForDisplay) {
    struct Case {
        std::string text;
        size_t limit;
        std::string shown;
    };
    const Case cases[] = {
        {"short", 8, "short"},
        {"exactly8", 8, "exactly8"},
        {"ninechars", 8, "ninecha…"},
        {"一二三四五六七八九", 8, "一二三四五六七…"},
        {"a😀😀😀😀", 4, "a😀…"},  // four UTF-16 units with the ellipsis
        {"a😀😀😀😀", 3, "a…"},   // a surrogate pair is never split
        {"", 8, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DisplayText(c.text, c.limit), c.shown) << c.text;

    TempDir root;
    ThemeInfo huge = MakeTheme(root, "huge");
    huge.title = std::string(5 * 1024 * 1024, 'T');
    huge.author = std::string(300, 'a');
    huge.desc = std::string(1024 * 1024, 'd');
    huge.contact = "https://example.com/" + std::string(10000, 'c');
    UiAboutView about = BuildAboutView(huge, 0);
    EXPECT_EQ(about.title, std::string(kDisplayTitleLimit - 1, 'T') + "…");
    EXPECT_EQ(about.author, std::string(kDisplayTitleLimit - 1, 'a') + "…");
    EXPECT_EQ(platform::Utf16Length(about.desc), kDisplayTextLimit);
    EXPECT_EQ(platform::Utf16Length(about.contact), kDisplayTextLimit);
    EXPECT_LT(FormatOpenAboutNotice(about).size(), 16u * 1024);
    UiThemeItem item = BuildThemeItem(huge, 0);
    EXPECT_EQ(item.title, about.title);
    EXPECT_EQ(item.author, about.author);
}

TEST(UiGallery, RemovalStatusTexts) {
    EXPECT_EQ(RemovedStatusText(true, 3), "已删除主题(已移入回收站)。当前 3 个主题。");
    EXPECT_EQ(RemovedStatusText(false, 0), "已从列表移除(文件删除失败或不存在)。当前 0 个主题。");
}

}  // namespace
