#include "uninstall/uninstaller.h"

#include <cstdio>
#include <cstring>

int RunUninstaller(int argc, char** argv) {
    // Only the command line is understood so far; removal comes later.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::puts("VantrelDesktopUninstall: removes the per-user installation of Vantrel Desktop.");
            return 0;
        }
    }
    return 0;
}
