#include "platform/system/detached_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>

namespace platform {
namespace {

ssize_t ReadRetry(int fd, void* buf, size_t n) {
    ssize_t r;
    do r = read(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace

bool SpawnDetached(const std::string& program, const std::vector<std::string>& args, int* err) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The grandchild reports a failed exec through a close-on-exec pipe: an
    // empty read means the exec happened.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        if (err) *err = errno;
        return false;
    }
    pid_t child = fork();
    if (child < 0) {
        if (err) *err = errno;
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (child == 0) {
        // Middle process: leaves the caller's session and ends at once, so
        // the program is adopted by init and nobody has to reap it.
        close(report[0]);
        setsid();
        pid_t grandchild = fork();
        if (grandchild != 0) {
            if (grandchild < 0) {
                int e = errno;
                (void)!write(report[1], &e, sizeof e);
            }
            _exit(0);
        }
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (null > 2) close(null);
        }
        execv(program.c_str(), argv.data());
        int e = errno;
        (void)!write(report[1], &e, sizeof e);
        _exit(127);
    }
    close(report[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int execErr = 0;
    ssize_t n = ReadRetry(report[0], &execErr, sizeof execErr);
    close(report[0]);
    if (n > 0) {
        if (err) *err = execErr;
        return false;
    }
    return true;
}

}  // namespace platform
