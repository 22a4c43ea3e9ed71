// Requests from the command line and the session bus, carried out by the
// window the way its own interface does it: an apply goes through
// ApplyTheme on the chosen target, a stop through StopWallpaper, a property
// through the file the editor's 保存 writes. Main window thread throughout.
#include "mainwindow/remote_control.h"

#include <algorithm>
#include <cstdio>

#include "app/log.h"
#include "display/monitors.h"
#include "mainwindow/ui_properties.h"
#include "players/player_proxy.h"
#include "players/protocol.h"
#include "themes/text_file.h"

namespace {

RemoteReply Refused(std::string text) {
    RemoteReply r;
    r.code = kRemoteRefused;
    r.text = std::move(text);
    return r;
}

RemoteReply Done(std::string text) {
    RemoteReply r;
    r.text = std::move(text);
    return r;
}

}  // namespace

void RemoteControl::Run(const RemoteRequest& request, Answer answer) {
    const std::vector<ThemeInfo>& themes = m_host.themes();
    if (!answer) answer = [](const RemoteReply&) {};
    switch (request.verb) {
        case RemoteVerb::List: {
            RemoteReply r;
            for (const ThemeInfo& t : themes) r.themes.emplace_back(t.folderName, t.title);
            r.text = FormatRemoteThemes(r.themes, request.json);
            answer(std::move(r));
            return;
        }
        case RemoteVerb::Monitors: {
            RemoteReply r;
            r.monitors = ToRemoteMonitors(EnumerateMonitors());
            r.text = FormatRemoteMonitors(r.monitors);
            answer(std::move(r));
            return;
        }
        case RemoteVerb::Stop:
            WriteLog(LogChannel::General, "Remote request: stop");
            m_host.stop();
            answer(Done(m_host.status()));
            return;
        case RemoteVerb::Quit:
            WriteLog(LogChannel::General, "Remote request: quit");
            // Answered first: the tray's 退出 ends the loop that would write it.
            answer(Done("正在退出 Vantrel桌面"));
            m_host.quit();
            return;
        case RemoteVerb::Set: {
            std::string error;
            const int idx = FindRemoteTheme(themes, request.theme, error);
            if (idx < 0) return answer(Refused(error));
            const ThemeInfo& theme = themes[static_cast<size_t>(idx)];
            const std::string path = theme.folderPath + "/LivelyProperties.json";
            if (!themes_io::Exists(path)) return answer(Refused("该主题没有 LivelyProperties.json,无可调参数。"));
            std::vector<ThemeProperty> props;
            if (!LoadThemeProperties(path, props)) return answer(Refused("解析 LivelyProperties.json 失败。"));
            auto it = std::find_if(props.begin(), props.end(),
                                   [&](const ThemeProperty& p) { return p.name == request.name; });
            if (it == props.end()) return answer(Refused("没有这个参数:" + request.name));
            std::vector<std::string> files;
            if (it->type == PropertyType::FolderDropdown)
                files = ListFolderDropdownFiles(theme.folderPath, it->folder, it->filter);
            if (!SetRemotePropertyValue(*it, request.value, files, error)) return answer(Refused(error));
            // Saved as the editor's 保存 saves, then shown live where the
            // theme is on the desktop.
            if (!SaveThemeProperties(path, props)) {
                WriteLog(LogChannel::General, "SaveThemeProperties failed: %s", path.c_str());
                return answer(Refused(kPropSaveFailedText));
            }
            WriteLog(LogChannel::General, "Remote request: property '%s' of '%s' set to '%s'", request.name.c_str(),
                     theme.folderName.c_str(), PropertyValueText(*it).c_str());
            if (m_host.appliedIndex() == idx) m_host.sendToPlayers(BuildExecCommand(BuildPropertyListenerScript(*it)));
            // An editor open on this theme holds the new value too, so its
            // 保存 or 取消 does not bring the old one back.
            m_host.takeSavedValue(idx, *it);
            m_host.setStatus("自定义参数已保存");
            return answer(Done("已保存:" + theme.folderName + " " + it->name + "=" + PropertyValueText(*it)));
        }
        case RemoteVerb::Apply:
        case RemoteVerb::Next: {
            std::string error;
            int target = m_host.monitorTarget();
            const std::vector<MonitorEntry> monitors = EnumerateMonitors();
            if (request.monitor && !FindRemoteMonitor(monitors, *request.monitor, target, error))
                return answer(Refused(error));
            int idx;
            if (request.verb == RemoteVerb::Apply) {
                idx = FindRemoteTheme(themes, request.theme, error);
                if (idx < 0) return answer(Refused(error));
            } else {
                // After the theme that the chosen monitor shows (each monitor
                // may show its own), else after the one applied last.
                int after = m_host.appliedIndex();
                if (target >= 0 && static_cast<size_t>(target) < monitors.size()) {
                    const std::string& name = monitors[static_cast<size_t>(target)].deviceName;
                    for (const auto& p : m_host.players()) {
                        if (!p || p->monitorName() != name) continue;
                        const std::string page = p->entryPath();
                        for (size_t i = 0; i < themes.size(); ++i)
                            if (themes[i].entryPath == page) after = static_cast<int>(i);
                    }
                }
                idx = NextRemoteTheme(themes.size(), after);
                if (idx < 0) return answer(Refused("主题库里没有主题"));
            }
            WriteLog(LogChannel::General, "Remote request: apply '%s' target=%d",
                     themes[static_cast<size_t>(idx)].folderName.c_str(), target);
            // The target is chosen as the monitor picker chooses it (kept
            // with the monitor by its name); the apply is the gallery's own.
            if (request.monitor) {
                m_host.setMonitorTarget(target, target >= 0 ? monitors[static_cast<size_t>(target)].deviceName : "");
            }
            const uint64_t before = m_host.generation();
            m_host.applyTheme(idx);
            const uint64_t after = m_host.generation();
            // No run started: ApplyTheme refused and said why in the status line.
            if (after == before) return answer(Refused(m_host.status()));
            m_remoteApplies.emplace_back(after, std::move(answer));
            return;
        }
    }
}

void RemoteControl::OnApplyDone(uint64_t generation, bool current, int count, int themeIndex) {
    if (current) NotifyWallpaperChanged();
    for (auto it = m_remoteApplies.begin(); it != m_remoteApplies.end();) {
        if (it->first != generation) {
            ++it;
            continue;
        }
        Answer answer = std::move(it->second);
        it = m_remoteApplies.erase(it);
        if (!current)
            answer(Refused("已被之后的请求取代"));
        else if (count > 0)
            answer(Done(m_host.status()));
        else
            answer(Refused(m_host.status()));
    }
}

void RemoteControl::NotifyWallpaperChanged() {
    const std::vector<ThemeInfo>& themes = m_host.themes();
    // What each monitor shows now: the theme whose entry page its player has.
    std::vector<std::pair<std::string, std::string>> now;
    for (const auto& p : m_host.players()) {
        if (!p || p->monitorName().empty()) continue;
        const std::string page = p->entryPath();
        for (const ThemeInfo& t : themes) {
            if (t.entryPath != page) continue;
            now.emplace_back(p->monitorName(), t.folderName);
            break;
        }
    }
    auto shownOn = [](const std::vector<std::pair<std::string, std::string>>& list, const std::string& monitor) {
        for (const auto& [m, theme] : list)
            if (m == monitor) return &theme;
        return static_cast<const std::string*>(nullptr);
    };
    if (m_onWallpaperChanged) {
        for (const auto& [monitor, theme] : m_wallpaperShown)
            if (!shownOn(now, monitor)) m_onWallpaperChanged(monitor, {});
        for (const auto& [monitor, theme] : now) {
            const std::string* before = shownOn(m_wallpaperShown, monitor);
            if (!before || *before != theme) m_onWallpaperChanged(monitor, theme);
        }
    }
    m_wallpaperShown = std::move(now);
}

void RemoteControl::OnPlayerPaused(const Rect& monitor, bool paused) {
    // Only a player of the current list speaks for its monitor: a note of
    // one being replaced says nothing about the wallpaper there now.
    std::string name;
    for (const auto& p : m_host.players())
        if (p && p->monitorRect() == monitor) name = p->monitorName();
    if (!m_onPaused || name.empty()) return;
    m_onPaused(name, paused);
}
