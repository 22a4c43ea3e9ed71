/*
 * Copies the text from GLib's encoder into a std::string and frees GLib's buffer; empty input
 * returns early.
 */
#include "platform/util/base64.h"

#include <glib.h>

namespace platform {

std::string Base64Encode(std::string_view bytes) {
    if (bytes.empty()) return {};
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

}  // namespace platform
