// Monitor list and naming: the EDID descriptor rules on byte fixtures, and
// enumeration against a real Xvfb whose RandR monitors are set with xrandr.
#include <gtest/gtest.h>
#include <cstdlib>
#include <sstream>

#include "display/monitors.h"
#include "platform/desktop/monitor_watch.h"
#include "support/harness.h"

// Xlib's macros (None, Bool, Status) would break gtest's headers: last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

using namespace testing_support;
using testing_support::Pump;
using testing_support::PumpUntil;

namespace {

// A 128-byte base block whose four descriptors are given (18 bytes each;
// shorter ones are padded with zeros).
std::vector<uint8_t> Edid(const std::vector<std::vector<uint8_t>>& descriptors, size_t size = 128) {
    std::vector<uint8_t> e(std::max<size_t>(size, 128), 0);
    const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(header, header + 8, e.begin());
    for (size_t i = 0; i < descriptors.size() && i < 4; ++i) {
        const auto& d = descriptors[i];
        std::copy(d.begin(), d.begin() + std::min<size_t>(d.size(), 18), e.begin() + 54 + 18 * i);
    }
    e.resize(size);
    return e;
}

// A display descriptor of `tag` with the 13 text bytes taken from `text` as
// given (no terminator added, padded with 0x20 when shorter).
std::vector<uint8_t> Descriptor(uint8_t tag, const std::string& text) {
    std::vector<uint8_t> d = {0, 0, 0, tag, 0};
    for (size_t i = 0; i < 13; ++i) d.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0x20);
    return d;
}

// A timing descriptor: its first two bytes are a pixel clock, never zero.
std::vector<uint8_t> Timing() {
    return {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40};
}

}  // namespace

TEST(EdidName, DescriptorRules) {
    struct Case {
        const char* what;
        std::vector<uint8_t> edid;
        std::string expected;
    };
    const Case cases[] = {
        {"model, line feed, blanks",
         Edid({Timing(), Descriptor(0xFF, "SN12345\n"), Descriptor(0xFC, "DELL U2720Q\n ")}), "DELL U2720Q"},
        {"13 full bytes", Edid({Descriptor(0xFC, "ABCDEFGHIJKLM")}), "ABCDEFGHIJKLM"},
        {"13 bytes ending in blanks and a tab", Edid({Descriptor(0xFC, "LG ULTRA\t   ")}), "LG ULTRA"},
        {"blank first name, text in the second",
         Edid({Descriptor(0xFC, "\n"), Descriptor(0xFC, "   \t  "), Descriptor(0xFC, "SAMSUNG\n")}), "SAMSUNG"},
        {"no name descriptor", Edid({Timing(), Descriptor(0xFF, "SERIAL"), Descriptor(0xFE, "TEXT")}), ""},
        {"name tag with a non-zero pixel clock is a timing", Edid({{0x01, 0, 0, 0xFC, 0, 'X', '\n'}}), ""},
        {"256 bytes (one extension)", Edid({Descriptor(0xFC, "BENQ GW2480\n")}, 256), "BENQ GW2480"},
        {"384 bytes (two extensions)", Edid({Descriptor(0xFC, "BENQ GW2480\n")}, 384), ""},
        {"shorter than a base block", Edid({Descriptor(0xFC, "X\n")}, 127), ""},
        {"text above ASCII is valid UTF-8", Edid({Descriptor(0xFC, "Caf\xE9\n")}), "Caf\xC3\xA9"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadEdidMonitorName(c.edid), c.expected) << c.what;
    EXPECT_EQ(ReadEdidMonitorName(nullptr, 128), "");
}

TEST(MonitorNames, SharedOrMissingNamesGetTheDeviceName) {
    auto m = [](const std::string& friendly, const std::string& device) {
        MonitorEntry e;
        e.friendlyName = friendly;
        e.deviceName = device;
        return e;
    };
    struct Case {
        const char* what;
        std::vector<MonitorEntry> monitors;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"distinct models stay as they are",
         {m("DELL U2720Q", "DP-1"), m("LG ULTRAFINE", "HDMI-1")},
         {"DELL U2720Q", "LG ULTRAFINE"}},
        {"two of one model",
         {m("DELL U2720Q", "DP-1"), m("DELL U2720Q", "DP-2")},
         {"DELL U2720Q (DP-1)", "DELL U2720Q (DP-2)"}},
        {"no model name", {m("", "HDMI-1"), m("DELL U2720Q", "DP-1")}, {"显示器 (HDMI-1)", "DELL U2720Q"}},
        {"sway's headless outputs",
         {m("headless", "HEADLESS-1"), m("headless", "HEADLESS-2")},
         {"headless (HEADLESS-1)", "headless (HEADLESS-2)"}},
        {"one monitor without a name at all", {m("", "")}, {"显示器"}},
    };
    for (const auto& c : cases) EXPECT_EQ(MonitorDisplayNames(c.monitors), c.expected) << c.what;
}

TEST(EdidName, FriendlyNameChain) {
    const auto named = Edid({Descriptor(0xFC, "DELL P2419H\n")});
    const auto big = Edid({Descriptor(0xFC, "DELL P2419H\n")}, 384);
    EXPECT_EQ(PickFriendlyName("Config Name", {named}, "Desc"), "Config Name");
    EXPECT_EQ(PickFriendlyName("", {{}, named}, "Desc"), "DELL P2419H");
    // No EDID name: the description, unless it is the generic one.
    EXPECT_EQ(PickFriendlyName("", {big}, "Acer Monitor"), "Acer Monitor");
    for (const char* generic : {"Generic PnP Monitor", "generic pnp monitor", "GENERIC PnP MONITOR"})
        EXPECT_EQ(PickFriendlyName("", {big}, generic), "") << generic;
    EXPECT_EQ(PickFriendlyName("", {}, ""), "");
}

class MonitorsOnX : public ::testing::Test {
protected:
    void SetUp() override { setenv("TEMP", m_sandbox.temp().c_str(), 1); }
    void Xrandr(const std::string& args) {
        ASSERT_EQ(testing_support::Run("DISPLAY=" + m_x.display() + " xrandr " + args + " >/dev/null 2>&1"), 0) << args;
    }
    Sandbox m_sandbox;
    XServer m_x{1280, 720, 1};
};

TEST_F(MonitorsOnX, SingleMonitorIsPrimaryAtIndexZero) {
    const auto list = EnumerateMonitors();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].index, 0);
    EXPECT_EQ(list[0].isPrimary, 1);
    EXPECT_EQ(list[0].rect, (Rect{0, 0, 1280, 720}));
    EXPECT_FALSE(list[0].deviceName.empty());
    EXPECT_NE(list[0].handle, 0u);
    const std::string log = m_sandbox.ReadLog();
    EXPECT_NE(log.find("[MonitorEnum] hMon=0x"), std::string::npos) << log;
    EXPECT_NE(log.find("primary=1 rcMonitor=(0,0)-(1280,720) [1280x720] dpi="), std::string::npos) << log;
}

TEST_F(MonitorsOnX, ServerOrderKeptAndPrimaryRule) {
    // The right-hand monitor is listed first; nothing reorders the list.
    Xrandr("--setmonitor RIGHT 640/169x720/190+640+0 screen");
    Xrandr("--setmonitor LEFT 640/169x720/190+0+0 none");
    auto list = EnumerateMonitors();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].deviceName, "RIGHT");
    EXPECT_EQ(list[1].deviceName, "LEFT");
    EXPECT_EQ(list[0].index, 0);
    EXPECT_EQ(list[1].index, 1);
    EXPECT_EQ(list[0].rect, (Rect{640, 0, 1280, 720}));
    EXPECT_EQ(list[1].rect, (Rect{0, 0, 640, 720}));
    // None is marked primary: the one holding (0, 0) is.
    EXPECT_EQ(list[0].isPrimary, 0);
    EXPECT_EQ(list[1].isPrimary, 1);
    EXPECT_NE(list[0].handle, list[1].handle);

    // A monitor the server marks primary is primary wherever it lies
    // (xrandr's "*" before the name sets the mark; the server then lists
    // that monitor first).
    Xrandr("--delmonitor RIGHT");
    Xrandr("--setmonitor '*RIGHT' 640/169x720/190+640+0 screen");
    list = EnumerateMonitors();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].deviceName, "RIGHT");
    EXPECT_EQ(list[0].isPrimary, 1);
    EXPECT_EQ(list[1].isPrimary, 0);
}

TEST_F(MonitorsOnX, NameFromTheOutputsEdid) {
    Xrandr("--setmonitor LEFT 640/169x720/190+0+0 screen");
    Xrandr("--setmonitor RIGHT 640/169x720/190+640+0 none");
    // Give Xvfb's only output an EDID, as a real monitor's driver would.
    Display* dpy = XOpenDisplay(m_x.display().c_str());
    ASSERT_NE(dpy, nullptr);
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy));
    ASSERT_NE(res, nullptr);
    ASSERT_GE(res->noutput, 1);
    const auto edid = Edid({Timing(), Descriptor(0xFC, "VANTREL 27Q\n  ")});
    XRRChangeOutputProperty(dpy, res->outputs[0], XInternAtom(dpy, RR_PROPERTY_RANDR_EDID, False), XA_INTEGER, 8,
                            PropModeReplace, edid.data(), static_cast<int>(edid.size()));
    XSync(dpy, False);
    XRRFreeScreenResources(res);
    XCloseDisplay(dpy);

    const auto list = EnumerateMonitors();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].friendlyName, "VANTREL 27Q");
    EXPECT_EQ(list[1].friendlyName, "");  // no output, no name: the picker shows its own fallback
    EXPECT_EQ(ResolveMonitorName("LEFT"), "VANTREL 27Q");
    EXPECT_EQ(ResolveMonitorName("RIGHT"), "");
    EXPECT_EQ(ResolveMonitorName("NOSUCH"), "");
}

// The watch reports each change of the RandR monitors once the burst of
// events it brings has settled: two monitors set back to back are one change.
TEST_F(MonitorsOnX, WatchReportsEachSettledChangeOnce) {
    platform::MonitorWatch watch;
    int changes = 0;
    ASSERT_TRUE(watch.Start([&] { ++changes; }));
    Pump(std::chrono::milliseconds(600));
    EXPECT_EQ(changes, 0) << "starting is no change";

    // Two monitors set from one connection, back to back: a burst however
    // busy the machine is.
    Display* dpy = XOpenDisplay(m_x.display().c_str());
    ASSERT_NE(dpy, nullptr);
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, DefaultRootWindow(dpy));
    ASSERT_TRUE(res && res->noutput >= 1);
    for (auto [name, x] : {std::pair{"A", 0}, std::pair{"B", 640}}) {
        // A takes the screen's output (its automatic monitor goes), B none.
        XRRMonitorInfo* m = XRRAllocateMonitor(dpy, x == 0 ? 1 : 0);
        if (x == 0) m->outputs[0] = res->outputs[0];
        m->name = XInternAtom(dpy, name, False);
        m->x = x;
        m->width = 640;
        m->height = 720;
        m->mwidth = 169;
        m->mheight = 190;
        XRRSetMonitor(dpy, DefaultRootWindow(dpy), m);
        XRRFreeMonitors(m);
    }
    XRRFreeScreenResources(res);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    ASSERT_TRUE(PumpUntil([&] { return changes >= 1; }, std::chrono::seconds(10)));
    Pump(platform::MonitorWatch::kSettle * 3);
    EXPECT_EQ(changes, 1) << "one burst, one call";
    EXPECT_EQ(EnumerateMonitors().size(), 2u);

    Xrandr("--delmonitor B");
    EXPECT_TRUE(PumpUntil([&] { return changes == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(EnumerateMonitors().size(), 1u);

    watch.Stop();
    Xrandr("--setmonitor B 640/169x720/190+640+0 none");
    Pump(platform::MonitorWatch::kSettle * 3);
    EXPECT_EQ(changes, 2) << "a stopped watch reports nothing";
}

TEST(MonitorsNoDisplay, EmptyListWithoutAServer) {
    testing_support::ScopedEnv env("DISPLAY", ":59999");
    EXPECT_TRUE(EnumerateMonitors().empty());
}

TEST(MonitorsWithoutRandr, WholeScreenIsOnePrimaryMonitor) {
    // A server without RandR still shows a desktop: one monitor over it.
    // The server points DISPLAY at itself; the old value comes back after.
    testing_support::ScopedEnv restore("DISPLAY", "");
    testing_support::XServer x(1024, 768, 1, /*randr=*/false);
    const auto list = EnumerateMonitors();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].rect, (Rect{0, 0, 1024, 768}));
    EXPECT_EQ(list[0].isPrimary, 1);
    EXPECT_EQ(list[0].index, 0);
    EXPECT_EQ(list[0].deviceName, "screen");
}
