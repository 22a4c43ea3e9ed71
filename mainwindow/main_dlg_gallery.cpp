// CMainDlg's gallery: the themes and selected notices, the library rescan,
// the tile commands and the search filter. Main window thread throughout;
// the pure rules are mainwindow/ui_gallery.h.
#include <cstdio>
#include <string>

#include "app/log.h"
#include "mainwindow/main_dlg.h"
#include "mainwindow/ui_gallery.h"
#include "platform/desktop/shell.h"
#include "themes/text_file.h"

void CMainDlg::RescanThemes() {
    // A new folder can take any place in the directory's order, so the
    // applied and menu indices follow their themes by folder.
    const std::string applied = m_appliedIndex >= 0 && m_appliedIndex < static_cast<int>(m_themes.size())
                                    ? m_themes[m_appliedIndex].folderPath
                                    : "";
    const std::string menu =
        m_menuIndex >= 0 && m_menuIndex < static_cast<int>(m_themes.size()) ? m_themes[m_menuIndex].folderPath : "";
    m_themes = ScanThemes(WallpapersDir());
    m_appliedIndex = applied.empty() ? -1 : FindThemeByFolder(m_themes, applied);
    m_menuIndex = menu.empty() ? -1 : FindThemeByFolder(m_themes, menu);
    SendThemes();
    SendSelected();
}

void CMainDlg::SendThemes() {
    if (!m_uiReady || !UiWebViewExists()) return;
    std::vector<UiThemeItem> items;
    items.reserve(m_themes.size());
    for (size_t i = 0; i < m_themes.size(); ++i) items.push_back(BuildThemeItem(m_themes[i], static_cast<int>(i)));
    PostUiMessage(FormatThemesNotice(items));
}

void CMainDlg::SendSelected() {
    if (!m_uiReady || !UiWebViewExists()) return;
    PostUiMessage(FormatSelectedNotice(m_appliedIndex));
}

void CMainDlg::OnSearchChanged(const std::string& text) {
    if (!m_uiReady || !UiWebViewExists()) return;
    PostUiMessage(FormatFilterNotice(text));
}

void CMainDlg::OnMenuTileApply() {
    if (m_menuIndex >= 0) ApplyTheme(m_menuIndex);
}

void CMainDlg::OnMenuTileOpenFolder() {
    if (m_menuIndex < 0 || m_menuIndex >= static_cast<int>(m_themes.size())) return;
    UiShell().OpenPath(m_themes[m_menuIndex].folderPath);
}

void CMainDlg::OnMenuTileAbout() {
    int idx = m_menuIndex;
    if (idx < 0 || idx >= static_cast<int>(m_themes.size()) || !m_uiReady || !UiWebViewExists()) return;
    PostUiMessage(FormatOpenAboutNotice(BuildAboutView(m_themes[idx], idx)));
    m_menuIndex = idx;
}

void CMainDlg::OnMenuTileCopyPath() {
    if (m_menuIndex < 0 || m_menuIndex >= static_cast<int>(m_themes.size())) return;
    if (!UiShell().CopyTextToClipboard(m_themes[m_menuIndex].entryPath)) return;
    SetStatusText("已复制 HTML 路径到剪贴板");
}

void CMainDlg::OnMenuTileRemove() {
    int idx = m_menuIndex;
    if (idx < 0 || idx >= static_cast<int>(m_themes.size())) return;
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
        WriteLog(LogChannel::General, "OnMenuTileRemove: SHFileOperation rc=%d aborted=%d dir=%s", deleted ? 0 : 1, 0,
                 dir.c_str());
        if (!deleted) WriteLog(LogChannel::General, "  trash: %s", error.c_str());
    }
    m_themes.erase(m_themes.begin() + idx);
    if (idx < m_appliedIndex) --m_appliedIndex;
    m_menuIndex = -1;
    // The editor's theme index follows the list too.
    m_editor.OnThemeRemoved(idx);
    SendThemes();
    SendSelected();
    SetStatusText(RemovedStatusText(deleted, static_cast<int>(m_themes.size())));
}

void CMainDlg::OpenPropertiesEditor(int themeIndex) {
    if (!m_uiReady || !UiWebViewExists()) return;
    m_editor.Open(themeIndex);
}

void CMainDlg::OnMenuTileProperties() {
    OpenPropertiesEditor(m_menuIndex);
}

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
