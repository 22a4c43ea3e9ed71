#pragma once
// The content rules that keep theme pages off the machine's own services and
// the local network: every http(s) and ws(s) address whose host is a
// loopback, unspecified, link-local, private-range or shared-range (carrier
// NAT) literal, IPv4 or IPv6 (IPv4-mapped ones included), or the names
// localhost and *.local, is blocked; `allowedPrefix` (the loopback media
// server's base, "http://127.0.0.1:PORT/SECRET/"), when not empty, stays
// reachable. The text is the engine's content-rule JSON; the engine sees
// addresses in their canonical form (127.1 and 2130706433 arrive as
// 127.0.0.1), so the rules list canonical hosts only. Pure, no I/O.
#include <string>

namespace platform {

std::string PrivateAddressRules(const std::string& allowedPrefix);

}  // namespace platform
