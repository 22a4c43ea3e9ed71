#pragma once
// Helpers for tests that play the control process in-process: they take a
// Sandbox's environment for themselves (so the proxies' sockets, the log and
// the players they start all live in the sandbox) and look at the players
// the proxies started.
#include <sys/types.h>
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"

namespace testing_support {

// Sets this process's TEMP, TMPDIR, HOME, XDG_* (and the other variables of
// Sandbox::Env) to the sandbox's, so that children inherit them.
void UseSandboxEnvironment(const Sandbox& sandbox);
// The pids of the "[proxy] spawned PID=N" lines of a log, in order.
std::vector<uint32_t> SpawnedPids(const std::string& log);

}  // namespace testing_support
