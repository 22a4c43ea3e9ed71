#pragma once
// PropertiesEditor: the state and the operations of the properties editor
// (open-properties, live changes pushed into the wallpaper page, save and
// cancel). It knows the window only through the Host it is given. Main
// window thread throughout.
#include <functional>
#include <string>
#include <vector>

#include "themes/theme_properties.h"
#include "themes/theme_scanner.h"

class PropertiesEditor {
public:
    // What the editor needs of the window.
    struct Host {
        // The theme at a position of the library, null outside it.
        std::function<const ThemeInfo*(int index)> themeAt;
        // One notice to the page.
        std::function<void(const std::string& json)> postUi;
        // The status line.
        std::function<void(const std::string& text)> setStatus;
        // A message box over the window, with the window's caption.
        std::function<void(const std::string& text)> messageBox;
        // One command to every player whose page is `entryPath`.
        std::function<void(const std::string& entryPath, const std::string& command)> sendToShowing;
    };

    explicit PropertiesEditor(Host host) : m_host(std::move(host)) {}

    // Opens the editor on the theme at `themeIndex` (the caller checked that
    // the page can take the notice): its LivelyProperties.json is read, and
    // the page gets the open-properties notice. A theme without the file, or
    // with one that does not parse, gets a message box instead.
    void Open(int themeIndex);
    // "prop-change": the value at the request's idx, live on every monitor
    // that shows the edited theme.
    void Change(const std::string& request);
    // "prop-save": the values to the file; the editor closes (and on a
    // failure the file's values go back to the wallpaper, as with Cancel).
    void Save();
    // "prop-cancel": the saved values go back to the wallpaper, then the
    // editor closes.
    void Cancel();
    // Closes the editor (index -1, no path, empty lists) without telling
    // any player.
    void Reset();
    // The theme at `index` left the library: the editor on it closes, and
    // one on a later theme follows it down the list.
    void OnThemeRemoved(int index);
    // A property of the theme at `themeIndex` was saved from elsewhere: an
    // editor open on it holds the new value too, so its 保存 or 取消 does
    // not bring the old one back.
    void TakeSavedValue(int themeIndex, const ThemeProperty& property);

    // The theme open in the editor, -1 none.
    int ThemeIndex() const { return m_themeIndex; }
    // Its LivelyProperties.json.
    const std::string& Path() const { return m_path; }
    // The values being edited.
    const std::vector<ThemeProperty>& Values() const { return m_props; }

private:
    Host m_host;
    int m_themeIndex = -1;
    std::string m_path;
    std::vector<ThemeProperty> m_props;
    // The values as the editor opened them (as saved in the file): what
    // 取消 puts back on the wallpaper.
    std::vector<ThemeProperty> m_saved;
};
