// Device identity from fixture adapter lists and roots, and this machine's.
#include <gtest/gtest.h>

#include "support/harness.h"
#include "telemetry/device_facts.h"

namespace {

using platform::NetAdapter;

// The defaults describe a wired, physical adapter, so only wireless ones and bridges need to set
// the flags.
NetAdapter Adapter(const char* name, unsigned type, std::vector<uint8_t> mac, bool wireless = false,
                   bool physical = true) {
    return {name, type, wireless, physical, std::move(mac)};
}

TEST(DeviceFacts, ChooseMacAddressRanksAdapters) {
    // The five addresses other than loopback's differ only in their last byte, so a failed
    // comparison shows which adapter was picked.
    const std::vector<uint8_t> lo = {0, 0, 0, 0, 0, 0}, wifi = {2, 0, 0, 0, 0, 1}, eth1 = {2, 0, 0, 0, 0, 2},
                               eth2 = {2, 0, 0, 0, 0, 3}, bridge = {2, 0, 0, 0, 0, 4}, other = {2, 0, 0, 0, 0, 5};
    struct Case {
        const char* what;
        std::vector<NetAdapter> list;
        std::optional<std::vector<uint8_t>> chosen;
    };
    const Case cases[] = {
        {"wireless listed before wired: the wired one",
         {Adapter("lo", 772, lo), Adapter("wlan0", 1, wifi, true), Adapter("eth0", 1, eth1)},
         eth1},
        {"two wired: the first listed", {Adapter("eth0", 1, eth1), Adapter("eth1", 1, eth2)}, eth1},
        {"a bridge listed first does not win over the wired adapter",
         {Adapter("br0", 1, bridge, false, false), Adapter("veth0", 1, other, false, false), Adapter("eth0", 1, eth2)},
         eth2},
        {"wireless before any other type", {Adapter("ib0", 32, other), Adapter("wlan0", 1, wifi, true)}, wifi},
        {"only loopback and tunnels",
         {Adapter("lo", 772, lo), Adapter("tun0", 65534, {}), Adapter("gre0", 778, eth1)},
         std::nullopt},
        {"a wired adapter without a 6-byte address", {Adapter("x", 1, {1, 2, 3})}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto mac = ChooseMacAddress(c.list);
        // Both sides must agree on having a value before *c.chosen is read below; a mismatch ends
        // the test at that row.
        ASSERT_EQ(mac.has_value(), c.chosen.has_value()) << c.what;
        if (mac) {
            EXPECT_EQ(std::vector<uint8_t>(mac->begin(), mac->end()), *c.chosen) << c.what;
        }
    }
}

TEST(DeviceFacts, FingerprintFormsAndDigest) {
    // With a MAC address present, "h" and "g" leave no trace in the text. Each byte takes two
    // lower-case hex digits, so 0x09 becomes 09.
    EXPECT_EQ(DeviceFingerprint(std::array<uint8_t, 6>{0x00, 0x1a, 0x2b, 0xfc, 0xde, 0x09}, "h", "g"),
              "plaque-kit/4817/r3|mac:001a2bfcde09");
    // Without a MAC address the host name goes in unchanged, non-ASCII characters included,
    // followed by the machine id.
    EXPECT_EQ(DeviceFingerprint(std::nullopt, "桌面机", std::string("0123abcd")),
              "plaque-kit/4817/r3|host:桌面机|mg:0123abcd");
    // No machine id drops the whole "|mg:" tail instead of leaving it empty.
    EXPECT_EQ(DeviceFingerprint(std::nullopt, "box", std::nullopt), "plaque-kit/4817/r3|host:box");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // The host tail with the machine id, from a fixture /etc.
    testing_support::TempDir etc;
    // The newline at the end of the file must not reach the fingerprint, or the digest expected
    // below would differ.
    testing_support::WriteFile(etc / "machine-id", "5f3e0c0ffee\n");
    DeviceFactSources s;
    s.etcRoot = etc.path();
    // Loopback alone yields no MAC address, which forces the host form.
    s.adapters = [] { return std::vector<NetAdapter>{Adapter("lo", 772, {0, 0, 0, 0, 0, 0})}; };
    s.hostName = [] { return std::string("box"); };
    EXPECT_EQ(ComputeDeviceId(s), Sha256Hex("plaque-kit/4817/r3|host:box|mg:5f3e0c0ffee"));
}

TEST(DeviceFacts, OsVersionAndWholeRecord) {
    // PRETTY_NAME wins over NAME, and the kernel release is cut to its three numbers:
    // 6.1.0-18-amd64 gives 6.1.0.
    EXPECT_EQ(
        DescribeOs("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "6.1.0-18-amd64"),
        "Debian GNU/Linux 12 (bookworm) 6.1.0");
    // NAME stands in for a missing PRETTY_NAME, and a release part that is not a number counts as
    // 0.
    EXPECT_EQ(DescribeOs("NAME=Arch\n", "6.7.arch1-1"), "Arch 6.7.0");
    EXPECT_EQ(DescribeOs("", ""), "Linux 0.0.0");
    // Three parts are padded to four, while text without a version gives the three-part 0.0.0.
    EXPECT_EQ(ReadAppVersion("1.0.0"), "1.0.0.0");
    EXPECT_EQ(ReadAppVersion("2.3.4.5"), "2.3.4.5");
    EXPECT_EQ(ReadAppVersion(""), "0.0.0");
    EXPECT_EQ(ReadAppVersion("dev"), "0.0.0");

    // This machine: the same id every time, 64 hex digits, the compiled version.
    const DeviceFacts a = ComputeDeviceFacts(DeviceFactSources::Default());
    const DeviceFacts b = ComputeDeviceFacts(DeviceFactSources::Default());
    EXPECT_EQ(a.deviceId.size(), 64u);
    EXPECT_EQ(a.deviceId, b.deviceId);
    EXPECT_EQ(a.appVersion, ReadAppVersion(SCREEN_VERSION));
    EXPECT_FALSE(a.cpu.empty());
    // Comparing addresses shows that both calls return the same object, not merely equal facts.
    EXPECT_EQ(&GetDeviceFacts(), &GetDeviceFacts());
}

}  // namespace
