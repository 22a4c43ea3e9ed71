#pragma once
// Standard Base64 (RFC 4648 alphabet, '=' padding), no line breaks, no prefix.
#include <string>
#include <string_view>

namespace platform {
std::string Base64Encode(std::string_view bytes);
}
