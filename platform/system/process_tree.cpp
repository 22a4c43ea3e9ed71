#include "platform/system/process_tree.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace platform {

namespace {

// The parent id and command name of `pid` from /proc/PID/stat; false when
// the process has gone. The name stands in parentheses and may itself hold
// blanks and parentheses, so the fields after it are read from the last ')'.
bool ReadStat(pid_t pid, pid_t& parent, std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    name = line.substr(open + 1, close - open - 1);
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return false;
    parent = ppid;
    return true;
}

}  // namespace

std::vector<pid_t> DescendantProcesses(pid_t root, std::string_view namePrefix) {
    std::multimap<pid_t, pid_t> children;  // parent -> child
    std::map<pid_t, std::string> names;
    if (DIR* dir = opendir("/proc")) {
        while (dirent* e = readdir(dir)) {
            char* end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            if (pid <= 0 || !end || *end) continue;
            pid_t parent = 0;
            std::string name;
            if (!ReadStat(static_cast<pid_t>(pid), parent, name)) continue;
            children.emplace(parent, static_cast<pid_t>(pid));
            names[static_cast<pid_t>(pid)] = std::move(name);
        }
        closedir(dir);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        auto range = children.equal_range(p);
        for (auto it = range.first; it != range.second; ++it) {
            const pid_t c = it->second;
            if (names[c].compare(0, namePrefix.size(), namePrefix) == 0) found.push_back(c);
            todo.push_back(c);
        }
    }
    return found;
}

}  // namespace platform
