#pragma once
// The processes below this one, read from /proc.
#include <sys/types.h>

#include <string_view>
#include <vector>

namespace platform {

// The ids of every descendant of `root` (children, their children, ...)
// whose command name (/proc/PID/comm, at most 15 bytes) begins with
// `namePrefix`. Processes that end while the tree is read are left out.
std::vector<pid_t> DescendantProcesses(pid_t root, std::string_view namePrefix);

}  // namespace platform
