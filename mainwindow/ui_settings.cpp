// The settings view, the monitor picker and the two live switches (mouse
// interaction, volume). Main window thread throughout. Commands go to a copy
// of the player list taken under its lock and are written after the lock is
// released; the copy's shared ownership keeps every proxy valid meanwhile.
#include <algorithm>
#include <cstdio>
#include <string>

#include "display/monitors.h"
#include "mainwindow/main_dlg.h"
#include "mainwindow/ui_protocol.h"
#include "players/player_proxy.h"
#include "players/protocol.h"

void CMainDlg::SendSettings() {
    if (!m_uiReady || !UiWebViewExists()) return;
    UiSettingsValues values;
    values.autostart = m_settings.AutoStart != 0;
    values.pauseMax = m_settings.PauseOnMaximize != 0;
    values.pauseFocus = m_settings.PauseOnFocus != 0;
    values.pauseCoveredOnly = m_settings.PauseCoveredOnly != 0;
    values.interactive = m_settings.Interactive != 0;
    values.volume = m_settings.DefaultVolume;
    const PowerSettings& power = m_powerRules.Settings();
    values.maxFps = power.MaxFps;
    values.onBattery = power.OnBattery;
    values.pauseLocked = power.PauseOnLock != 0;
    PostUiMessage(FormatOpenSettingsNotice(values));
}

void CMainDlg::SaveSettingsFromUi(const std::string& request) {
    AppSettings next = m_settings;
    ReadUiBool(request, "autostart", next.AutoStart);
    ReadUiBool(request, "pauseMax", next.PauseOnMaximize);
    ReadUiBool(request, "pauseFocus", next.PauseOnFocus);
    ReadUiBool(request, "pauseCoveredOnly", next.PauseCoveredOnly);
    ReadUiBool(request, "interactive", next.Interactive);
    ReadUiInt(request, "volume", next.DefaultVolume);  // taken as sent, not clamped
    m_settings = next;

    const SettingsPlace place = SettingsLocation();
    SaveSettings(m_settings, place);
    SetAutoStart(m_settings.AutoStart != 0, place);
    m_settings.AutoStart = IsAutoStartEnabled(place) ? 1 : 0;

    const std::string autopause = BuildAutopauseCommand(m_settings.PauseOnMaximize != 0 ? 1 : 0);
    const std::string pausefocus = BuildPausefocusCommand(m_settings.PauseOnFocus != 0 ? 1 : 0);
    const std::string volume = BuildVolumeCommand(m_settings.DefaultVolume);
    const std::string interact = BuildInteractCommand(m_settings.Interactive != 0 ? 1 : 0);
    // The monitor rule comes after the four, so they keep their order.
    const std::string coveredOnly = BuildCoveredOnlyCommand(m_settings.PauseCoveredOnly != 0 ? 1 : 0);
    SendToPlayers({autopause, pausefocus, volume, interact, coveredOnly});

    // The frame-rate cap and the power rules: stored, and the players told
    // when what they should do changed.
    PowerSettings power = m_powerRules.Settings();
    ReadUiInt(request, "maxFps", power.MaxFps);
    ReadUiInt(request, "onBattery", power.OnBattery);
    ReadUiBool(request, "pauseLocked", power.PauseOnLock);
    m_powerRules.Save(power, place);

    // Players that a later theme application starts get these values.
    m_volumeSlider.SetPos(m_settings.DefaultVolume);
    m_mouseCheck.SetCheck(m_settings.Interactive != 0);
    SetStatusText("设置已保存");
}

void CMainDlg::SendMonitors() {
    if (!m_uiReady || !UiWebViewExists()) return;
    std::vector<UiMonitorItem> items;
    const std::vector<MonitorEntry> monitors = EnumerateMonitors();
    // Names that tell the monitors apart (a shared or missing model name
    // gets the connector's).
    const std::vector<std::string> names = MonitorDisplayNames(monitors);
    for (size_t i = 0; i < monitors.size(); ++i) {
        const MonitorEntry& m = monitors[i];
        UiMonitorItem item;
        item.name = names[i];
        item.w = m.rect.right - m.rect.left;
        item.h = m.rect.bottom - m.rect.top;
        item.primary = m.isPrimary != 0;
        items.push_back(std::move(item));
    }
    PostUiMessage(FormatOpenMonitorNotice(items, m_monitorTarget, m_monitorTarget < 0));
}

void CMainDlg::SaveMonitorFromUi(const std::string& request) {
    ReadUiInt(request, "index", m_monitorTarget);
    // The monitor at that position now, so that the target stays with it
    // when other monitors come or go.
    m_targetMonitor = {m_monitorTarget, {}};
    if (m_monitorTarget >= 0) {
        const std::vector<MonitorEntry> monitors = EnumerateMonitors();
        if (static_cast<size_t>(m_monitorTarget) < monitors.size())
            m_targetMonitor.name = monitors[static_cast<size_t>(m_monitorTarget)].deviceName;
    }
    if (m_monitorTarget < 0) {
        SetStatusText("目标:全部显示器");
    } else {
        char buf[64];
        std::snprintf(buf, sizeof buf, "目标:显示器 %d", m_monitorTarget + 1);
        SetStatusText(buf);
    }
    // With a wallpaper running, the current theme goes to the target
    // monitors that show none; a monitor that shows its own wallpaper keeps
    // it, so aiming the next theme at a monitor never overwrites what it
    // shows with another monitor's theme.
    const PlayerList players = CopyPlayers();
    if (m_appliedIndex < 0 || players.empty()) return;
    std::vector<MonitorEntry> monitors = EnumerateMonitors();
    std::vector<MonitorEntry> targets;
    if (m_monitorTarget < 0) {
        targets = monitors;
    } else if (!monitors.empty()) {
        bool fellBack = false;
        targets.push_back(monitors[PickTargetMonitor(monitors, fellBack)]);
    }
    const bool bare = std::any_of(targets.begin(), targets.end(), [&](const MonitorEntry& m) {
        return std::none_of(players.begin(), players.end(),
                            [&](const auto& p) { return p && p->monitorName() == m.deviceName; });
    });
    if (bare) ApplyTheme(m_appliedIndex, true);
}

void CMainDlg::OnMouseCheckClicked() {
    const bool checked = m_mouseCheck.GetCheck();
    SendToPlayers({BuildInteractCommand(checked ? 1 : 0)});
    SetStatusText(checked ? "鼠标交互:开" : "鼠标交互:关");
}

void CMainDlg::OnVolumeSliderMoved() {
    const int position = m_volumeSlider.GetPos();
    SendToPlayers({BuildVolumeCommand(position)});
    char buf[64];
    std::snprintf(buf, sizeof buf, "音量:%d%%", position);
    SetStatusText(buf);
}
