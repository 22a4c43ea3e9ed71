/*
 * Exact, case-sensitive searches of the argument list that share no state and start at index 1, so
 * the program's own name never matches.
 */
#include "app/run_mode.h"

#include <cstring>

std::optional<std::string> ScanRunMode(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!arg) continue;
        if (std::strcmp(arg, "--player") != 0) continue;
        if (i + 1 >= argc) continue;  // the last argument: nothing follows
        const char* name = argv[i + 1];
        if (!name) return std::nullopt;
        // Taken as it stands, even when empty or shaped like an option: `--player --player x`
        // yields the name "--player", not "x".
        return std::string(name);
    }
    return std::nullopt;
}

bool StartedByAutostart(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], kAutostartArgument) == 0) return true;
    return false;
}

bool HasArgument(int argc, const char* const* argv, const char* arg) {
    // The null test comes first because strcmp must not be given a null pointer.
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], arg) == 0) return true;
    return false;
}
