#pragma once
// System information sampler: one JSON sample of the machine's load and
// names for a wallpaper page's livelySystemInformation hook.
//
// The sample has exactly this form, one line, no blanks:
// {"NameCpu":"%s","NameGpu":"%s","NameNetCard":"%s","CurrentCpu":%.2f,
//  "CurrentGpu3D":%.2f,"TotalRam":%.0f,"CurrentRamAvail":%.0f,
//  "CurrentRamUsed":%.0f,"CurrentNetDown":%.0f,"CurrentNetUp":%.0f}
// Numbers always use a point as decimal separator, whatever the locale.
//
// Sources on Linux: /proc/stat (processor time), /proc/net/dev (bytes per
// interface, loopback excluded), /proc/meminfo (MemTotal, MemAvailable),
// "model name" of /proc/cpuinfo, the first PCI display controller's name (else
// its DRM driver's name), and for the GPU load the largest
// /sys/class/drm/card*/device/gpu_busy_percent where a driver offers one,
// else the busiest 3D engine of any DRM client visible in
// /proc/PID/fdinfo (drm-engine-* times over the interval), else 0.00. Rates
// are averages since the previous collection.
//
// Threads: a sampler is not locked; use one from a single thread (the player
// samples on its window thread, from the 1500 ms timer).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Where the sampler reads from; tests point these at fixture trees.
struct SystemInfoSources {
    std::string procRoot = "/proc";
    std::string sysRoot = "/sys";
    // Name of a PCI device from its ids ("" when unknown). Default: pci.ids
    // through libpci.
    std::function<std::string(uint16_t vendor, uint16_t device)> pciName;
    // Monotonic clock and sleep; tests drive time themselves.
    std::function<std::chrono::nanoseconds()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};

class SystemInfoSampler {
public:
    explicit SystemInfoSampler(SystemInfoSources sources = {});

    // Set-up, once: the first collection, 50 ms of waiting and a second one,
    // so the first sample's rates cover a real interval. Later calls return at
    // once. A source that cannot be read reads as 0 for good.
    void Open();
    bool opened() const { return m_opened; }
    // One sample (runs Open first when needed).
    std::string Sample();
    // The names of the sample, read afresh: the first processor's "model
    // name", the display adapter's name. The usage reports describe the
    // device with them too.
    std::string ReadCpuName() const;
    std::string ReadGpuName() const;

private:
    struct CpuTimes {
        uint64_t busy = 0;
        uint64_t total = 0;
    };
    struct NetTotals {
        std::map<std::string, std::pair<uint64_t, uint64_t>> perInterface;  // rx, tx bytes
    };
    // Busy nanoseconds per 3D engine of each DRM client, by "pdev client-id
    // engine", with the engine's capacity (parallel units).
    using GpuClients = std::map<std::string, std::pair<uint64_t, uint64_t>>;
    void Collect();
    GpuClients ReadGpuClients();
    double GpuClientBusy() const;
    std::optional<CpuTimes> ReadCpuTimes() const;
    std::optional<NetTotals> ReadNetTotals() const;
    double ReadGpuBusy() const;

    SystemInfoSources m_src;
    bool m_opened = false;
    bool m_queryOpen = false;   // the /proc root could be read at set-up
    bool m_cpuCounter = false;  // processor counter registered
    bool m_netCounter = false;  // network counters registered
    // The last two collections; rates are the difference between them. A
    // collection whose read failed is empty and gives 0.
    std::chrono::nanoseconds m_prevTime{0}, m_lastTime{0};
    std::optional<CpuTimes> m_prevCpu, m_lastCpu;
    std::optional<NetTotals> m_prevNet, m_lastNet;
    // The last collection's ReadGpuBusy(): 0 or more when a card offers
    // gpu_busy_percent (no client scan then), -1 when none does.
    double m_sysfsGpuBusy = -1.0;
    GpuClients m_prevGpu, m_lastGpu;
    // Descriptors (pid, fd) that led to a DRM device at the last full scan of
    // /proc; the full scan is repeated every kGpuRescan collections only.
    std::vector<std::pair<std::string, std::string>> m_drmFds;
    int m_gpuRescan = 0;
};

// The process-wide sampler on the real machine (created on first use, kept
// for the life of the process).
SystemInfoSampler& ProcessSystemInfoSampler();
// Runs the process-wide sampler's set-up once.
void OpenSystemCounters();
// One sample from the process-wide sampler.
std::string SampleSystemInformation();

// Tab, LF, CR, double quote and backslash become \t, \n, \r, \" and \\;
// every other character, control characters included, is copied unchanged.
std::string EscapeJsonText(std::string_view text);
