#pragma once
// The program's own interface on the session bus: the well-known name
// kControlBusName, one object kControlBusPath with the interface
// kControlBusInterface (methods Apply, Stop, Next, ListThemes, Monitors,
// SetProperty; signals WallpaperChanged and Paused), introspectable. Only
// the bus glue is here: every call is handed to the owner's callback as a
// method name with its string arguments, and answered through BusAnswerFn.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

inline constexpr const char* kControlBusName = "org.korvessalo.VantrelDesktop";
inline constexpr const char* kControlBusPath = "/org/korvessalo/VantrelDesktop";
inline constexpr const char* kControlBusInterface = "org.korvessalo.VantrelDesktop";
// The D-Bus errors a refused call and a malformed one return.
inline constexpr const char* kControlBusErrorRefused = "org.korvessalo.VantrelDesktop.Error.Refused";
inline constexpr const char* kControlBusErrorInvalid = "org.korvessalo.VantrelDesktop.Error.InvalidArgs";

struct BusMonitor {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
};

// What a call returns. `refused` and `invalid` become the errors above with
// `message`; otherwise ListThemes returns `themes` as a(ss), Monitors
// `monitors` as a(siiii), and the other methods `message` as s.
struct BusAnswer {
    bool refused = false;
    bool invalid = false;
    std::string message;
    std::vector<std::pair<std::string, std::string>> themes;
    std::vector<BusMonitor> monitors;
};
// Call it once (at once or later, on the main thread). Dropped unanswered,
// the call gets a Refused error.
using BusAnswerFn = std::function<void(BusAnswer)>;
using BusCallHandler =
    std::function<void(const std::string& method, const std::vector<std::string>& args, BusAnswerFn answer)>;

class ControlBus {
public:
    // Connects to the session bus when the session has one (never launching
    // one), exports the object and asks for the name. Calls arrive on the
    // thread that iterates the default main context.
    explicit ControlBus(BusCallHandler onCall);
    ~ControlBus();
    ControlBus(const ControlBus&) = delete;
    ControlBus& operator=(const ControlBus&) = delete;
    // True once the object is exported (the name follows asynchronously).
    bool exported() const;
    void EmitWallpaperChanged(const std::string& monitor, const std::string& theme);
    void EmitPaused(const std::string& monitor, bool paused);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
