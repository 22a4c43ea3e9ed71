#pragma once
// The machine's network adapters with their hardware addresses, in the
// kernel's interface order (getifaddrs' link-layer entries, /sys/class/net).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct NetAdapter {
    std::string name;               // interface name, e.g. "enp3s0"
    unsigned hardwareType = 0;      // ARPHRD_* of the link layer (1 Ethernet, 772 loopback, ...)
    bool wireless = false;          // /sys/class/net/NAME/wireless exists (802.11)
    bool physical = false;          // /sys/class/net/NAME/device exists (backed by a device, not a bridge or veth)
    std::vector<uint8_t> hardware;  // the hardware address (6 bytes for Ethernet and Wi-Fi)
};

// Every interface that has a link-layer address; empty when the list cannot
// be read. `sysClassNet` is where the wireless and device marks are looked
// up (tests hand a fixture tree).
std::vector<NetAdapter> ListNetAdapters(const std::string& sysClassNet = "/sys/class/net");

}  // namespace platform
