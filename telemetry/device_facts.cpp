/*
 * Builds the description of the device from replaceable source functions and two files under
 * etcRoot. The device id is the hash of a salted text holding one chosen hardware address or, when
 * no adapter qualifies, the host name and machine-id. Missing input does not stop the run: an
 * unset function, an unreadable file or an unparsable version ends as an empty, zero or fallback
 * value in the record.
 */
#include "telemetry/device_facts.h"

#include <sys/utsname.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "display/monitors.h"
#include "feeds/system_info.h"
#include "platform/util/checksum.h"

namespace {

// Starts each fingerprint, so changing one character here gives every device a new id.
constexpr std::string_view kSalt = "plaque-kit/4817/r3";

// Link-layer types that never name a machine: loopback and the tunnels.
bool IsLoopbackOrTunnel(unsigned type) {
    switch (type) {
        case 772:    // loopback
        case 768:    // IP-in-IP tunnel
        case 769:    // IPv6-in-IPv6 tunnel
        case 776:    // SIT
        case 778:    // GRE
        case 823:    // IPv6 GRE
        case 65534:  // no header (tun, WireGuard)
            return true;
        default:
            return false;
    }
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The value of KEY= in an os-release text, its quotes and escapes removed.
std::optional<std::string> OsReleaseValue(std::string_view text, std::string_view key) {
    size_t pos = 0;
    // The bound is inclusive because the last line may lack a line feed: after it pos becomes size
    // + 1, which ends the loop. For "A=1" that is 4 against a size of 3.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        std::string_view line = Trim(text.substr(pos, end == std::string_view::npos ? text.npos : end - pos));
        pos = end == std::string_view::npos ? text.size() + 1 : end + 1;
        // The length test keeps line[key.size()] in range, and the '=' must follow the key
        // directly, so NAME does not match NAME_X=. The first matching line wins.
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != '=') continue;
        std::string_view v = line.substr(key.size() + 1);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        std::string out;
        for (size_t i = 0; i < v.size(); ++i) {
            if (v[i] == '\\' && i + 1 < v.size()) ++i;
            out += v[i];
        }
        return out;
    }
    return std::nullopt;
}

}  // namespace

DeviceFactSources DeviceFactSources::Default() {
    DeviceFactSources s;
    s.adapters = [] { return platform::ListNetAdapters(); };
    s.hostName = [] {
        // One byte less than the zeroed buffer is offered, so the text stays terminated even when
        // a long name is cut.
        char buf[256] = {};
        return gethostname(buf, sizeof buf - 1) == 0 ? std::string(buf) : std::string();
    };
    s.kernelRelease = [] {
        utsname u{};
        return uname(&u) == 0 ? std::string(u.release) : std::string();
    };
    // The same names the system-information feed reports.
    s.cpuName = [] { return SystemInfoSampler().ReadCpuName(); };
    s.gpuName = [] { return SystemInfoSampler().ReadGpuName(); };
    s.primaryScreenSize = []() -> std::pair<int32_t, int32_t> {
        for (const auto& m : EnumerateMonitors())
            if (m.isPrimary) return {m.rect.Width(), m.rect.Height()};
        return {0, 0};
    };
#ifdef SCREEN_VERSION
    s.compiledVersion = SCREEN_VERSION;
#endif
    return s;
}

std::optional<std::array<uint8_t, 6>> ChooseMacAddress(const std::vector<platform::NetAdapter>& adapters) {
    const platform::NetAdapter* best = nullptr;
    int bestRank = 0;
    for (const auto& a : adapters) {
        if (IsLoopbackOrTunnel(a.hardwareType) || a.hardware.size() != 6) continue;
        // Wireless is tested first, because a wireless adapter may also report type 1. With the
        // next step the ranks become 2 for a physical Ethernet adapter, 3 for a virtual one, 4 and
        // 5 for wireless, 18 and 19 for the rest, so the kind outweighs being physical.
        int rank = a.wireless ? 2 : a.hardwareType == 1 ? 1 : 9;
        // A virtual adapter (bridge, veth, a VPN's tap) comes and goes with
        // software; one backed by a device keeps the id stable.
        rank = rank * 2 + (a.physical ? 0 : 1);
        if (!best || rank < bestRank) {
            best = &a;
            bestRank = rank;
        }
    }
    if (!best) return std::nullopt;
    std::array<uint8_t, 6> mac{};
    std::copy(best->hardware.begin(), best->hardware.end(), mac.begin());
    return mac;
}

std::string DeviceFingerprint(const std::optional<std::array<uint8_t, 6>>& mac, const std::string& hostName,
                              const std::optional<std::string>& machineGuid) {
    std::string text(kSalt);
    // With an address the host name and machine-id are left out, so renaming the machine does not
    // change its id.
    if (mac) {
        static const char* kHex = "0123456789abcdef";
        text += "|mac:";
        for (uint8_t b : *mac) {
            // High digit first: 0xa5 gives kHex[10] and kHex[5], "a5".
            text += kHex[b >> 4];
            text += kHex[b & 15];
        }
        return text;
    }
    text += "|host:" + hostName;
    if (machineGuid) text += "|mg:" + *machineGuid;
    return text;
}

std::string ComputeDeviceId(const DeviceFactSources& sources) {
    auto mac = ChooseMacAddress(sources.adapters ? sources.adapters() : std::vector<platform::NetAdapter>{});
    std::optional<std::string> guid;
    std::string hostName;
    if (!mac) {
        hostName = sources.hostName ? sources.hostName() : std::string();
        // Opened just to learn whether the file can be read: an empty machine-id still adds "|mg:"
        // to the fingerprint, a missing one does not, and ReadText returns an empty string for
        // both.
        std::ifstream in(sources.etcRoot + "/machine-id");
        if (in) guid = std::string(Trim(ReadText(sources.etcRoot + "/machine-id")));
    }
    return Sha256Hex(DeviceFingerprint(mac, hostName, guid));
}

std::string Sha256Hex(std::string_view bytes) {
    return platform::Sha256Hex(bytes);
}

std::string DescribeOs(std::string_view osRelease, std::string_view kernelRelease) {
    std::string name = OsReleaseValue(osRelease, "PRETTY_NAME").value_or("");
    if (name.empty()) name = OsReleaseValue(osRelease, "NAME").value_or("");
    if (name.empty()) name = "Linux";
    unsigned parts[3] = {0, 0, 0};
    // Parsing stops at the first mismatch and the remaining parts keep their zeros: "6.1-rc3"
    // gives 6.1.0, and an empty release 0.0.0.
    std::sscanf(std::string(kernelRelease).c_str(), "%u.%u.%u", &parts[0], &parts[1], &parts[2]);
    char buf[32];
    std::snprintf(buf, sizeof buf, " %u.%u.%u", parts[0], parts[1], parts[2]);
    return name + buf;
}

std::string ReadAppVersion(std::string_view compiledVersion) {
    unsigned parts[4] = {0, 0, 0, 0};
    int n =
        std::sscanf(std::string(compiledVersion).c_str(), "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]);
    // sscanf returns 0 for text that does not start with a number and EOF for empty text, so one
    // test covers both; "2.5-beta" passes with n = 2 and gives 2.5.0.0.
    if (n < 1) return "0.0.0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", parts[0], parts[1], parts[2], parts[3]);
    return buf;
}

DeviceFacts ComputeDeviceFacts(const DeviceFactSources& s) {
    DeviceFacts f;
    f.deviceId = ComputeDeviceId(s);
    std::string osRelease = ReadText(s.etcRoot + "/os-release");
    f.os = DescribeOs(osRelease, s.kernelRelease ? s.kernelRelease() : std::string());
    f.cpu = s.cpuName ? s.cpuName() : std::string();
    f.gpu = s.gpuName ? s.gpuName() : std::string();
    if (s.primaryScreenSize) std::tie(f.screenWidth, f.screenHeight) = s.primaryScreenSize();
    f.appVersion = ReadAppVersion(s.compiledVersion);
    return f;
}

const DeviceFacts& GetDeviceFacts() {
    static DeviceFacts facts;
    static bool computed = false;
    // The flag is set after the computation returns, so an exception in it leaves the next call to
    // try again.
    if (!computed) {
        facts = ComputeDeviceFacts(DeviceFactSources::Default());
        computed = true;
    }
    return facts;
}
