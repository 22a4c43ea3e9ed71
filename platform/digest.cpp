/*
 * Hashes exactly the given number of bytes with GLib, embedded zeros included, and frees GLib's
 * string after copying it.
 */
#include "platform/digest.h"

#include <glib.h>

namespace platform {

std::string Sha256Hex(std::string_view data) {
    gchar* hex =
        g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(data.data()), data.size());
    std::string out = hex ? hex : "";
    g_free(hex);
    return out;
}

}  // namespace platform
