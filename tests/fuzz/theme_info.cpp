// Fuzzes the metadata reader of "LivelyInfo.json": arbitrary bytes in, the
// fields out. Every field must come from the text (no reads past its end).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "themes/theme_scanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    ThemeInfo info;
    std::string fileName, thumbnail, preview;
    ParseThemeInfo(text, info, fileName, thumbnail, preview);
    // A decoded value is never longer than the text that holds it.
    for (const std::string* f :
         {&info.title, &info.desc, &info.author, &info.contact, &info.arguments, &fileName, &thumbnail, &preview})
        if (f->size() > size) abort();
    return 0;
}
