/*
 * Puts a sandbox's variables into the test process itself, and picks the pids of started players
 * out of log text.
 */
#include "proxy_harness.h"

#include <unistd.h>
#include <cstdlib>
#include <fstream>

namespace testing_support {

void UseSandboxEnvironment(const Sandbox& sandbox) {
    for (const auto& [key, value] : sandbox.Env()) setenv(key.c_str(), value.c_str(), 1);
}

std::vector<uint32_t> SpawnedPids(const std::string& log) {
    std::vector<uint32_t> pids;
    const std::string needle = "[proxy] spawned PID=";
    // strtoul stops at the first non-digit, so whatever follows the number on its line does not
    // matter.
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
        pids.push_back(static_cast<uint32_t>(std::strtoul(log.c_str() + at + needle.size(), nullptr, 10)));
    return pids;
}

}  // namespace testing_support
