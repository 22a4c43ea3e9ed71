/*
 * Looks only at the environment and the file system: a non-empty address is taken unchecked,
 * otherwise the runtime directory must hold a socket.
 */
#include "platform/system/session_bus.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace platform {

bool SessionBusConfigured() {
    const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (addr && *addr) return true;
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    if (!rt || !*rt) return false;
    struct stat st;
    std::string bus = std::string(rt) + "/bus";
    return ::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace platform
