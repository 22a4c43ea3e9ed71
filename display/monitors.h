#pragma once
// The monitors attached to the desktop: rectangles in screen pixels, the
// primary flag and a name a person recognises.
//
// Nothing is cached: every call asks the X server afresh, on the calling
// thread, and writes what it found to the log under "[MonitorEnum]".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/util/geometry.h"

// One monitor. A plain value: copy what you keep.
struct MonitorEntry {
    uint64_t handle = 0;       // the monitor's identity on the X server (its RandR name atom)
    Rect rect;                 // virtual-screen rectangle, physical pixels
    int isPrimary = 0;         // 1 for the primary monitor, else 0
    std::string deviceName;    // the RandR monitor name (e.g. "HDMI-1")
    std::string friendlyName;  // model name from the naming chain; may be empty (callers show "显示器")
    int index = 0;             // position in the list EnumerateMonitors returned
};

// The names a person sees for `monitors`, in their order: the friendly name
// ("显示器" when it is empty), and, when it is empty or another monitor of
// the list has the same one, the device name after it in parentheses
// ("DELL U2720Q (DP-1)", "显示器 (HDMI-1)"), so that no two look alike.
std::vector<std::string> MonitorDisplayNames(const std::vector<MonitorEntry>& monitors);

// The monitors in the order in which the X server lists them (not sorted;
// the primary one is not moved to the front). Never fails as a whole: no
// display or no RandR gives an empty list.
std::vector<MonitorEntry> EnumerateMonitors();

// The model name of the monitor called `deviceName`, from the EDID of its
// outputs; empty when none has a name.
std::string ResolveMonitorName(const std::string& deviceName);

// The monitor name stored in an EDID: the first of the four descriptor
// blocks of the base block (offsets 54, 72, 90, 108) that is a monitor-name
// descriptor (bytes 0..2 zero, byte 3 0xFC) and holds at least one character
// once its text (from offset 5, up to the first 0x0A, at most 13 bytes) has
// lost its trailing blanks and tabs. Empty for fewer than 128 bytes and for
// more than 256 (a blob that big does not fit the reader's buffer; two
// extension blocks therefore give no name).
std::string ReadEdidMonitorName(const uint8_t* edid, size_t size);
inline std::string ReadEdidMonitorName(const std::vector<uint8_t>& edid) {
    return ReadEdidMonitorName(edid.data(), edid.size());
}

// The end of the naming chain: the display-configuration name when there is
// one, else the EDID name of the first output that has one, else the
// device description — unless that description is "Generic PnP Monitor" in
// any mix of case, which says nothing and gives an empty name.
std::string PickFriendlyName(const std::string& configName, const std::vector<std::vector<uint8_t>>& outputEdids,
                             const std::string& description);
