#pragma once
// Paths inside addresses.
#include <string>
#include <string_view>

namespace platform {

// Percent-encodes what would end or re-shape the path of an address, so that
// a file name reaches the server as written: controls, space, DEL and
// % # ? " < > \ ^ ` { | } become %XX (upper-case hex). Slashes and every
// other byte (UTF-8 included) stay.
std::string PercentEncodePath(std::string_view path);

}  // namespace platform
