#include "proxy_harness.h"

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace testing_support {

void UseSandboxEnvironment(const Sandbox& sandbox) {
    for (const auto& [key, value] : sandbox.Env()) setenv(key.c_str(), value.c_str(), 1);
}

std::vector<uint32_t> SpawnedPids(const std::string& log) {
    std::vector<uint32_t> pids;
    const std::string needle = "[proxy] spawned PID=";
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
        pids.push_back(static_cast<uint32_t>(std::strtoul(log.c_str() + at + needle.size(), nullptr, 10)));
    return pids;
}

bool ProcessGone(uint32_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

std::string SelfExecutable() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace testing_support
