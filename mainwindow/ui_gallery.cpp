// The gallery's pure rules: categories, tile pictures, asset addresses, the
// tiles and about views, the texts of a removal.
#include "mainwindow/ui_gallery.h"

#include <cstdio>
#include <string>

#include "platform/util/url_path.h"
#include "platform/util/utf.h"
#include "platform/web/webview.h"
#include "themes/text_file.h"

namespace {

struct CategoryRow {
    const char* folderName;
    const char* category;
};

constexpr CategoryRow kCategories[] = {
    {"0wj1biqk.f41", "科技"},   {"4yvhquwl.pcv", "科技"},   {"abqqpcp4.hv3", "风景"},   {"iqdvd4pt.jyo", "抽象"},
    {"lgz4xpht.sjn", "风景"},   {"mylulkt4.dn1", "居家"},   {"nps35xrp.5eh", "抽象"},   {"ptpcxvcd.hlz", "科技"},
    {"rtnm43pj.wyl", "风景"},   {"spfaevge.qza", "音乐"},   {"xn0quq52.bq2", "科技"},   {"zmijuhra.1n3", "音乐"},
    {"baimao0001.cat", "宠物"}, {"baimao0002.cat", "宠物"}, {"baimao0003.cat", "宠物"}, {"dog001.dog", "宠物"},
    {"dog002.dog", "宠物"},
};

std::string FileNameOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ThemeCategory(std::string_view folderName) {
    for (const CategoryRow& row : kCategories)
        if (platform::AsciiIEquals(folderName, row.folderName)) return row.category;
    return "全部";
}

bool IsGeneratedDesignFolder(std::string_view folderName) {
    return folderName.size() >= 7 && platform::AsciiIEquals(folderName.substr(0, 7), "design-");
}

std::string DisplayText(std::string_view text, size_t limit) {
    // A byte is at least one unit: short texts need no counting.
    if (text.size() <= limit) return std::string(text);
    std::string_view cut = platform::TruncateUtf16(text, limit > 0 ? limit - 1 : 0);
    if (cut.size() == text.size()) return std::string(text);
    return std::string(cut) + "…";
}

bool IsVideoFileName(std::string_view path) {
    size_t dot = path.find_last_of("./");
    if (dot == std::string_view::npos || path[dot] != '.') return false;
    std::string_view ext = path.substr(dot + 1);
    for (const char* video : {"mp4", "webm", "m4v", "mov", "mkv", "ogv", "avi"})
        if (platform::AsciiIEquals(ext, video)) return true;
    return false;
}

std::optional<std::string> ThemeTileThumbnail(const ThemeInfo& theme) {
    auto picture = [](const std::string& path) { return themes_io::Exists(path) && !IsVideoFileName(path); };
    if (IsGeneratedDesignFolder(theme.folderName)) {
        for (const char* name : {"thumbnail.jpg", "thumbnail.png", "thumb.jpg", "thumb.png"}) {
            std::string candidate = theme.folderPath + "/" + name;
            if (themes_io::Exists(candidate)) return candidate;
        }
        if (picture(theme.thumbnailPath)) return theme.thumbnailPath;
        return std::nullopt;
    }
    if (picture(theme.previewPath)) return theme.previewPath;
    if (picture(theme.thumbnailPath)) return theme.thumbnailPath;
    return std::nullopt;
}

std::string ThemeAssetAddress(const ThemeInfo& theme, const std::string& filePath) {
    // The file's place inside the theme folder, so that a picture in a
    // sub-folder is addressed where it really is.
    std::string inside;
    const std::string prefix = theme.folderPath + "/";
    if (!theme.folderPath.empty() && filePath.size() > prefix.size() && filePath.compare(0, prefix.size(), prefix) == 0)
        inside = filePath.substr(prefix.size());
    else
        inside = FileNameOf(filePath);
    return platform::VirtualHostUrl(kWallpapersHost, "/" + platform::PercentEncodePath(theme.folderName) + "/" +
                                                         platform::PercentEncodePath(inside));
}

UiThemeItem BuildThemeItem(const ThemeInfo& theme, int idx) {
    UiThemeItem item;
    item.idx = idx;
    item.title = DisplayText(theme.title, kDisplayTitleLimit);
    item.author = DisplayText(theme.author, kDisplayTitleLimit);
    item.cat = ThemeCategory(theme.folderName);
    if (auto thumb = ThemeTileThumbnail(theme)) item.thumb = ThemeAssetAddress(theme, *thumb);
    item.hasProps = themes_io::Exists(theme.folderPath + "/LivelyProperties.json");
    if (themes_io::Exists(theme.folderPath + "/scene.mp4"))
        item.video = ThemeAssetAddress(theme, theme.folderPath + "/scene.mp4");
    return item;
}

UiAboutView BuildAboutView(const ThemeInfo& theme, int idx) {
    UiAboutView about;
    about.themeIdx = idx;
    about.title = DisplayText(theme.title, kDisplayTitleLimit);
    about.author = DisplayText(theme.author, kDisplayTitleLimit);
    about.desc = DisplayText(theme.desc, kDisplayTextLimit);
    about.contact = DisplayText(theme.contact, kDisplayTextLimit);
    about.dir = theme.folderPath;
    std::string source;
    if (themes_io::Exists(theme.previewPath))
        source = theme.previewPath;
    else if (!theme.thumbnailPath.empty())
        source = theme.thumbnailPath;
    if (!source.empty()) about.preview = ThemeAssetAddress(theme, source);
    return about;
}

std::string RemovedStatusText(bool deleted, int themesLeft) {
    char buf[256];
    if (deleted)
        std::snprintf(buf, sizeof buf, "已删除主题(已移入回收站)。当前 %d 个主题。", themesLeft);
    else
        std::snprintf(buf, sizeof buf, "已从列表移除(文件删除失败或不存在)。当前 %d 个主题。", themesLeft);
    return buf;
}

int FindThemeByFolder(const std::vector<ThemeInfo>& themes, const std::string& folderPath) {
    for (size_t i = 0; i < themes.size(); ++i)
        if (platform::AsciiIEquals(themes[i].folderPath, folderPath)) return static_cast<int>(i);
    return -1;
}
