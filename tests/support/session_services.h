#pragma once
// Private session services for feed tests: a PulseAudio sound server with a
// null sink, and a D-Bus session bus. Each lives in its own temporary folder,
// is started by the test and ended by its pid.
//
//   testing_support::PulseServer pulse;
//   ASSERT_TRUE(pulse.Start());
//   testing_support::ScopedEnv env(pulse.ClientEnv());   // this process is a client
//   pulse.Play(wav);                                     // paplay on the default sink
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "harness.h"

namespace testing_support {

class PulseServer {
public:
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Starts pulseaudio with a null sink "nullsink" (the default sink) and
    // waits until it answers. Also used to start it again after Kill; the
    // socket path stays the same.
    bool Start();
    // Ends the server by its pid (SIGKILL) and waits for it.
    void Kill();
    bool running() const { return m_server != nullptr; }
    int pid() const;

    // What a client needs: PULSE_SERVER and a private HOME / runtime folder.
    std::map<std::string, std::string> ClientEnv() const;
    // Runs pactl with these arguments; its exit code (output to `out`).
    int Pactl(const std::string& args, std::string* out = nullptr) const;
    // Plays a sound file to the default sink (or `sink`) with paplay, in the
    // background; the player process is returned (ended by its pid).
    std::unique_ptr<Process> Play(const std::string& file, const std::string& sink = {}) const;
    // Adds a null sink with the given sample format and makes it the default.
    bool AddDefaultSink(const std::string& name, const std::string& format, int rate);

    const TempDir& dir() const { return m_dir; }

private:
    TempDir m_dir;
    std::unique_ptr<Process> m_server;
};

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
