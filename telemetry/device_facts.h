#pragma once
// What every usage report says about the device: a stable anonymous id, the
// operating system, processor and graphics adapter, the primary screen's
// size and the program's version. Computed once per process.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/net_adapters.h"

struct DeviceFacts {
    std::string deviceId;  // 64 lower-case hex digits (SHA-256 of the fingerprint), or empty
    std::string os;        // "<name> <major>.<minor>.<build>"
    std::string cpu;
    std::string gpu;
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    std::string appVersion;  // "a.b.c.d", or "0.0.0"
};

// Where the facts come from; Default() reads this machine. Tests hand
// fixture roots and lists.
struct DeviceFactSources {
    std::string etcRoot = "/etc";  // os-release, machine-id
    std::function<std::vector<platform::NetAdapter>()> adapters;
    std::function<std::string()> hostName;
    std::function<std::string()> kernelRelease;  // uname's release, e.g. "6.1.0-18-amd64"
    std::function<std::string()> cpuName;
    std::function<std::string()> gpuName;
    std::function<std::pair<int32_t, int32_t>()> primaryScreenSize;
    std::string compiledVersion;  // the version the build compiled in; empty when none
    static DeviceFactSources Default();
};

// The process's facts: the first call computes them (device id, OS, CPU,
// GPU, screen size, version, in that order) from DeviceFactSources::Default();
// later calls return the same record. The first call happens on the UI thread
// before the uploader thread starts; not safe to enter from two threads at once.
const DeviceFacts& GetDeviceFacts();
// The computation itself, for tests.
DeviceFacts ComputeDeviceFacts(const DeviceFactSources& sources);

// The hardware address that names the machine: adapters with a 6-byte
// address that are neither loopback nor a tunnel, ranked Ethernet, then
// 802.11, then the rest; within a rank, adapters backed by a device before
// virtual ones (bridges, veth pairs), then list order.
std::optional<std::array<uint8_t, 6>> ChooseMacAddress(const std::vector<platform::NetAdapter>& adapters);
// The salt with "|mac:<12 hex>" or "|host:<name>" and, when known,
// "|mg:<machine-id>".
std::string DeviceFingerprint(const std::optional<std::array<uint8_t, 6>>& mac, const std::string& hostName,
                              const std::optional<std::string>& machineGuid);
std::string ComputeDeviceId(const DeviceFactSources& sources);
// SHA-256 of exactly these bytes in lower-case hex; empty on failure.
std::string Sha256Hex(std::string_view bytes);
// PRETTY_NAME of an os-release text (else NAME, else "Linux") and the first
// three numbers of the kernel release: "Debian GNU/Linux 12 (bookworm) 6.1.0".
std::string DescribeOs(std::string_view osRelease, std::string_view kernelRelease);
// The compiled-in version as four numbers ("1.2.3" gives "1.2.3.0"); "0.0.0"
// when there is none or it does not start with a number.
std::string ReadAppVersion(std::string_view compiledVersion);
