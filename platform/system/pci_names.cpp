#include "platform/system/pci_names.h"

#include <mutex>

#ifdef SCREEN_HAVE_LIBPCI
extern "C" {
#include <pci/pci.h>
}
#endif

namespace platform {

#ifdef SCREEN_HAVE_LIBPCI
namespace {

// A missing or unreadable id list only means no name.
void QuietPciWarning(char*, ...) {}

}  // namespace
#endif

std::string PciDeviceName(uint16_t vendor, uint16_t device) {
#ifdef SCREEN_HAVE_LIBPCI
    // Name lookups need no bus access: only the id list, loaded once. The
    // library's name cache is not made for concurrent lookups.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    static pci_access* access = [] {
        pci_access* a = pci_alloc();
        if (a) a->warning = QuietPciWarning;
        return a;
    }();
    if (!access) return {};
    char name[256];
    const char* found =
        pci_lookup_name(access, name, sizeof name, PCI_LOOKUP_VENDOR | PCI_LOOKUP_DEVICE | PCI_LOOKUP_NO_NUMBERS,
                        static_cast<int>(vendor), static_cast<int>(device));
    return found ? std::string(found) : std::string();
#else
    return {};
#endif
}

}  // namespace platform
