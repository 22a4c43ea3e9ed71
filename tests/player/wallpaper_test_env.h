#pragma once
// Shared pieces of the in-process window tests: GTK bound to the test's own
// X server, and a main-loop pump.
//
// GTK opens its display once per process. ctest runs every test in its own
// process, so each suite gets its own server; a whole binary run directly
// binds GTK to the first suite's server, and later suites that need another
// server skip themselves (run them with --gtest_filter, or through ctest).
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace wallpaper_test {

using namespace std::chrono_literals;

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

// Runs the GLib main loop until `cond` holds or the time is up.
inline bool Pump(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (cond()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return cond();
}

}  // namespace wallpaper_test
