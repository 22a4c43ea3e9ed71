#pragma once
// Names of PCI devices (graphics adapters, for the system information feed)
// from the system's PCI id list, through libpci.
#include <cstdint>
#include <string>

namespace platform {

// "Vendor Device" as the id list names them, without numbers; empty when the
// list is missing or does not know the pair, or the program was built
// without libpci. Loads the list on first use; any thread.
std::string PciDeviceName(uint16_t vendor, uint16_t device);

}  // namespace platform
