/*
 * Builds a one-line JSON sample of processor, GPU, memory and network load from text files under
 * /proc and /sys. The kernel's counters mostly run upwards without end, so Collect keeps the last
 * two readings with their times, and Sample reports the differences between them. Open must run
 * before the first collection, because it decides which counters are read at all; Sample calls it
 * when needed. Names and memory are read afresh for each sample and need no earlier reading. A
 * source that cannot be read yields 0 or an empty name instead of an error.
 */
#include "feeds/system_info.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/system/pci_names.h"
#include "platform/util/utf.h"

namespace {

// Reads to the end of the stream instead of asking for a size first, since files under /proc
// report a size of 0. An empty file still returns true, so callers must check the content too.
bool ReadWholeFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return !in.bad();
}

// The result is a view into s, so the text behind s must outlive it. Text of blanks only gives an
// empty view.
std::string_view Trim(std::string_view s) {
    const char* ws = " \t\r\n\v\f";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// A directory that cannot be opened, such as the fd directory of another user's process, gives an
// empty list.
std::vector<std::string> ListDir(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    // readdir promises no order; sorting makes "the first card" and "the first PCI device" the
    // same on every call. The order is by text, so "card10" comes before "card2".
    std::sort(names.begin(), names.end());
    return names;
}

// A card of /sys/class/drm ("card0"), not one of its connectors ("card0-DP-1").
bool IsDrmCard(const std::string& name) {
    return name.compare(0, 4, "card") == 0 && name.find('-') == std::string::npos;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads the leading digits and ignores the rest: "16384 kB" gives 16384. from_chars skips no
// blanks, so the text must be trimmed first. Text without a leading number, or a number beyond 64
// bits, gives 0.
uint64_t ParseU64(std::string_view s) {
    uint64_t v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

// to_chars ignores the locale, which keeps the decimal point a point: 37.5 with 2 decimals is
// "37.50". A number too long for the buffer becomes "0", so the JSON stays well formed.
std::string Fixed(double v, int decimals) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return "0";
    return std::string(buffer, r.ptr);
}

// "0x10de\n" -> 0x10de.
bool ParseHexId(const std::string& text, uint16_t& id) {
    std::string_view t = Trim(text);
    // from_chars does not accept a "0x" prefix; left in place, the number would end at the "x" and
    // read as 0.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t.remove_prefix(2);
    unsigned v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v, 16);
    if (r.ec != std::errc() || v > 0xFFFF) return false;
    id = static_cast<uint16_t>(v);
    return true;
}

// Gives the last part of a link's target: a driver link ending in "/drivers/amdgpu" gives
// "amdgpu". A missing link gives an empty string, which the callers take as "no driver".
std::string LinkBaseName(const std::string& link) {
    char buffer[4096];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    // readlink writes no terminating zero, so the string is built from the returned length.
    const std::string target(buffer, static_cast<size_t>(n));
    const size_t slash = target.rfind('/');
    return slash == std::string::npos ? target : target.substr(slash + 1);
}

std::string DefaultPciName(uint16_t vendor, uint16_t device) {
    return platform::PciDeviceName(vendor, device);
}

}  // namespace

std::string EscapeJsonText(std::string_view text) {
    std::string out;
    platform::AppendJsonEscaped(out, text, {.controlsAsUnicode = false});
    return out;
}

// Empty functions are replaced by the real ones here, so the other methods can call pciName, now
// and sleep without checking them.
SystemInfoSampler::SystemInfoSampler(SystemInfoSources sources) : m_src(std::move(sources)) {
    if (!m_src.pciName) m_src.pciName = DefaultPciName;
    if (!m_src.now) {
        // A steady clock, so that setting the system time cannot stretch or reverse an interval.
        m_src.now = [] { return std::chrono::steady_clock::now().time_since_epoch(); };
    }
    if (!m_src.sleep) {
        m_src.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    }
}

void SystemInfoSampler::Open() {
    if (m_opened) return;
    m_opened = true;                           // before anything can fail: a failed set-up is not retried
    if (!IsDirectory(m_src.procRoot)) return;  // the "query" cannot be opened
    m_queryOpen = true;
    // Each counter is tried once before the first Collect, which reads only those whose flag is
    // set. One that fails here stays off for the sampler's life.
    m_cpuCounter = ReadCpuTimes().has_value();
    m_netCounter = ReadNetTotals().has_value();
    Collect();
    m_src.sleep(std::chrono::milliseconds(50));
    Collect();
}

void SystemInfoSampler::Collect() {
    // The last reading must move to the previous one before anything new is read. Time, processor,
    // network and GPU move together, so that each difference belongs to the same interval.
    m_prevTime = m_lastTime;
    m_prevCpu = m_lastCpu;
    m_prevNet = m_lastNet;
    m_lastTime = m_src.now();
    m_lastCpu = m_cpuCounter ? ReadCpuTimes() : std::nullopt;
    m_lastNet = m_netCounter ? ReadNetTotals() : std::nullopt;
    m_sysfsGpuBusy = ReadGpuBusy();
    m_prevGpu = std::move(m_lastGpu);
    // When a card offers a busy percentage, the costly search through all processes is skipped and
    // the client map stays empty.
    m_lastGpu = m_sysfsGpuBusy >= 0.0 ? GpuClients() : ReadGpuClients();
}

SystemInfoSampler::GpuClients SystemInfoSampler::ReadGpuClients() {
    // Engines that do 3D work, by the names the DRM drivers give them.
    static const char* const k3dEngines[] = {"render", "gfx", "3d", "gpu", "fragment", "vertex-tiler"};
    // Reading every descriptor of every process costs milliseconds, so the
    // DRM descriptors found are remembered and the search is repeated only
    // now and then (a new client shows within about 15 s).
    constexpr int kGpuRescan = 10;
    // The counter starts at 0, so the first call scans. It is then set to 9, the next nine calls
    // reuse the list, and the tenth scans again.
    if (m_gpuRescan-- <= 0) {
        m_gpuRescan = kGpuRescan - 1;
        m_drmFds.clear();
        bool haveCard = false;
        // Without any DRM card there can be no DRM clients, so the walk through /proc is left out.
        for (const std::string& card : ListDir(m_src.sysRoot + "/class/drm")) haveCard = haveCard || IsDrmCard(card);
        for (const std::string& pid : haveCard ? ListDir(m_src.procRoot) : std::vector<std::string>()) {
            // Only the all-digit names in /proc are processes.
            if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string fdDir = m_src.procRoot + "/" + pid + "/fd";
            for (const std::string& fd : ListDir(fdDir)) {
                char target[64];
                const ssize_t n = ::readlink((fdDir + "/" + fd).c_str(), target, sizeof target);
                // "/dev/dri/" has 9 characters. The length check keeps the comparison within what
                // readlink wrote, and a target cut off at 64 bytes does no harm as only its start
                // matters.
                if (n >= 9 && std::string_view(target, 9) == "/dev/dri/") m_drmFds.emplace_back(pid, fd);
            }
        }
    }
    GpuClients clients;
    for (const auto& [pid, fd] : m_drmFds) {
        std::string text;
        // The process may have ended or closed the descriptor since the last scan; such an entry
        // is passed over until the next scan drops it.
        if (!ReadWholeFile(m_src.procRoot + "/" + pid + "/fdinfo/" + fd, text)) continue;
        std::string pdev, clientId;
        std::map<std::string, uint64_t> busy, capacity;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            const std::string key(Trim(std::string_view(line).substr(0, colon)));
            const std::string_view value = Trim(std::string_view(line).substr(colon + 1));
            if (key == "drm-pdev")
                pdev = value;
            else if (key == "drm-client-id")
                clientId = value;
            else if (key.rfind("drm-engine-capacity-", 0) == 0)
                capacity[key.substr(20)] = ParseU64(value);
            else if (key.rfind("drm-engine-", 0) == 0)
                busy[key.substr(11)] = ParseU64(value);  // "N ns"
        }
        // Also passes over a descriptor number that now belongs to something other than a DRM
        // device, since its text has no client id.
        if (clientId.empty()) continue;
        for (const auto& [engine, ns] : busy) {
            bool is3d = false;
            for (const char* e : k3dEngines) is3d = is3d || engine == e;
            if (!is3d) continue;
            // An engine without a capacity line, or with 0, counts as one unit; GpuClientBusy
            // divides by this number.
            const auto cap = capacity.find(engine);
            // The same client seen through a second descriptor counts once.
            const uint64_t units = cap == capacity.end() || cap->second == 0 ? 1 : cap->second;
            clients[pdev + " " + clientId + " " + engine] = {ns, units};
        }
    }
    return clients;
}

// Both counters and interval are in nanoseconds, so their ratio is the load. 300,000,000 ns more
// over 1,500,000,000 ns is 20 percent, or 10 percent if the engine has capacity 2. The result is
// the busiest single engine of one client, not a sum over clients.
double SystemInfoSampler::GpuClientBusy() const {
    const double interval = static_cast<double>((m_lastTime - m_prevTime).count());
    if (interval <= 0) return 0.0;
    double best = 0.0;
    for (const auto& [key, now] : m_lastGpu) {
        const auto before = m_prevGpu.find(key);
        // A client seen for the first time has no starting point, and its whole lifetime would
        // count as one interval. A counter that went back would wrap around in the unsigned
        // subtraction. Both wait for the next collection.
        if (before == m_prevGpu.end() || now.first < before->second.first) continue;
        const double percent =
            100.0 * static_cast<double>(now.first - before->second.first) / interval / static_cast<double>(now.second);
        best = std::max(best, std::min(percent, 100.0));
    }
    return best;
}

std::optional<SystemInfoSampler::CpuTimes> SystemInfoSampler::ReadCpuTimes() const {
    std::string text;
    if (!ReadWholeFile(m_src.procRoot + "/stat", text)) return std::nullopt;
    // "cpu  user nice system idle iowait irq softirq steal guest guest_nice"
    if (text.compare(0, 4, "cpu ") != 0) return std::nullopt;
    std::istringstream line(text.substr(4, text.find('\n') - 4));
    uint64_t f[8] = {};
    int count = 0;
    for (; count < 8 && (line >> f[count]); ++count) {
    }
    // Idle is the fourth field, so with fewer than four no busy time can be worked out. Later
    // fields may be missing and then count as 0.
    if (count < 4) return std::nullopt;
    CpuTimes t;
    // guest and guest_nice are already part of user and nice.
    for (int i = 0; i < count; ++i) t.total += f[i];
    // For the fields 100 0 50 800 50 the total is 1000 and the idle part 850, which leaves 150
    // busy.
    const uint64_t idle = f[3] + (count > 4 ? f[4] : 0);  // idle + iowait
    t.busy = t.total - idle;
    return t;
}

// Totals are kept per interface, not summed, so that Sample can match them by name. In a single
// sum, an interface that appears or vanishes would look like a burst of traffic or a counter going
// back.
std::optional<SystemInfoSampler::NetTotals> SystemInfoSampler::ReadNetTotals() const {
    std::string text;
    if (!ReadWholeFile(m_src.procRoot + "/net/dev", text)) return std::nullopt;
    NetTotals totals;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;  // the two heading lines
        const std::string name(Trim(std::string_view(line).substr(0, colon)));
        if (name.empty() || name == "lo") continue;
        // Split at the colon first, because a number may follow it with no blank between, as in
        // "eth0:1234".
        std::istringstream fields(line.substr(colon + 1));
        uint64_t v[9] = {};
        int count = 0;
        for (; count < 9 && (fields >> v[count]); ++count) {
        }
        if (count < 9) continue;
        totals.perInterface[name] = {v[0], v[8]};  // received bytes, transmitted bytes
    }
    return totals;
}

std::string SystemInfoSampler::ReadCpuName() const {
    // Line by line: the first processor's name is enough, and the kernel
    // makes the rest of the (long) file only when it is read.
    std::ifstream in(m_src.procRoot + "/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (Trim(std::string_view(line).substr(0, colon)) == "model name") {
            return std::string(Trim(std::string_view(line).substr(colon + 1)));
        }
    }
    return {};
}

std::string SystemInfoSampler::ReadGpuName() const {
    // Display adapter 0: the first PCI display controller (class 0x03xxxx).
    const std::string pciRoot = m_src.sysRoot + "/bus/pci/devices";
    for (const std::string& dev : ListDir(pciRoot)) {
        const std::string base = pciRoot + "/" + dev;
        std::string cls;
        // The class file holds text such as "0x030000"; its first four characters are the prefix
        // and the base class.
        if (!ReadWholeFile(base + "/class", cls) || Trim(cls).substr(0, 4) != "0x03") continue;
        std::string vendorText, deviceText;
        uint16_t vendor = 0, device = 0;
        if (ReadWholeFile(base + "/vendor", vendorText) && ReadWholeFile(base + "/device", deviceText) &&
            ParseHexId(vendorText, vendor) && ParseHexId(deviceText, device)) {
            // An empty name means the ids are unknown, and the driver's name below stands in for
            // it.
            std::string name = m_src.pciName(vendor, device);
            if (!name.empty()) return name;
        }
        std::string driver = LinkBaseName(base + "/driver");
        if (!driver.empty()) return driver;
        // Only the first display controller is considered. If it has neither a name nor a driver,
        // the DRM cards are tried instead of the next controller.
        break;
    }
    // No PCI display controller with a name: the first DRM card's driver.
    const std::string drmRoot = m_src.sysRoot + "/class/drm";
    for (const std::string& card : ListDir(drmRoot)) {
        if (!IsDrmCard(card)) continue;
        std::string driver = LinkBaseName(drmRoot + "/" + card + "/device/driver");
        if (!driver.empty()) return driver;
    }
    return {};
}

double SystemInfoSampler::ReadGpuBusy() const {
    // Drivers that keep a busy figure (amdgpu, for one) offer it in percent;
    // the largest over all cards is the load reported. -1: no card has one.
    double best = -1.0;
    const std::string drmRoot = m_src.sysRoot + "/class/drm";
    for (const std::string& card : ListDir(drmRoot)) {
        if (!IsDrmCard(card)) continue;
        std::string text;
        if (!ReadWholeFile(drmRoot + "/" + card + "/device/gpu_busy_percent", text)) continue;
        const std::string_view t = Trim(text);
        double v = 0;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        if (r.ec != std::errc()) continue;
        // An idle card gives 0, which is above the starting -1, so "idle" and "no figure at all"
        // stay distinct for Collect and Sample.
        best = std::max(best, std::clamp(v, 0.0, 100.0));
    }
    return best;
}

std::string SystemInfoSampler::Sample() {
    if (!m_opened) Open();
    // If /proc was not usable at set-up nothing is collected, and the rates below stay 0.
    if (m_queryOpen) Collect();

    // Memory is read whether or not the counters could be opened.
    double totalMiB = 0, availMiB = 0;
    {
        std::string text;
        if (ReadWholeFile(m_src.procRoot + "/meminfo", text)) {
            std::istringstream in(text);
            std::string line;
            uint64_t totalKb = 0, availKb = 0, freeKb = 0;
            bool haveAvail = false;
            while (std::getline(in, line)) {
                const size_t colon = line.find(':');
                if (colon == std::string::npos) continue;
                const std::string_view key = std::string_view(line).substr(0, colon);
                const uint64_t kb = ParseU64(Trim(std::string_view(line).substr(colon + 1)));
                if (key == "MemTotal") totalKb = kb;
                if (key == "MemFree") freeKb = kb;
                if (key == "MemAvailable") {
                    availKb = kb;
                    haveAvail = true;
                }
            }
            // Kernels that do not report MemAvailable leave MemFree as the nearest figure, which
            // is lower because it leaves out reclaimable cache.
            if (!haveAvail) availKb = freeKb;
            // kB are KiB in /proc/meminfo; bytes as unsigned 64-bit, then MiB.
            totalMiB = static_cast<double>(totalKb * 1024ULL) / 1048576.0;
            availMiB = static_cast<double>(availKb * 1024ULL) / 1048576.0;
        }
    }
    // With 16384000 kB in total and 8192000 kB available, that is 16000 - 8000 = 8000 MiB used.
    const double usedMiB = totalMiB - availMiB;

    double cpu = 0;
    // The total must have grown, or the division would be by zero; the busy time must not have
    // gone back, or the unsigned difference would wrap. 150 busy ticks out of 600 give 25 percent.
    if (m_prevCpu && m_lastCpu && m_lastCpu->total > m_prevCpu->total && m_lastCpu->busy >= m_prevCpu->busy) {
        cpu = 100.0 * static_cast<double>(m_lastCpu->busy - m_prevCpu->busy) /
              static_cast<double>(m_lastCpu->total - m_prevCpu->total);
        cpu = std::clamp(cpu, 0.0, 100.0);
    }

    double down = 0, up = 0;
    const double seconds = std::chrono::duration<double>(m_lastTime - m_prevTime).count();
    if (m_prevNet && m_lastNet && seconds > 0) {
        // Adds up the bytes of the interfaces present in both collections, each direction checked
        // on its own.
        for (const auto& [name, now] : m_lastNet->perInterface) {
            const auto before = m_prevNet->perInterface.find(name);
            if (before == m_prevNet->perInterface.end()) continue;  // appeared meanwhile: no interval yet
            // A counter that went back (interface reset) has no rate this time.
            if (now.first >= before->second.first) down += static_cast<double>(now.first - before->second.first);
            if (now.second >= before->second.second) up += static_cast<double>(now.second - before->second.second);
        }
        // Bytes become bytes per second: 3,000,000 bytes over 1.5 s is 2,000,000.
        down /= seconds;
        up /= seconds;
    }

    double gpu = 0.0;
    // The max turns a reading of "-0" into 0.00.
    if (m_queryOpen) gpu = m_sysfsGpuBusy >= 0.0 ? std::max(0.0, m_sysfsGpuBusy) : GpuClientBusy();

    std::string json;
    json.reserve(320);
    // The object is put together by hand, so the order of the keys is fixed. Only the names go
    // through the escaping; the numbers come from Fixed and need no quotes.
    json += "{\"NameCpu\":\"";
    json += EscapeJsonText(ReadCpuName());
    json += "\",\"NameGpu\":\"";
    json += EscapeJsonText(ReadGpuName());
    json += "\",\"NameNetCard\":\"";
    json += EscapeJsonText("Network");
    json += "\",\"CurrentCpu\":" + Fixed(cpu, 2);
    json += ",\"CurrentGpu3D\":" + Fixed(gpu, 2);
    json += ",\"TotalRam\":" + Fixed(totalMiB, 0);
    json += ",\"CurrentRamAvail\":" + Fixed(availMiB, 0);
    json += ",\"CurrentRamUsed\":" + Fixed(usedMiB, 0);
    json += ",\"CurrentNetDown\":" + Fixed(down, 0);
    json += ",\"CurrentNetUp\":" + Fixed(up, 0);
    json += "}";
    return json;
}

SystemInfoSampler& ProcessSystemInfoSampler() {
    // The language makes the creation of this object thread-safe, but not the calls made on it
    // afterwards.
    static SystemInfoSampler sampler;
    return sampler;
}

// The first call blocks for the 50 ms wait in Open. Made early, it spares the first
// SampleSystemInformation that wait.
void OpenSystemCounters() {
    ProcessSystemInfoSampler().Open();
}

std::string SampleSystemInformation() {
    return ProcessSystemInfoSampler().Sample();
}
