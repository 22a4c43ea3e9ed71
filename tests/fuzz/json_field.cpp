// Fuzzes the field reader of the player's command lines (pages reach it
// through the values they hand the control process): no crash, no read out
// of bounds, and a found value never longer than the line, never found where
// the quoted key does not occur. The first byte picks the key's length, the
// key follows, the rest is the line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "player/dispatch.h"

namespace {

void Check(bool ok) {
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t keyLength = std::min<size_t>(data[0] % 16, size - 1);
    const std::string key(reinterpret_cast<const char*>(data + 1), keyLength);
    // A copy of exactly the line's bytes: a read past its end is caught.
    const std::string line(reinterpret_cast<const char*>(data + 1 + keyLength), size - 1 - keyLength);
    for (const std::string& k : {key, std::string("c"), std::string("j"), std::string("b")}) {
        const auto value = GetJsonField(line, k);
        if (!value) continue;
        Check(value->size() <= line.size());
        Check(line.find('"' + k + '"') != std::string::npos);
        ReadInt(*value);
    }
    return 0;
}
