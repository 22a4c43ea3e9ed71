#pragma once
// Shared piece of the in-process window tests: GTK bound to the test's own
// X server.
//
// GTK opens its display once per process. ctest runs every test in its own
// process, so each suite gets its own server; a whole binary run directly
// binds GTK to the first suite's server, and later suites that need another
// server skip themselves (run them with --gtest_filter, or through ctest).
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

namespace wallpaper_test {

// Initialises GTK on $DISPLAY (the XServer just started). False when GTK was
// already initialised on another display in this process.
inline bool InitGtkOnCurrentDisplay() {
    static std::string boundTo;
    const char* d = std::getenv("DISPLAY");
    std::string want = d ? d : "";
    if (!boundTo.empty()) return boundTo == want;
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    gtk_init(nullptr, nullptr);
    boundTo = want;
    return true;
}

}  // namespace wallpaper_test
