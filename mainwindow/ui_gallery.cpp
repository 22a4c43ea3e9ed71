// The gallery: the themes and selected notices, the tile commands and the
// search filter. Main window thread throughout.
#include "mainwindow/ui_gallery.h"

#include <cstdio>
#include <string>

#include "app/log.h"
#include "mainwindow/main_dlg.h"
#include "platform/desktop/shell.h"
#include "platform/util/url_path.h"
#include "platform/util/utf.h"
#include "platform/web/webview.h"
#include "themes/text_file.h"

namespace {

// One row of the table that ThemeCategory searches. Both pointers refer to string literals, so
// rows own nothing and the table can be constexpr.
struct CategoryRow {
    const char* folderName;
    const char* category;
};

// The first matching row wins, so a second row for the same folder name would have no effect.
constexpr CategoryRow kCategories[] = {
    {"0wj1biqk.f41", "科技"},   {"4yvhquwl.pcv", "科技"},   {"abqqpcp4.hv3", "风景"},   {"iqdvd4pt.jyo", "抽象"},
    {"lgz4xpht.sjn", "风景"},   {"mylulkt4.dn1", "居家"},   {"nps35xrp.5eh", "抽象"},   {"ptpcxvcd.hlz", "科技"},
    {"rtnm43pj.wyl", "风景"},   {"spfaevge.qza", "音乐"},   {"xn0quq52.bq2", "科技"},   {"zmijuhra.1n3", "音乐"},
    {"baimao0001.cat", "宠物"}, {"baimao0002.cat", "宠物"}, {"baimao0003.cat", "宠物"}, {"dog001.dog", "宠物"},
    {"dog002.dog", "宠物"},
};

// Takes what follows the last slash: "a/b.png" gives "b.png", a path without a slash comes back
// whole, and one ending in a slash gives an empty name.
std::string FileNameOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Looks the folder up without regard to ASCII case. A theme that is not in the table gets "全部" and
// never an empty category.
std::string ThemeCategory(std::string_view folderName) {
    for (const CategoryRow& row : kCategories)
        if (platform::AsciiIEquals(folderName, row.folderName)) return row.category;
    return "全部";
}

bool IsGeneratedDesignFolder(std::string_view folderName) {
    return folderName.size() >= 7 && platform::AsciiIEquals(folderName.substr(0, 7), "design-");
}

// Shortens `text` for display, with `limit` counted in UTF-16 units while size() counts bytes.
std::string DisplayText(std::string_view text, size_t limit) {
    // A byte is at least one unit: short texts need no counting.
    if (text.size() <= limit) return std::string(text);
    // One unit is kept back for the ellipsis: with limit 5, "abcdefg" becomes "abcd…". The test
    // for 0 keeps the unsigned subtraction from wrapping round to a huge limit.
    std::string_view cut = platform::TruncateUtf16(text, limit > 0 ? limit - 1 : 0);
    if (cut.size() == text.size()) return std::string(text);
    return std::string(cut) + "…";
}

bool IsVideoFileName(std::string_view path) {
    // Searching for a dot or a slash, whichever comes last, keeps a dot in a directory name from
    // counting: "clips.mp4/readme" stops at the slash and is no video.
    size_t dot = path.find_last_of("./");
    if (dot == std::string_view::npos || path[dot] != '.') return false;
    std::string_view ext = path.substr(dot + 1);
    for (const char* video : {"mp4", "webm", "m4v", "mov", "mkv", "ogv", "avi"})
        if (platform::AsciiIEquals(ext, video)) return true;
    return false;
}

// Picks the tile's still picture. A generated design folder is searched for its own thumbnail
// files first and its previewPath is never considered; other themes prefer the preview, then the
// thumbnail. A video is passed over in both cases, and nullopt leaves the tile's thumb unset.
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
    // The prefix ends in a slash, so a file of "/w/ab" is not taken for one inside "/w/a". With
    // folderPath "/w/a", "/w/a/img/p.png" yields "img/p.png". An empty folderPath is excluded
    // because its prefix "/" would match any absolute path.
    if (!theme.folderPath.empty() && filePath.size() > prefix.size() && filePath.compare(0, prefix.size(), prefix) == 0)
        inside = filePath.substr(prefix.size());
    else
        inside = FileNameOf(filePath);
    return platform::VirtualHostUrl(kWallpapersHost, "/" + platform::PercentEncodePath(theme.folderName) + "/" +
                                                         platform::PercentEncodePath(inside));
}

UiThemeItem BuildThemeItem(const ThemeInfo& theme, int idx) {
    UiThemeItem item;
    // The position in m_themes is what the page sends back with its requests, so it holds only
    // until the list changes and is sent again.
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

// `deleted` is false both when the move to the trash failed and when the folder was already gone,
// hence the wording of the second text.
std::string RemovedStatusText(bool deleted, int themesLeft) {
    char buf[256];
    if (deleted)
        std::snprintf(buf, sizeof buf, "已删除主题(已移入回收站)。当前 %d 个主题。", themesLeft);
    else
        std::snprintf(buf, sizeof buf, "已从列表移除(文件删除失败或不存在)。当前 %d 个主题。", themesLeft);
    return buf;
}

// ---- CMainDlg: gallery notices and tile commands ----

void CMainDlg::SendThemes() {
    // Nothing is queued for a page that is not ready: the Ready request sets m_uiReady and then
    // sends the themes and the selection itself.
    if (!m_uiReady || !UiWebViewExists()) return;
    std::vector<UiThemeItem> items;
    items.reserve(m_themes.size());
    for (size_t i = 0; i < m_themes.size(); ++i) items.push_back(BuildThemeItem(m_themes[i], static_cast<int>(i)));
    PostUiMessage(FormatThemesNotice(items));
}

void CMainDlg::SendSelected() {
    if (!m_uiReady || !UiWebViewExists()) return;
    // The index refers to the list the page holds, so after a change to m_themes SendThemes has to
    // go first. It is -1 when no theme is applied.
    PostUiMessage(FormatSelectedNotice(m_appliedIndex));
}

// Only passes the search text on. m_themes is not filtered, so the indices the page holds stay
// valid.
void CMainDlg::OnSearchChanged(const std::string& text) {
    if (!m_uiReady || !UiWebViewExists()) return;
    PostUiMessage(FormatFilterNotice(text));
}

void CMainDlg::OnMenuTileApply() {
    if (m_menuIndex >= 0) ApplyTheme(m_menuIndex);
}

void CMainDlg::OnMenuTileOpenFolder() {
    // The dispatcher stores the page's index in m_menuIndex without a range check, so the check is
    // made here.
    if (m_menuIndex < 0 || m_menuIndex >= static_cast<int>(m_themes.size())) return;
    UiShell().OpenPath(m_themes[m_menuIndex].folderPath);
}

void CMainDlg::OnMenuTileAbout() {
    int idx = m_menuIndex;
    if (idx < 0 || idx >= static_cast<int>(m_themes.size()) || !m_uiReady || !UiWebViewExists()) return;
    PostUiMessage(FormatOpenAboutNotice(BuildAboutView(m_themes[idx], idx)));
    // OnAboutLink finds its theme through m_menuIndex, which therefore has to keep naming the
    // theme the about view shows.
    m_menuIndex = idx;
}

void CMainDlg::OnMenuTileCopyPath() {
    if (m_menuIndex < 0 || m_menuIndex >= static_cast<int>(m_themes.size())) return;
    if (!UiShell().CopyTextToClipboard(m_themes[m_menuIndex].entryPath)) return;
    SetStatusText("已复制 HTML 路径到剪贴板");
}

// Removes the theme from the list and moves its folder to the trash. The entry goes even when the
// move fails; the status text tells the two outcomes apart. Each index held into m_themes has to
// be put right after the erase, before the page is told.
void CMainDlg::OnMenuTileRemove() {
    int idx = m_menuIndex;
    if (idx < 0 || idx >= static_cast<int>(m_themes.size())) return;
    // Copied, not referenced: StopAllPlayers and the later steps need not leave the list entry
    // untouched.
    const std::string dir = m_themes[idx].folderPath;
    if (idx == m_appliedIndex) {
        StopAllPlayers();
        m_appliedIndex = -1;
        // Nothing to bring back at the next start: the theme goes.
        SaveLastWallpaper({}, SettingsLocation());
    }
    bool deleted = false;
    if (themes_io::Exists(dir)) {
        std::string error;
        deleted = UiShell().MoveToTrash(dir, &error);
        // The rc value is only derived from the bool that MoveToTrash returns (0 for success, 1
        // for failure), and aborted is a constant 0. The actual reason is in the trash line below.
        WriteLog(LogChannel::General, "OnMenuTileRemove: SHFileOperation rc=%d aborted=%d dir=%s", deleted ? 0 : 1, 0,
                 dir.c_str());
        if (!deleted) WriteLog(LogChannel::General, "  trash: %s", error.c_str());
    }
    m_themes.erase(m_themes.begin() + idx);
    // Later themes move down by one: with theme 5 applied, removing 2 makes it 4. If the removed
    // theme was the applied one, the index is already -1 and stays so.
    if (idx < m_appliedIndex) --m_appliedIndex;
    // Otherwise a later tile command would act on the theme that moved into this position.
    m_menuIndex = -1;
    // The editor's theme index follows the list too, so that a live change
    // never reaches the page of the theme that moved into its place.
    if (idx == m_propsThemeIndex) {
        ResetPropertiesEditor();
    } else if (idx < m_propsThemeIndex) {
        --m_propsThemeIndex;
    }
    SendThemes();
    SendSelected();
    SetStatusText(RemovedStatusText(deleted, static_cast<int>(m_themes.size())));
}

void CMainDlg::OnMenuTileProperties() {
    OpenPropertiesEditor(m_menuIndex);
}

// Opens the contact or the folder of the theme m_menuIndex names; the request says only which of
// the two, and the address itself comes from the theme. Another value of `which` does nothing.
void CMainDlg::OnAboutLink(const std::string& request) {
    if (m_menuIndex < 0 || m_menuIndex >= static_cast<int>(m_themes.size())) return;
    std::string which;
    ReadUiString(request, "which", which);
    const ThemeInfo& theme = m_themes[m_menuIndex];
    if (which == "contact") {
        // A downloaded theme's contact could name a local program or file:
        // only web and mail addresses go to the default handler.
        if (!theme.contact.empty() && IsWebOrMailAddress(theme.contact)) UiShell().OpenUri(theme.contact);
    } else if (which == "dir") {
        if (!theme.folderPath.empty()) UiShell().OpenPath(theme.folderPath);
    }
}
