#pragma once
// Starting a program that outlives its starter: not a child that dies with
// the caller (see process.h), but a process of its own session whose parent
// is init once the caller has gone.
#include <string>
#include <vector>

namespace platform {

// Starts `program` (a full path; no PATH search) with `args` after argv[0]
// (`program`), standard input, output and error on /dev/null, in a new
// session, and returns without waiting for it. True when the program was
// executed; false with *err set (errno of the fork or the exec) otherwise.
bool SpawnDetached(const std::string& program, const std::vector<std::string>& args, int* err = nullptr);

}  // namespace platform
