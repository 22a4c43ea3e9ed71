/*
 * Writes whole buffers and builds a file under a temporary name that is renamed into place once
 * complete.
 */
#include "content/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace content_io {

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

PendingFile::PendingFile(const std::string& target) : m_target(target), m_temp(target + ".part-XXXXXX") {
    m_fd = ::mkostemp(m_temp.data(), O_CLOEXEC);
    // An empty name tells the destructor that there is nothing to unlink.
    if (m_fd < 0) m_temp.clear();
}

PendingFile::~PendingFile() {
    if (m_fd >= 0) ::close(m_fd);
    if (!m_committed && !m_temp.empty()) ::unlink(m_temp.c_str());
}

bool PendingFile::Commit() {
    if (m_fd < 0) return false;
    bool ok = ::fchmod(m_fd, 0644) == 0;
    // Closing can report a late write error, which must prevent the rename. The descriptor is
    // given up either way, so the destructor won't close it again.
    if (::close(m_fd) != 0) ok = false;
    m_fd = -1;
    if (ok && ::rename(m_temp.c_str(), m_target.c_str()) != 0) ok = false;
    m_committed = ok;
    return ok;
}

}  // namespace content_io
