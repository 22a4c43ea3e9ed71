#pragma once
// Small file operations shared by the content workers.
#include <cstddef>
#include <string>

namespace content_io {

// Writes all of `data` to `fd`, retrying short writes and EINTR.
bool WriteAll(int fd, const char* data, size_t size);

// A new file beside `target`, made exclusively under a private name (so a
// file or link planted at the target's name is never written through), that
// takes the target's name only on Commit; otherwise it is removed when this
// goes. fd() is -1 when it could not be made.
class PendingFile {
public:
    explicit PendingFile(const std::string& target);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    int fd() const { return m_fd; }
    // Gives the file mode 0644, closes it and renames it to the target.
    bool Commit();

private:
    std::string m_target;
    std::string m_temp;
    int m_fd = -1;
    bool m_committed = false;
};

}  // namespace content_io
