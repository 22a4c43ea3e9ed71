// Process entry of VantrelDesktopUninstall.
#include "uninstall/uninstaller.h"

int main(int argc, char** argv) {
    return RunUninstaller(argc, argv);
}
