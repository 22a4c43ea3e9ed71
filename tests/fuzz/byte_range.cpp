// Fuzzes the reader of the "Range" header that the media and file servers
// answer (a page writes that header itself): no crash, and any range it
// grants lies inside the file, in order, with "unsatisfiable" never set
// beside a granted range. The first eight bytes are the file size, the rest
// is the header.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/web/virtual_host.h"

namespace {

void Check(bool ok) {
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t fileSize = 0;
    if (size >= sizeof fileSize) {
        std::memcpy(&fileSize, data, sizeof fileSize);
        data += sizeof fileSize;
        size -= sizeof fileSize;
    }
    const std::string header(reinterpret_cast<const char*>(data), size);
    // Both the size as given and a small one, so that ranges inside the file
    // are common too.
    for (const uint64_t total : {fileSize, fileSize % 4096}) {
        bool unsatisfiable = true;
        const auto range = platform::ParseByteRange(header, total, &unsatisfiable);
        if (range) {
            Check(!unsatisfiable);
            Check(range->first <= range->last);
            Check(range->last < total);
        }
        if (unsatisfiable) Check(!range);
        // The flag is optional.
        const auto again = platform::ParseByteRange(header, total, nullptr);
        Check(again.has_value() == range.has_value());
        if (again) Check(again->first == range->first && again->last == range->last);
    }
    return 0;
}
