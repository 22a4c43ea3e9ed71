#pragma once
// More private services for feed tests (the sound server is
// testing_support::PulseServer of harness.h): a D-Bus session bus in a folder
// of its own, started by the test and ended by its pid, and tones made with sox.
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "harness.h"

namespace testing_support {

class SessionBus {
public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    // Starts dbus-daemon on a socket of its own folder and waits for it.
    bool Start();
    void Kill();
    // "unix:path=…", for DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return m_address; }

private:
    TempDir m_dir;
    std::string m_address;
    std::unique_ptr<Process> m_daemon;
};

// A WAV file made with sox: `sox -n -r RATE -c CHANNELS [-b BITS -e ENC] FILE synth SECONDS EFFECTS`.
// `effects` follows synth's arguments, e.g. "sine 1000 gain -1". True when made.
bool MakeSound(const std::string& file, int rate, int channels, double seconds, const std::string& effects,
               const std::string& encoding = {});

}  // namespace testing_support
