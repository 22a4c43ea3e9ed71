/*
 * Copies a path byte by byte, replacing the bytes that would disturb an address with a percent
 * sign and two hex digits.
 */
#include "platform/util/url_path.h"

namespace platform {

std::string PercentEncodePath(std::string_view path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char ch : path) {
        unsigned char c = static_cast<unsigned char>(ch);
        // The percent sign is encoded too, so an already encoded "%20" comes out as "%2520".
        bool encode = c <= 0x20 || c == 0x7F || c == '%' || c == '#' || c == '?' || c == '"' || c == '<' || c == '>' ||
                      c == '\\' || c == '^' || c == '`' || c == '{' || c == '|' || c == '}';
        if (encode) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace platform
