// The system-information sample: exact text from fixture trees, and a
// sample of the real machine.
#include "feeds/system_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <regex>

#include "support/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::WriteFile;

// A fixture machine: /proc and /sys trees and a clock the test drives.
class FixtureMachine {
public:
    FixtureMachine() {
        fs::create_directories(proc() + "/net");
        fs::create_directories(sys());
    }
    std::string proc() const { return m_dir / "proc"; }
    std::string sys() const { return m_dir / "sys"; }
    void File(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        WriteFile(path, text);
    }
    void Stat(uint64_t user, uint64_t system, uint64_t idle, uint64_t iowait) {
        File(proc() + "/stat", "cpu  " + std::to_string(user) + " 0 " + std::to_string(system) + " " +
                                   std::to_string(idle) + " " + std::to_string(iowait) +
                                   " 0 0 0 0 0\ncpu0 1 2 3 4 5 6 7 8 9 10\nintr 1 2 3\n");
    }
    void NetDev(uint64_t ethRx, uint64_t ethTx, uint64_t wlanRx, uint64_t wlanTx, uint64_t loBytes) {
        auto row = [](const char* name, uint64_t rx, uint64_t tx) {
            return std::string(name) + ": " + std::to_string(rx) + " 10 0 0 0 0 0 0 " + std::to_string(tx) +
                   " 20 0 0 0 0 0 0\n";
        };
        File(proc() + "/net/dev",
             "Inter-|   Receive                                                |  Transmit\n"
             " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo "
             "colls carrier compressed\n" +
                 row("    lo", loBytes, loBytes) + row("  eth0", ethRx, ethTx) + row("wlan0", wlanRx, wlanTx));
    }
    SystemInfoSources Sources() {
        SystemInfoSources s;
        s.procRoot = proc();
        s.sysRoot = sys();
        s.pciName = [](uint16_t vendor, uint16_t device) -> std::string {
            return vendor == 0x8086 && device == 0x1234 ? "Acme \"GPU\" \\ 3D" : "";
        };
        s.now = [this] { return clock; };
        s.sleep = [this](std::chrono::milliseconds ms) {
            clock += ms;
            if (onSleep) onSleep();
        };
        return s;
    }
    std::chrono::nanoseconds clock{1'000'000'000};
    std::function<void()> onSleep;

private:
    testing_support::TempDir m_dir;
};

TEST(SystemInformation, ExactSampleFromAFixtureMachine) {
    FixtureMachine m;
    m.File(m.proc() + "/cpuinfo",
           "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t:   Intel(R) \"Fast\" \\ CPU @ 3.0GHz  \n"
           "processor\t: 1\nmodel name\t: second\n");
    // 2^34 bytes of memory: 16384 MiB.
    m.File(m.proc() + "/meminfo",
           "MemTotal:       16777216 kB\nMemFree:          100000 kB\n"
           "MemAvailable:    5000000 kB\nBuffers:           1000 kB\n");
    // A bridge first, then the display controller: adapter 0 is the latter.
    m.File(m.sys() + "/bus/pci/devices/0000:00:01.0/class", "0x060400\n");
    m.File(m.sys() + "/bus/pci/devices/0000:00:02.0/class", "0x030000\n");
    m.File(m.sys() + "/bus/pci/devices/0000:00:02.0/vendor", "0x8086\n");
    m.File(m.sys() + "/bus/pci/devices/0000:00:02.0/device", "0x1234\n");
    m.File(m.sys() + "/class/drm/card0/device/gpu_busy_percent", "37\n");
    m.File(m.sys() + "/class/drm/card1/device/gpu_busy_percent", "12\n");
    m.File(m.sys() + "/class/drm/card0-HDMI-A-1/device/gpu_busy_percent", "99\n");  // a connector, not a card

    m.Stat(100, 100, 800, 0);
    m.NetDev(0, 0, 0, 0, 0);
    // What changes during the set-up's 50 ms shows in no sample.
    m.onSleep = [&] {
        m.Stat(120, 110, 860, 10);
        m.NetDev(1000, 500, 2000, 0, 5);
    };
    SystemInfoSampler sampler(m.Sources());
    sampler.Open();
    EXPECT_TRUE(sampler.opened());
    m.onSleep = nullptr;

    // 1.5 s later: 50 of 200 ticks busy; eth0 and wlan0 summed, lo left out.
    m.clock += 1500ms;
    m.Stat(150, 130, 1000, 20);
    m.NetDev(1000 + 1500, 500 + 300, 2000 + 3000, 150, 5'000'000);
    EXPECT_EQ(
        sampler.Sample(),
        R"({"NameCpu":"Intel(R) \"Fast\" \\ CPU @ 3.0GHz","NameGpu":"Acme \"GPU\" \\ 3D","NameNetCard":"Network",)"
        R"("CurrentCpu":25.00,"CurrentGpu3D":37.00,"TotalRam":16384,"CurrentRamAvail":4883,)"
        R"("CurrentRamUsed":11501,"CurrentNetDown":3000,"CurrentNetUp":300})");

    // The next sample covers only the time since this one. An interface that
    // appears meanwhile has no interval yet; one whose counter went back
    // (reset) gives no rate this time.
    m.clock += 2000ms;
    m.Stat(150, 130, 1400, 20);  // idle throughout
    m.File(m.proc() + "/net/dev",
           "h1\nh2\n  eth0: 100 1 0 0 0 0 0 0 100 1 0 0 0 0 0 0\n"
           " wlan0: 9000 1 0 0 0 0 0 0 2150 1 0 0 0 0 0 0\n"
           "  tun0: 777777 1 0 0 0 0 0 0 777777 1 0 0 0 0 0 0\n");
    m.File(m.sys() + "/class/drm/card0/device/gpu_busy_percent", "150\n");  // clamped
    const std::string second = sampler.Sample();
    EXPECT_NE(second.find(R"("CurrentCpu":0.00,"CurrentGpu3D":100.00,)"), std::string::npos) << second;
    EXPECT_NE(second.find(R"("CurrentNetDown":2000,"CurrentNetUp":1000})"), std::string::npos) << second;
}

TEST(SystemInformation, NamesFallBackAndMissingSourcesReadAsZero) {
    FixtureMachine m;
    m.File(m.proc() + "/meminfo", "MemTotal: 2048 kB\nMemAvailable: 1024 kB\n");
    // No model name; a display controller without a known name but with a
    // driver; no busy figure anywhere; no /proc/stat and no /proc/net/dev.
    m.File(m.sys() + "/bus/pci/devices/0000:00:05.0/class", "0x030000\n");
    m.File(m.sys() + "/bus/pci/devices/0000:00:05.0/vendor", "0x1af4\n");
    m.File(m.sys() + "/bus/pci/devices/0000:00:05.0/device", "0x1050\n");
    fs::create_directories(m.sys() + "/bus/pci/drivers/virtio-pci");
    fs::create_symlink("../../../bus/pci/drivers/virtio-pci", m.sys() + "/bus/pci/devices/0000:00:05.0/driver");
    SystemInfoSampler sampler(m.Sources());
    m.clock += 1500ms;
    EXPECT_EQ(sampler.Sample(),
              R"({"NameCpu":"","NameGpu":"virtio-pci","NameNetCard":"Network","CurrentCpu":0.00,)"
              R"("CurrentGpu3D":0.00,"TotalRam":2,"CurrentRamAvail":1,"CurrentRamUsed":1,"CurrentNetDown":0,)"
              R"("CurrentNetUp":0})");

    // No PCI display controller at all: the first DRM card's driver.
    FixtureMachine drm;
    fs::create_directories(drm.sys() + "/bus/drivers/simple-framebuffer");
    fs::create_directories(drm.sys() + "/class/drm/card0/device");
    fs::create_symlink("../../../../bus/drivers/simple-framebuffer", drm.sys() + "/class/drm/card0/device/driver");
    EXPECT_NE(SystemInfoSampler(drm.Sources()).Sample().find(R"("NameGpu":"simple-framebuffer")"), std::string::npos);

    // Nothing readable at all: still all ten keys.
    SystemInfoSources none;
    none.procRoot = "/nonexistent/proc";
    none.sysRoot = "/nonexistent/sys";
    none.sleep = [](std::chrono::milliseconds) {};
    EXPECT_EQ(SystemInfoSampler(none).Sample(),
              R"({"NameCpu":"","NameGpu":"","NameNetCard":"Network","CurrentCpu":0.00,"CurrentGpu3D":0.00,)"
              R"("TotalRam":0,"CurrentRamAvail":0,"CurrentRamUsed":0,"CurrentNetDown":0,"CurrentNetUp":0})");
}

// Without a busy figure in sysfs, the busiest 3D engine of the DRM clients
// that /proc shows, over the interval.
TEST(SystemInformation, GpuLoadFromDrmClients) {
    FixtureMachine m;
    fs::create_directories(m.sys() + "/class/drm/card0/device");  // a DRM device exists
    auto client = [&](const std::string& pid, const std::string& fd, const std::string& target,
                      const std::string& info) {
        fs::create_directories(m.proc() + "/" + pid + "/fd");
        const std::string link = m.proc() + "/" + pid + "/fd/" + fd;
        fs::remove(link);
        fs::create_symlink(target, link);
        m.File(m.proc() + "/" + pid + "/fdinfo/" + fd, "pos:\t0\nflags:\t02100002\n" + info);
    };
    auto state = [&](uint64_t aRender, uint64_t bGfx) {
        const std::string a =
            "drm-driver:\ti915\ndrm-pdev:\t0000:00:02.0\ndrm-client-id:\t7\n"
            "drm-engine-render:\t" +
            std::to_string(aRender) +
            " ns\n"
            "drm-engine-video:\t" +
            std::to_string(aRender * 9) + " ns\n";
        client("4242", "5", "/dev/dri/renderD128", a);
        client("4242", "6", "/dev/dri/renderD128", a);  // the same client twice
        client("4242", "1", "/dev/null", "drm-client-id:\t99\ndrm-engine-render:\t999999999999 ns\n");
        client("4243", "3", "/dev/dri/card0",
               "drm-driver:\tamdgpu\ndrm-pdev:\t0000:03:00.0\ndrm-client-id:\t12\n"
               "drm-engine-gfx:\t" +
                   std::to_string(bGfx) + " ns\ndrm-engine-capacity-gfx:\t2\n");
    };
    state(0, 0);
    m.onSleep = [&] { state(1'000'000'000, 0); };
    SystemInfoSampler sampler(m.Sources());
    sampler.Open();
    m.onSleep = nullptr;
    m.clock += 1500ms;
    state(1'750'000'000, 2'400'000'000);  // A: 50 %; B: 2.4 s on 2 units in 1.5 s = 80 %
    EXPECT_NE(sampler.Sample().find(R"("CurrentGpu3D":80.00,)"), std::string::npos);
    m.clock += 1500ms;
    state(2'500'000'000, 2'400'000'000);  // A: 50 %, B idle
    EXPECT_NE(sampler.Sample().find(R"("CurrentGpu3D":50.00,)"), std::string::npos);
    // A card with its own busy figure takes precedence.
    m.File(m.sys() + "/class/drm/card0/device/gpu_busy_percent", "3\n");
    m.clock += 1500ms;
    EXPECT_NE(sampler.Sample().find(R"("CurrentGpu3D":3.00,)"), std::string::npos);
}

TEST(SystemInformation, SetUpRunsOnceAndWaits50Ms) {
    FixtureMachine m;
    m.Stat(1, 1, 1, 1);
    int sleeps = 0;
    m.onSleep = [&] { ++sleeps; };
    SystemInfoSampler sampler(m.Sources());
    sampler.Sample();
    sampler.Sample();
    sampler.Open();
    EXPECT_EQ(sleeps, 1);
}

TEST(SystemInformation, EscapeJsonText) {
    EXPECT_EQ(EscapeJsonText("a\tb\nc\rd\"e\\f"), "a\\tb\\nc\\rd\\\"e\\\\f");
    EXPECT_EQ(EscapeJsonText(std::string("\x01/\xE5\xA3\x81", 5)), std::string("\x01/\xE5\xA3\x81", 5));
    EXPECT_EQ(EscapeJsonText(""), "");
}

TEST(SystemInformation, TheRealMachine) {
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // a decimal comma, where installed, must not show
    OpenSystemCounters();
    // The rates are counted over an interval: one has to pass.
    std::this_thread::sleep_for(200ms);
    const std::string s = SampleSystemInformation();
    std::setlocale(LC_NUMERIC, saved.c_str());
    static const std::regex form(
        R"re(\{"NameCpu":"([^"\\]|\\.)*","NameGpu":"([^"\\]|\\.)*","NameNetCard":"Network",)re"
        R"re("CurrentCpu":(\d+\.\d\d),"CurrentGpu3D":\d+\.\d\d,"TotalRam":(\d+),"CurrentRamAvail":(\d+),)re"
        R"re("CurrentRamUsed":(\d+),"CurrentNetDown":\d+,"CurrentNetUp":\d+\})re");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(s, match, form)) << s;
    EXPECT_LE(std::stod(match[3]), 100.0);
    const long total = std::stol(match[4]), avail = std::stol(match[5]), used = std::stol(match[6]);
    EXPECT_GT(total, 0);
    EXPECT_GT(avail, 0);
    EXPECT_LE(std::abs(total - avail - used), 1);
    EXPECT_EQ(total, static_cast<long>((sysconf(_SC_PHYS_PAGES) * sysconf(_SC_PAGE_SIZE) + 524288) / 1048576));
    // The processor's name is the kernel's.
    const std::string cpuinfo = testing_support::ReadFile("/proc/cpuinfo");
    if (cpuinfo.find("model name") != std::string::npos) {
        EXPECT_EQ(s.find("\"NameCpu\":\"\""), std::string::npos);
    }
}

}  // namespace
