// The properties editor: open-properties, live changes pushed into the
// wallpaper page, save and cancel. Main window thread throughout.
#include "mainwindow/ui_properties.h"

#include <dirent.h>
#include <fnmatch.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/log.h"
#include "mainwindow/main_dlg.h"
#include "mainwindow/ui_gallery.h"
#include "mainwindow/ui_protocol.h"
#include "platform/desktop/shell.h"
#include "platform/desktop/top_window.h"
#include "platform/util/script_literal.h"
#include "platform/util/utf.h"
#include "players/player_proxy.h"
#include "players/protocol.h"
#include "themes/text_file.h"

namespace {

// The returned word becomes the "type" of the object that BuildPropertyJson writes, so changing a
// spelling here changes the notice format. A type without a case of its own goes out as "unknown"
// and gets no value.
const char* TypeName(PropertyType type) {
    switch (type) {
        case PropertyType::Label:
            return "label";
        case PropertyType::Slider:
            return "slider";
        case PropertyType::Checkbox:
            return "checkbox";
        case PropertyType::Dropdown:
            return "dropdown";
        case PropertyType::Color:
            return "color";
        case PropertyType::FolderDropdown:
            return "folderDropdown";
        default:
            return "unknown";
    }
}

// The labels of a dropdown are translated, because the choice comes back as an index and the
// wording does not matter. File names are not, because the chosen name itself comes back as the
// value. An empty list gives "[]".
std::string QuotedArray(const std::vector<std::string>& items, bool translate) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += UiQuoted(translate ? TranslateLabel(items[i]) : items[i]);
    }
    out += ']';
    return out;
}

}  // namespace

// Six significant digits turn 123456.7 into 123457 and 1000000 into 1e+06, a form that JSON
// accepts. A "nan" or "inf" in the notice would make its whole text invalid JSON, hence the test.
std::string FormatUiNumber(double value) {
    return std::isfinite(value) ? FormatG(value) : "0";
}

// Walks from bar to bar, with start at the beginning of the current piece. "*.jpg||*.png|" gives
// "*.jpg", "" and "*.png": the last bar leaves start at 13, the size of the text, so no further
// piece is added.
std::vector<std::string> SplitFilterPatterns(std::string_view filter) {
    if (filter.empty()) return {"*.*"};
    std::vector<std::string> patterns;
    size_t start = 0;
    for (;;) {
        size_t bar = filter.find('|', start);
        if (bar == std::string_view::npos) {
            if (start < filter.size()) patterns.emplace_back(filter.substr(start));
            break;
        }
        patterns.emplace_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    return patterns;
}

std::vector<std::string> ListFolderDropdownFiles(const std::string& themeFolder, const std::string& folder,
                                                 const std::string& filter) {
    const std::string listing = folder.empty() ? themeFolder : themeFolder + "/" + folder;
    std::vector<std::string> names;
    // The folder comes from the theme's own file: one that leads out of the
    // theme (by "..", or through a link) lists nothing.
    if (!themes_io::RealPathInside(listing, themeFolder)) return names;
    // Each pattern gets its own pass over the folder, which keeps the result grouped in the order
    // of the filter: "*.png|*.jpg" lists the png names before the jpg names.
    for (const std::string& pattern : SplitFilterPatterns(filter)) {
        if (pattern.empty()) continue;
        // The Windows finder's "*.*" means every name, with or without a dot.
        const std::string glob = pattern == "*.*" ? std::string("*") : pattern;
        DIR* dir = ::opendir(listing.c_str());
        if (!dir) continue;
        std::vector<std::string> matched;
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            // FNM_PERIOD is not set, so a wildcard also matches a leading dot and hidden files are
            // listed.
            if (::fnmatch(glob.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
            const std::string path = listing + "/" + name;
            if (themes_io::IsDirectory(path) || !themes_io::RealPathInside(path, themeFolder)) continue;
            matched.push_back(std::move(name));
        }
        ::closedir(dir);
        // A folder listing's order: by name, case folded, then by bytes.
        std::sort(matched.begin(), matched.end(),
                  [](const std::string& a, const std::string& b) { return platform::NameOrderLess(a, b); });
        names.insert(names.end(), matched.begin(), matched.end());
    }
    return names;
}

std::string BuildPropertyJson(const ThemeProperty& p, const std::string& themeFolder) {
    // The name stays untranslated, as it is the identifier that BuildPropertyListenerScript hands
    // to the wallpaper; only the visible text is translated.
    std::string out = "{\"name\":" + UiQuoted(p.name);
    out += ",\"text\":" + UiQuoted(TranslateLabel(p.text));
    out += ",\"type\":\"";
    out += TypeName(p.type);
    out += '"';
    switch (p.type) {
        case PropertyType::Slider:
            out += ",\"min\":" + FormatUiNumber(p.min);
            out += ",\"max\":" + FormatUiNumber(p.max);
            out += ",\"step\":" + FormatUiNumber(p.step);
            out += ",\"value\":" + FormatUiNumber(p.number);
            break;
        case PropertyType::Checkbox:
            out += ",\"value\":";
            out += p.ticked ? "true" : "false";
            break;
        case PropertyType::Dropdown:
            out += ",\"items\":" + QuotedArray(p.items, true);
            out += ",\"value\":" + std::to_string(p.selectedIndex);
            break;
        case PropertyType::Color:
            out += ",\"value\":" + UiQuoted(p.stringValue);
            break;
        case PropertyType::FolderDropdown:
            out += ",\"folder\":" + UiQuoted(p.folder);
            // The folder is read while the object is built, so the list shows its state at the
            // moment the editor opens. The stored value below is sent as it is, even when no
            // listed file bears that name.
            out += ",\"items\":" + QuotedArray(ListFolderDropdownFiles(themeFolder, p.folder, p.filter), false);
            out += ",\"value\":" + UiQuoted(p.stringValue);
            break;
        default:
            break;
    }
    out += '}';
    return out;
}

std::string ScriptQuoted(std::string_view text) {
    return ScriptStringLiteral(text, '\'');
}

std::string PropertyScriptValue(const ThemeProperty& p) {
    return PropertyScriptLiteral(p, '\'');
}

// The typeof test lets a page without the listener ignore the script instead of raising a
// ReferenceError. A label must not come here: its empty value would leave nothing after the comma,
// and the script would not parse. ChangeProperty returns early for labels, and
// CancelPropertiesEditor skips them because both of their values are empty.
std::string BuildPropertyListenerScript(const ThemeProperty& p) {
    return "if(typeof livelyPropertyListener==='function') livelyPropertyListener(" + ScriptQuoted(p.name) + ", " +
           PropertyScriptValue(p) + ");";
}

// ---- CMainDlg: the editor ----

void CMainDlg::OpenPropertiesEditor(int themeIndex) {
    if (themeIndex < 0 || themeIndex >= static_cast<int>(m_themes.size()) || !m_uiReady || !UiWebViewExists()) return;
    const ThemeInfo& theme = m_themes[themeIndex];
    void* owner = Window() ? Window()->NativeParent() : nullptr;
    const std::string path = theme.folderPath + "/LivelyProperties.json";
    if (!themes_io::Exists(path)) {
        UiShell().ShowMessageBox(owner, "该主题没有 LivelyProperties.json,无可调参数。", kMainWindowCaption);
        return;
    }
    m_props.clear();
    if (!LoadThemeProperties(path, m_props)) {
        UiShell().ShowMessageBox(owner, "解析 LivelyProperties.json 失败。", kMainWindowCaption);
        return;
    }
    m_propsPath = path;
    m_propsThemeIndex = themeIndex;
    // This copy is the state that a cancel goes back to, so it is taken before a live change can
    // reach m_props. CancelPropertiesEditor pairs the two lists by position and therefore needs
    // them in the same order and length.
    m_propsSaved = m_props;

    std::vector<std::string> props;
    props.reserve(m_props.size());
    // A property object carries no index of its own, and ChangeProperty uses the received "idx"
    // directly as a position in m_props. Leaving out or reordering an entry here would make
    // changes land on the wrong property.
    for (const ThemeProperty& p : m_props) props.push_back(BuildPropertyJson(p, theme.folderPath));
    PostUiMessage(FormatOpenPropertiesNotice("自定义参数 — " + DisplayText(theme.title, kDisplayTitleLimit), themeIndex,
                                             theme.folderName, props));
}

// Changes only the list in memory and the running wallpaper; the file is written by
// SavePropertiesEditor.
void CMainDlg::ChangeProperty(const std::string& request) {
    int32_t idx = -1;
    // After a reset m_props is empty, so a late request fails this range test whatever its index.
    if (!ReadUiInt(request, "idx", idx) || idx < 0 || idx >= static_cast<int32_t>(m_props.size())) return;
    ThemeProperty& p = m_props[idx];
    switch (p.type) {
        case PropertyType::Slider:
            // The readers leave their target alone on failure, so a malformed value keeps the old
            // number, and the script sent below then repeats that old value.
            ReadUiDouble(request, "value", p.number);
            break;
        case PropertyType::Checkbox: {
            // ReadUiBool writes the flag only for true or false, so it starts from the current
            // state; starting from 0 would untick the box when the value cannot be read.
            int32_t flag = p.ticked ? 1 : 0;
            ReadUiBool(request, "value", flag);
            p.ticked = flag != 0;
            break;
        }
        case PropertyType::Dropdown:
            ReadUiInt(request, "value", p.selectedIndex);
            break;
        case PropertyType::Color:
        case PropertyType::FolderDropdown:
            ReadUiString(request, "value", p.stringValue);
            break;
        default:
            return;  // a label has no value
    }

    // Live on every monitor that shows the edited theme.
    if (m_propsThemeIndex < 0 || static_cast<size_t>(m_propsThemeIndex) >= m_themes.size()) return;
    SendToPlayersShowing(m_themes[static_cast<size_t>(m_propsThemeIndex)].entryPath,
                         {BuildExecCommand(BuildPropertyListenerScript(p))});
}

std::string FormatPropSaveDoneNotice(bool ok) {
    if (ok) return "{\"type\":\"prop-save-done\",\"ok\":true}";
    return "{\"type\":\"prop-save-done\",\"ok\":false,\"error\":" + UiQuoted(kPropSaveFailedText) + "}";
}

void CMainDlg::SavePropertiesEditor() {
    // ResetPropertiesEditor leaves the index at -1 and the path empty, so a second save in a row
    // stops here without a notice.
    if (m_propsThemeIndex < 0 || m_propsPath.empty()) return;
    const bool ok = SaveThemeProperties(m_propsPath, m_props);
    // The path has to be logged before the branches below, since both end in
    // ResetPropertiesEditor, which clears it.
    if (!ok) WriteLog(LogChannel::General, "SaveThemeProperties failed: %s", m_propsPath.c_str());
    SetStatusText(ok ? "自定义参数已保存" : kPropSaveFailedText);
    PostUiMessage(FormatPropSaveDoneNotice(ok));
    // Saved: the wallpaper already shows these values. Not saved: the values
    // the file still holds go back to the wallpaper, as with 取消.
    if (ok)
        ResetPropertiesEditor();
    else
        CancelPropertiesEditor();
}

void CMainDlg::CancelPropertiesEditor() {
    // The wallpaper gets the saved value back for every property changed
    // live, on every monitor that shows the edited theme.
    if (m_propsThemeIndex >= 0 && static_cast<size_t>(m_propsThemeIndex) < m_themes.size() &&
        m_propsSaved.size() == m_props.size()) {
        std::vector<std::string> scripts;
        for (size_t i = 0; i < m_props.size(); ++i) {
            // Comparing the form that the page receives serves all types alike, and a property
            // that was moved and moved back sends nothing. For a slider saved at 30 and now at 45,
            // the script carries the 30.
            if (PropertyScriptValue(m_props[i]) == PropertyScriptValue(m_propsSaved[i])) continue;
            scripts.push_back(BuildExecCommand(BuildPropertyListenerScript(m_propsSaved[i])));
        }
        const std::string& entry = m_themes[static_cast<size_t>(m_propsThemeIndex)].entryPath;
        for (const std::string& command : scripts) SendToPlayersShowing(entry, {command});
    }
    // The reset comes last because it wipes the index and both lists used above. It also runs when
    // nothing could be sent back, so the editor's state is empty either way.
    ResetPropertiesEditor();
}

// With the index at -1 and the lists empty, a save does nothing, a cancel sends nothing and a
// change is refused until OpenPropertiesEditor fills the state again.
void CMainDlg::ResetPropertiesEditor() {
    m_propsThemeIndex = -1;
    m_propsPath.clear();
    m_props.clear();
    m_propsSaved.clear();
}
