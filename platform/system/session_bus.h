#pragma once
// Whether this session has a D-Bus session bus already: an address in the
// environment or the user bus socket ($XDG_RUNTIME_DIR/bus). Nothing here
// ever launches a bus (GLib would autolaunch one on X11).
namespace platform {
bool SessionBusConfigured();
}
