#pragma once
// The notification-area icon with its menu: a StatusNotifierItem (through
// libayatana-appindicator) shown by the desktop's tray host.
//
// Main thread only. The host draws the icon and pops up the menu itself; a
// chosen menu entry reaches `onCommand` with its command id on the main
// thread. Hosts show the item's title as its tooltip.
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct TrayMenuItem {
    int command = 0;   // 0: a separator
    std::string label;
};

struct TrayParams {
    std::string id;        // the item's stable id (one per program)
    std::string iconPath;  // PNG or SVG file; empty: a stock application icon
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    // The command that the host's secondary activation (middle click on most
    // hosts) runs; 0 for none.
    int activateCommand = 0;
};

class Tray {
public:
    Tray();
    ~Tray();  // removes the icon
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Adds the icon. False, with nothing left behind, when the session has no
    // tray host (no StatusNotifierWatcher on the session bus, or no bus).
    bool Add(const TrayParams& params, std::function<void(int command)> onCommand);
    // Removes the icon; safe when it was never added.
    void Remove();
    bool Added() const { return m_indicator != nullptr; }

    struct Signals;  // C trampolines (implementation detail)

private:
    friend struct Signals;
    void* m_indicator = nullptr;  // AppIndicator*
    void* m_menu = nullptr;       // GtkWidget* (GtkMenu), owned
    std::function<void(int)> m_onCommand;
};

// True when the session bus has a StatusNotifierWatcher, i.e. a tray host
// would show an item. Never starts a bus.
bool TrayHostAvailable();

}  // namespace platform
