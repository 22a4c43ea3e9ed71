// The settings view, the monitor picker and the two live switches (mouse
// interaction, volume). Main window thread throughout. Commands go to a copy
// of the player list taken under its lock and are written after the lock is
// released; the copy's shared ownership keeps every proxy valid meanwhile.
#include "mainwindow/ui_settings.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "display/monitors.h"
#include "mainwindow/ui_protocol.h"
#include "players/player_proxy.h"
#include "players/protocol.h"

void SettingsCommands::SendSettings() {
    if (!m_host.uiReady()) return;
    const AppSettings& settings = m_host.settings();
    UiSettingsValues values;
    values.autostart = settings.AutoStart != 0;
    values.pauseMax = settings.PauseOnMaximize != 0;
    values.pauseFocus = settings.PauseOnFocus != 0;
    values.pauseCoveredOnly = settings.PauseCoveredOnly != 0;
    values.interactive = settings.Interactive != 0;
    values.volume = settings.DefaultVolume;
    const PowerSettings& power = m_host.power().Settings();
    values.maxFps = power.MaxFps;
    values.onBattery = power.OnBattery;
    values.pauseLocked = power.PauseOnLock != 0;
    m_host.postUi(FormatOpenSettingsNotice(values));
}

void SettingsCommands::SaveSettingsFromUi(const std::string& request) {
    AppSettings& settings = m_host.settings();
    PowerRules& powerRules = m_host.power();
    AppSettings next = settings;
    ReadUiBool(request, "autostart", next.AutoStart);
    ReadUiBool(request, "pauseMax", next.PauseOnMaximize);
    ReadUiBool(request, "pauseFocus", next.PauseOnFocus);
    ReadUiBool(request, "pauseCoveredOnly", next.PauseCoveredOnly);
    ReadUiBool(request, "interactive", next.Interactive);
    ReadUiInt(request, "volume", next.DefaultVolume);  // taken as sent, not clamped
    settings = next;

    const SettingsPlace place = m_host.place();
    SaveSettings(settings, place);
    SetAutoStart(settings.AutoStart != 0, place);
    settings.AutoStart = IsAutoStartEnabled(place) ? 1 : 0;

    const std::string autopause = BuildAutopauseCommand(settings.PauseOnMaximize != 0 ? 1 : 0);
    const std::string pausefocus = BuildPausefocusCommand(settings.PauseOnFocus != 0 ? 1 : 0);
    const std::string volume = BuildVolumeCommand(settings.DefaultVolume);
    const std::string interact = BuildInteractCommand(settings.Interactive != 0 ? 1 : 0);
    // The monitor rule comes after the four, so they keep their order.
    const std::string coveredOnly = BuildCoveredOnlyCommand(settings.PauseCoveredOnly != 0 ? 1 : 0);
    m_host.sendToPlayers({autopause, pausefocus, volume, interact, coveredOnly});

    // The frame-rate cap and the power rules: stored, and the players told
    // when what they should do changed.
    PowerSettings power = powerRules.Settings();
    ReadUiInt(request, "maxFps", power.MaxFps);
    ReadUiInt(request, "onBattery", power.OnBattery);
    ReadUiBool(request, "pauseLocked", power.PauseOnLock);
    powerRules.Save(power, place);

    // Players that a later theme application starts get these values.
    m_host.volumeSlider().SetPos(settings.DefaultVolume);
    m_host.mouseCheck().SetCheck(settings.Interactive != 0);
    m_host.setStatus("设置已保存");
}

void SettingsCommands::SendMonitors() {
    if (!m_host.uiReady()) return;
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
    const int target = m_host.monitorTarget();
    m_host.postUi(FormatOpenMonitorNotice(items, target, target < 0));
}

void SettingsCommands::SaveMonitorFromUi(const std::string& request) {
    int target = m_host.monitorTarget();
    ReadUiInt(request, "index", target);
    // The monitor at that position now, so that the target stays with it
    // when other monitors come or go.
    std::string name;
    if (target >= 0) {
        const std::vector<MonitorEntry> monitors = EnumerateMonitors();
        if (static_cast<size_t>(target) < monitors.size()) name = monitors[static_cast<size_t>(target)].deviceName;
    }
    m_host.setMonitorTarget(target, name);
    if (target < 0) {
        m_host.setStatus("目标:全部显示器");
    } else {
        char buf[64];
        std::snprintf(buf, sizeof buf, "目标:显示器 %d", target + 1);
        m_host.setStatus(buf);
    }
    // With a wallpaper running, the current theme goes to the target
    // monitors that show none; a monitor that shows its own wallpaper keeps
    // it, so aiming the next theme at a monitor never overwrites what it
    // shows with another monitor's theme.
    const std::vector<std::shared_ptr<PlayerProxy>> players = m_host.players();
    const int applied = m_host.appliedIndex();
    if (applied < 0 || players.empty()) return;
    std::vector<MonitorEntry> monitors = EnumerateMonitors();
    std::vector<MonitorEntry> targets;
    if (target < 0) {
        targets = monitors;
    } else if (!monitors.empty()) {
        bool fellBack = false;
        targets.push_back(monitors[m_host.pickTargetMonitor(monitors, fellBack)]);
    }
    const bool bare = std::any_of(targets.begin(), targets.end(), [&](const MonitorEntry& m) {
        return std::none_of(players.begin(), players.end(),
                            [&](const auto& p) { return p && p->monitorName() == m.deviceName; });
    });
    if (bare) m_host.applyTheme(applied, true);
}

void SettingsCommands::OnMouseCheckClicked() {
    const bool checked = m_host.mouseCheck().GetCheck();
    m_host.sendToPlayers({BuildInteractCommand(checked ? 1 : 0)});
    m_host.setStatus(checked ? "鼠标交互:开" : "鼠标交互:关");
}

void SettingsCommands::OnVolumeSliderMoved() {
    const int position = m_host.volumeSlider().GetPos();
    m_host.sendToPlayers({BuildVolumeCommand(position)});
    char buf[64];
    std::snprintf(buf, sizeof buf, "音量:%d%%", position);
    m_host.setStatus(buf);
}
