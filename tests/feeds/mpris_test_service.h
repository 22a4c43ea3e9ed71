#pragma once
// A small MPRIS player for the now-playing tests, run as a role of the test
// program itself: `test_feeds --mpris-service NAME [--hang]` owns
// org.mpris.MediaPlayer2.NAME on $DBUS_SESSION_BUS_ADDRESS. Its state is set
// through the method org.screen.TestControl.Set(s status, s title, as artist,
// s artUrl) on /org/mpris/MediaPlayer2, which emits PropertiesChanged like a
// real player. With --hang it owns the name but never answers anything.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/harness.h"

namespace mpris_test {

// Starts the service as a child process and waits until its name is owned.
// `asPlayer`: started with "--player" first, as a wallpaper player is.
std::unique_ptr<testing_support::Process> StartService(const std::string& name, bool hang,
                                                       const std::string& busAddress, bool asPlayer = false);
// Calls Set on the service (from the test process, over the bus).
bool SetState(const std::string& busAddress, const std::string& name, const std::string& status,
              const std::string& title, const std::vector<std::string>& artists, const std::string& artUrl);
// True once `name` has an owner on the bus.
bool NameHasOwner(const std::string& busAddress, const std::string& busName);

}  // namespace mpris_test
