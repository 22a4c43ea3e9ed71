#pragma once
// The notification-area icon with its menu: a StatusNotifierItem of our own
// on the session bus, with its menu exported through dbusmenu, shown by the
// desktop's tray host (KDE, Xfce, LXQt, GNOME with the AppIndicator
// extension, waybar, ...).
//
// The host draws the icon. Its primary activation (a left click on most
// hosts) and its secondary one (a middle click) call `onActivate`; the menu
// pops up on the secondary click, drawn by the host, and a chosen entry
// reaches `onCommand` with its command id. Hosts show the item's title as its
// tooltip. Where the session has no StatusNotifier host but an XEmbed
// notification area (older panels), the toolkit's status icon stands in: a
// left click activates, a right click pops up the same menu. Main thread
// only; the callbacks run on the main thread.
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct TrayMenuItem {
    int command = 0;  // 0: a separator
    std::string label;
};

struct TrayParams {
    std::string id;        // the item's stable id (one per program)
    std::string iconPath;  // PNG or SVG file; empty: a stock application icon
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
};

// Which activation of the icon the host reported.
enum class TrayActivation { Primary, Secondary };

class Tray {
public:
    Tray();
    ~Tray();  // removes the icon
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Adds the icon. False, with nothing left behind, when the session has no
    // tray host (no StatusNotifierWatcher on the session bus, or no bus) and
    // no XEmbed notification area either.
    // When the host goes away and comes back (a panel restart), the item
    // registers with it again.
    bool Add(const TrayParams& params, std::function<void(int command)> onCommand,
             std::function<void(TrayActivation)> onActivate);
    // Removes the icon; safe when it was never added.
    void Remove();
    bool Added() const { return m_state != nullptr; }

    struct State;  // the bus objects (implementation detail)

private:
    bool AddStatusIcon(const TrayParams& params, std::function<void(int)> onCommand,
                       std::function<void(TrayActivation)> onActivate);
    State* m_state = nullptr;
};

// True when the session bus has a StatusNotifierWatcher, i.e. a tray host
// would show an item. Never starts a bus.
bool TrayHostAvailable();

}  // namespace platform
