#pragma once
// Unix-domain socket helpers shared by the pipe and the single-instance code.
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform::unix_socket {

// The address of the socket file at `path`; false, with `addr` left as it
// was, when the path is empty or does not fit.
inline bool FillAddress(const std::string& path, sockaddr_un& addr) {
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    return true;
}

// connect(2), again when a signal interrupts it; the result and errno are
// those of the last attempt.
inline int ConnectRetry(int fd, const sockaddr_un& addr) {
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace platform::unix_socket
