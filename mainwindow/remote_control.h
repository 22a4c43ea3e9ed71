// RemoteControl: requests from the command line and the session bus, carried
// out the way the window's own interface does them, and the notes the bus
// passes on (a monitor's wallpaper changed, paused or shown again). It reaches
// the window only through its Host. Main window thread throughout.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mainwindow/remote_commands.h"
#include "platform/util/geometry.h"
#include "players/player_proxy.h"
#include "themes/theme_properties.h"
#include "themes/theme_scanner.h"

class RemoteControl {
public:
    // What the requests need of the window.
    struct Host {
        // The theme library, in gallery order.
        std::function<const std::vector<ThemeInfo>&()> themes;
        // The status line's text.
        std::function<std::string()> status;
        std::function<void(const std::string& text)> setStatus;
        // What command 1005 (停止) does.
        std::function<void()> stop;
        // Asks the window to end, as the tray's 退出 does.
        std::function<void()> quit;
        // The theme last applied, -1 none.
        std::function<int()> appliedIndex;
        // One command to every player.
        std::function<void(const std::string& command)> sendToPlayers;
        // An open editor on theme `index` takes a value saved meanwhile.
        std::function<void(int index, const ThemeProperty& property)> takeSavedValue;
        // The monitor target (-1 all monitors, else a position) and setting it
        // to a position and the monitor's device name there.
        std::function<int()> monitorTarget;
        std::function<void(int target, const std::string& deviceName)> setMonitorTarget;
        // A copy of the running players and the player generation.
        std::function<std::vector<std::shared_ptr<PlayerProxy>>()> players;
        std::function<uint64_t()> generation;
        // The gallery's apply of theme `index` on the current target.
        std::function<void(int index)> applyTheme;
    };

    using Answer = std::function<void(RemoteReply)>;
    using WallpaperListener = std::function<void(const std::string& monitor, const std::string& theme)>;
    using PauseListener = std::function<void(const std::string& monitor, bool paused)>;

    explicit RemoteControl(Host host) : m_host(std::move(host)) {}

    // `answer` is called once, at once or (apply, next) when the apply run
    // has reported back.
    void Run(const RemoteRequest& request, Answer answer);
    // Every apply run's report (`current`: not overtaken): answers the
    // request that waited for it and tells of the change.
    void OnApplyDone(uint64_t generation, bool current, int count, int themeIndex);
    // Tells the wallpaper listener of each monitor whose theme changed since
    // it was last told (the running players' pages), and of those that no
    // longer show one.
    void NotifyWallpaperChanged();
    // A player's pause note, by its monitor's rectangle.
    void OnPlayerPaused(const Rect& monitor, bool paused);

    // Told of each monitor whose wallpaper changed: its device name and the
    // theme's folder name (empty when the monitor shows none any more).
    void SetWallpaperListener(WallpaperListener listener) { m_onWallpaperChanged = std::move(listener); }
    // Told when the wallpaper on a monitor stops (true) or starts again
    // (false) being shown: the monitor's device name.
    void SetPauseListener(PauseListener listener) { m_onPaused = std::move(listener); }

private:
    Host m_host;
    WallpaperListener m_onWallpaperChanged;
    PauseListener m_onPaused;
    // Apply requests waiting for their run's report, by player generation.
    std::vector<std::pair<uint64_t, Answer>> m_remoteApplies;
    // The monitors (device names) that show a wallpaper and its theme's
    // folder name, as last told.
    std::vector<std::pair<std::string, std::string>> m_wallpaperShown;
};
