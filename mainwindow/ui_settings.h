// SettingsCommands: the settings view, the monitor picker and the two live
// switches (mouse interaction, volume). It reaches the window only through its
// Host. Main window thread throughout.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "display/monitors.h"
#include "mainwindow/power_rules.h"
#include "players/player_proxy.h"
#include "themes/settings.h"

// Value holder of the hidden volume slider (its moves arrive as WM_HSCROLL).
struct SliderValue {
    int rangeMin = 0;
    int rangeMax = 100;
    int pos = 0;
    void SetRange(int lo, int hi) {
        rangeMin = lo;
        rangeMax = hi;
        SetPos(pos);
    }
    void SetPos(int p) { pos = p < rangeMin ? rangeMin : (p > rangeMax ? rangeMax : p); }
    int GetPos() const { return pos; }
};

// Value holder of the hidden mouse-interaction check box (IDC_MOUSE_CHECK).
struct CheckValue {
    bool checked = false;
    void SetCheck(bool c) { checked = c; }
    bool GetCheck() const { return checked; }
};

class SettingsCommands {
public:
    // What the commands need of the window.
    struct Host {
        // True when the page can take a notice now (ready, and its view exists).
        std::function<bool()> uiReady;
        std::function<void(const std::string& json)> postUi;
        std::function<void(const std::string& text)> setStatus;
        // The window's settings, the power rules, and where they are stored.
        std::function<AppSettings&()> settings;
        std::function<PowerRules&()> power;
        std::function<SettingsPlace()> place;
        // The hidden holders of the values new players get.
        std::function<SliderValue&()> volumeSlider;
        std::function<CheckValue&()> mouseCheck;
        // The commands, in order, to every player.
        std::function<void(std::initializer_list<std::string_view> commands)> sendToPlayers;
        // The monitor target (-1 all monitors, else a position) and setting it
        // to a position and the monitor's device name there.
        std::function<int()> monitorTarget;
        std::function<void(int target, const std::string& deviceName)> setMonitorTarget;
        // The position of the single-monitor target in `monitors` (not empty).
        std::function<size_t(const std::vector<MonitorEntry>& monitors, bool& fellBack)> pickTargetMonitor;
        // A copy of the running players; the theme last applied (-1 none).
        std::function<std::vector<std::shared_ptr<PlayerProxy>>()> players;
        std::function<int()> appliedIndex;
        // The gallery's apply; `keepShown` keeps a monitor's own wallpaper.
        std::function<void(int index, bool keepShown)> applyTheme;
    };

    explicit SettingsCommands(Host host) : m_host(std::move(host)) {}

    void SendSettings();  // IDC_SETTINGS and "settings"
    void SaveSettingsFromUi(const std::string& request);
    void SendMonitors();  // IDC_MONITORS and "monitor"
    void SaveMonitorFromUi(const std::string& request);
    // The hidden holders already hold the new value when these are called.
    void OnMouseCheckClicked();  // IDC_MOUSE_CHECK
    void OnVolumeSliderMoved();  // WM_HSCROLL

private:
    Host m_host;
};
