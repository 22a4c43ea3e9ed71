/*
 * Runs the bytes through a one-shot GLib checksum object and returns its text as a std::string.
 */
#include "platform/util/checksum.h"

#include <glib.h>

namespace platform {

std::string Sha256Hex(std::string_view bytes) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    if (!sum) return {};
    g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
    const gchar* hex = g_checksum_get_string(sum);  // lower-case, owned by `sum`
    // A digest of 32 bytes gives 64 digits.
    std::string out = hex && std::string_view(hex).size() == 64 ? hex : "";
    g_checksum_free(sum);
    return out;
}

}  // namespace platform
