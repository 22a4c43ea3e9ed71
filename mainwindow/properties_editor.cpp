// PropertiesEditor: open, live change, save, cancel.
#include "mainwindow/properties_editor.h"

#include <utility>

#include "app/log.h"
#include "mainwindow/ui_gallery.h"
#include "mainwindow/ui_properties.h"
#include "mainwindow/ui_protocol.h"
#include "players/protocol.h"
#include "themes/text_file.h"

void PropertiesEditor::Open(int themeIndex) {
    const ThemeInfo* theme = m_host.themeAt(themeIndex);
    if (!theme) return;
    const std::string path = theme->folderPath + "/LivelyProperties.json";
    if (!themes_io::Exists(path)) {
        m_host.messageBox("该主题没有 LivelyProperties.json,无可调参数。");
        return;
    }
    m_props.clear();
    if (!LoadThemeProperties(path, m_props)) {
        m_host.messageBox("解析 LivelyProperties.json 失败。");
        return;
    }
    m_path = path;
    m_themeIndex = themeIndex;
    m_saved = m_props;

    std::vector<std::string> props;
    props.reserve(m_props.size());
    for (const ThemeProperty& p : m_props) props.push_back(BuildPropertyJson(p, theme->folderPath));
    m_host.postUi(FormatOpenPropertiesNotice("自定义参数 — " + DisplayText(theme->title, kDisplayTitleLimit),
                                             themeIndex, theme->folderName, props));
}

void PropertiesEditor::Change(const std::string& request) {
    int32_t idx = -1;
    if (!ReadUiInt(request, "idx", idx) || idx < 0 || idx >= static_cast<int32_t>(m_props.size())) return;
    ThemeProperty& p = m_props[idx];
    switch (p.type) {
        case PropertyType::Slider:
            ReadUiDouble(request, "value", p.number);
            break;
        case PropertyType::Checkbox: {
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
    const ThemeInfo* theme = m_host.themeAt(m_themeIndex);
    if (!theme) return;
    m_host.sendToShowing(theme->entryPath, BuildExecCommand(BuildPropertyListenerScript(p)));
}

void PropertiesEditor::Save() {
    if (m_themeIndex < 0 || m_path.empty()) return;
    const bool ok = SaveThemeProperties(m_path, m_props);
    if (!ok) WriteLog(LogChannel::General, "SaveThemeProperties failed: %s", m_path.c_str());
    m_host.setStatus(ok ? "自定义参数已保存" : kPropSaveFailedText);
    m_host.postUi(FormatPropSaveDoneNotice(ok));
    // Saved: the wallpaper already shows these values. Not saved: the values
    // the file still holds go back to the wallpaper, as with 取消.
    if (ok)
        Reset();
    else
        Cancel();
}

void PropertiesEditor::Cancel() {
    // The wallpaper gets the saved value back for every property changed
    // live, on every monitor that shows the edited theme.
    const ThemeInfo* theme = m_host.themeAt(m_themeIndex);
    if (theme && m_saved.size() == m_props.size()) {
        std::vector<std::string> scripts;
        for (size_t i = 0; i < m_props.size(); ++i) {
            if (PropertyScriptValue(m_props[i]) == PropertyScriptValue(m_saved[i])) continue;
            scripts.push_back(BuildExecCommand(BuildPropertyListenerScript(m_saved[i])));
        }
        const std::string entry = theme->entryPath;
        for (const std::string& command : scripts) m_host.sendToShowing(entry, command);
    }
    Reset();
}

void PropertiesEditor::Reset() {
    m_themeIndex = -1;
    m_path.clear();
    m_props.clear();
    m_saved.clear();
}

void PropertiesEditor::OnThemeRemoved(int index) {
    // The index follows the list, so that a live change never reaches the
    // page of the theme that moved into its place.
    if (index == m_themeIndex)
        Reset();
    else if (index < m_themeIndex)
        --m_themeIndex;
}

void PropertiesEditor::TakeSavedValue(int themeIndex, const ThemeProperty& property) {
    if (m_themeIndex != themeIndex) return;
    for (auto* list : {&m_props, &m_saved})
        for (ThemeProperty& p : *list)
            if (p.name == property.name) p = property;
}
