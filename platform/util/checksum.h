#pragma once
// Message digests from GLib's checksum service.
#include <string>
#include <string_view>

namespace platform {

// SHA-256 of exactly these bytes as 64 lower-case hexadecimal characters;
// empty when the digest cannot be made.
std::string Sha256Hex(std::string_view bytes);

}  // namespace platform
