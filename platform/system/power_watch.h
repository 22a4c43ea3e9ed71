#pragma once
// The machine's power and session state, watched over D-Bus:
// - on battery: UPower's OnBattery property (system bus, org.freedesktop.UPower);
// - session locked: logind's LockedHint property on this session's object
//   (system bus; the session named by XDG_SESSION_ID, else logind's "auto");
// - screen saver active: org.freedesktop.ScreenSaver's ActiveChanged signal
//   (from any sender: desktops publish it under the name and on paths of
//   their own) and the GetActive answer of the service of that name
//   (session bus, only one that is already there).
// A service that is missing counts as "no" for its fact. The system bus is
// the one DBUS_SYSTEM_BUS_ADDRESS names, else the standard one.
//
// Main thread: made, used and destroyed on the thread whose main context
// delivers the answers; `changed` runs there, whenever a fact changes.
#include <functional>
#include <memory>

namespace platform {

struct PowerFacts {
    bool onBattery = false;
    bool sessionLocked = false;
    bool screenSaverActive = false;
    bool operator==(const PowerFacts&) const = default;
};

class PowerWatch {
public:
    using Changed = std::function<void(const PowerFacts&)>;
    explicit PowerWatch(Changed changed);
    ~PowerWatch();
    PowerWatch(const PowerWatch&) = delete;
    PowerWatch& operator=(const PowerWatch&) = delete;

    PowerFacts Current() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
