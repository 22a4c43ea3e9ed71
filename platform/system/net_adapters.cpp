/*
 * Walks the getifaddrs list once, turns its link-layer entries into NetAdapter records, and probes
 * paths below sysClassNet for the two marks.
 */
#include "platform/system/net_adapters.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace platform {
namespace {

bool PathExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

std::vector<NetAdapter> ListNetAdapters(const std::string& sysClassNet) {
    std::vector<NetAdapter> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface is listed once per address, so its IPv4 and IPv6 entries are skipped;
        // ifa_addr may be null.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || !a->ifa_name) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        NetAdapter n;
        n.name = a->ifa_name;
        n.hardwareType = ll->sll_hatype;
        // sll_addr is declared with 8 bytes, so a longer length is cut: 6 copies 6, 20 copies 8.
        n.hardware.assign(ll->sll_addr, ll->sll_addr + (ll->sll_halen <= 8 ? ll->sll_halen : 8));
        const std::string base = sysClassNet + "/" + n.name;
        n.wireless = PathExists(base + "/wireless") || PathExists(base + "/phy80211");
        n.physical = PathExists(base + "/device");
        out.push_back(std::move(n));
    }
    freeifaddrs(list);
    return out;
}

}  // namespace platform
