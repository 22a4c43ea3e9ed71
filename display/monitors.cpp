#include "display/monitors.h"

#include <cctype>
#include <cmath>

#include "app/log.h"
#include "platform/desktop/monitor.h"
#include "platform/util/utf.h"

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// EDID text is 8-bit; the names are ASCII in practice. Bytes above 0x7F are
// read as Latin-1 so that the result is always valid UTF-8.
std::string Latin1ToUtf8(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) platform::AppendUtf8(out, c);
    return out;
}

// The naming facts of the monitor called `deviceName`, from a fresh query.
const platform::Monitor* FindMonitor(const std::vector<platform::Monitor>& monitors, const std::string& deviceName) {
    for (const auto& m : monitors) {
        if (EqualsNoCase(m.name, deviceName)) return &m;
    }
    return nullptr;
}

std::string EdidNameOfOutputs(const platform::Monitor& monitor) {
    for (const auto& out : monitor.outputs) {
        std::string name = ReadEdidMonitorName(out.edid);
        if (!name.empty()) return name;
    }
    return {};
}

// The monitor's name from its EDID. A compositor that reads the EDID itself
// (Wayland) hands on only what it found there: the model name, else the
// maker's, else its own description of the output; that stands in for the
// device description at the end of the chain.
std::string NameOf(const platform::Monitor& monitor) {
    std::string name = EdidNameOfOutputs(monitor);
    if (!name.empty()) return name;
    const std::string& described = !monitor.model.empty()  ? monitor.model
                                   : !monitor.make.empty() ? monitor.make
                                                           : monitor.description;
    return PickFriendlyName({}, {}, described);
}

}  // namespace

std::string ReadEdidMonitorName(const uint8_t* edid, size_t size) {
    // The reader's buffer holds 256 bytes: a blob of at least a base block
    // that fits it is examined, anything larger gives no name.
    if (!edid || size < 128 || size > 256) return {};
    static constexpr size_t kDescriptors[] = {54, 72, 90, 108};
    for (size_t offset : kDescriptors) {
        const uint8_t* d = edid + offset;
        if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0xFC) continue;
        std::string text;
        for (size_t i = 0; i < 13; ++i) {
            const uint8_t c = d[5 + i];
            if (c == 0x0A) break;
            text.push_back(static_cast<char>(c));
        }
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
        if (!text.empty()) return Latin1ToUtf8(text);
    }
    return {};
}

std::string PickFriendlyName(const std::string& configName, const std::vector<std::vector<uint8_t>>& outputEdids,
                             const std::string& description) {
    if (!configName.empty()) return configName;
    for (const auto& edid : outputEdids) {
        std::string name = ReadEdidMonitorName(edid);
        if (!name.empty()) return name;
    }
    if (EqualsNoCase(description, "Generic PnP Monitor")) return {};
    return description;
}

std::vector<std::string> MonitorDisplayNames(const std::vector<MonitorEntry>& monitors) {
    std::vector<std::string> names;
    for (const MonitorEntry& m : monitors) {
        bool shared = false;
        for (const MonitorEntry& other : monitors)
            shared = shared || (&other != &m && other.friendlyName == m.friendlyName);
        std::string name = m.friendlyName.empty() ? std::string("显示器") : m.friendlyName;
        if ((m.friendlyName.empty() || shared) && !m.deviceName.empty()) name += " (" + m.deviceName + ")";
        names.push_back(std::move(name));
    }
    return names;
}

std::string ResolveMonitorName(const std::string& deviceName) {
    const auto monitors = platform::QueryMonitors();
    if (!monitors) return {};
    const platform::Monitor* m = FindMonitor(*monitors, deviceName);
    return m ? NameOf(*m) : std::string();
}

std::vector<MonitorEntry> EnumerateMonitors() {
    std::vector<MonitorEntry> result;
    // X reports every rectangle in physical pixels whatever the scaling, so
    // there is no per-thread awareness to switch and restore.
    const auto monitors = platform::QueryMonitors();
    if (!monitors) return result;
    for (const auto& m : *monitors) {
        MonitorEntry e;
        e.handle = m.id;
        e.rect = m.rect;
        e.isPrimary = m.primary ? 1 : 0;
        e.deviceName = m.name;
        e.index = static_cast<int>(result.size());
        // The chain: X keeps no configuration name and no device description
        // apart from the EDID, so the EDID name of the monitor's outputs is
        // the whole of it (read from the query already made).
        e.friendlyName = NameOf(m);
        result.push_back(e);

        // Physical DPI from the reported size; unknown size gives 0 and the
        // failure code E_FAIL in the line.
        unsigned dpiX = 0, dpiY = 0;
        uint32_t hr = 0x80004005u;
        if (m.widthMm > 0 && m.heightMm > 0) {
            dpiX = static_cast<unsigned>(std::lround(e.rect.Width() * 25.4 / m.widthMm));
            dpiY = static_cast<unsigned>(std::lround(e.rect.Height() * 25.4 / m.heightMm));
            hr = 0;
        }
        const unsigned long modeW = static_cast<unsigned long>(m.modeWidth ? m.modeWidth : e.rect.Width());
        const unsigned long modeH = static_cast<unsigned long>(m.modeHeight ? m.modeHeight : e.rect.Height());
        WriteLog(LogChannel::Monitors,
                 "hMon=0x%016llx '%s' primary=%d rcMonitor=(%d,%d)-(%d,%d) [%dx%d] dpi=%ux%u(hr=0x%08X) "
                 "DEVMODE=%lux%lu",
                 static_cast<unsigned long long>(e.handle), e.deviceName.c_str(), e.isPrimary, e.rect.left, e.rect.top,
                 e.rect.right, e.rect.bottom, e.rect.Width(), e.rect.Height(), dpiX, dpiY, hr, modeW, modeH);
    }
    return result;
}
