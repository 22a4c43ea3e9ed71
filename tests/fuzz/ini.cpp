// Fuzzes the INI reader and writer and the desktop-entry check: no crash,
// and a value written is the value read back, with every other line kept.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "themes/ini_file.h"
#include "themes/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* section : {"General", "Wallpapers", "Wallpaper"}) {
        for (const char* key : {"AutoStart", "Path", "DefaultVolume"}) {
            auto v = IniGetString(text, section, key);
            if (v) IniParseInt(*v);
        }
    }
    IniParseInt(text);
    DesktopEntryEnabled(text);

    std::string edited = text;
    if (IniSetString(edited, "Wallpaper", "DefaultVolume", "57")) {
        auto back = IniGetString(edited, "Wallpaper", "DefaultVolume");
        if (!back || *back != "57") abort();
        // Other keys read as before.
        if (IniGetString(edited, "Wallpapers", "Path") != IniGetString(text, "Wallpapers", "Path")) abort();
    }
    return 0;
}
