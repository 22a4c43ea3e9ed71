#pragma once
// PulseCapture: a record stream on the monitor source of the sound server's
// default sink, i.e. a capture of what the computer is playing (PipeWire's
// pulse server serves it the same way). One object per capture thread; not
// locked, except Wake, which any thread may call.
//
// The stream takes the sink's own sample format when it is 32-bit float,
// 16-bit or 32-bit integer (little-endian) and asks the server for 32-bit
// float otherwise; channel count and rate are the sink's. It does not keep a
// suspended sink awake: while nothing plays, no audio arrives.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

struct CaptureFormat {
    int channels = 0;
    int bytesPerSample = 0;
    int blockAlign = 0;  // bytes per frame of all channels
    bool isFloat = false;
    int rate = 0;
};

class PulseCapture {
public:
    PulseCapture();
    ~PulseCapture();
    PulseCapture(const PulseCapture&) = delete;
    PulseCapture& operator=(const PulseCapture&) = delete;

    // Connects to the sound server named by the environment (never starts
    // one) and opens the stream; waits up to `timeout` in all. False when
    // there is no server, no default sink, or the stream is refused; nothing
    // stays open then.
    bool Open(std::chrono::milliseconds timeout);
    void Close();
    bool isOpen() const;
    const CaptureFormat& format() const { return m_format; }
    // The monitor source being recorded ("" when closed).
    const std::string& sourceName() const { return m_source; }

    enum class ReadResult {
        Data,     // one or more packets went to the callback
        Idle,     // nothing arrived within the wait (or Wake was called)
        Changed,  // the default sink changed: Close and Open again
        Failed,   // the server went away or the stream failed: the stream is closed
    };
    // (data, frames, hole): `data` is null for a hole in the stream, which
    // counts as silence.
    using PacketFn = std::function<void(const uint8_t* data, size_t frames, bool hole)>;
    // Waits up to `wait` for audio and hands every packet waiting to `onPacket`.
    ReadResult Read(std::chrono::milliseconds wait, const PacketFn& onPacket);
    // Any thread: ends a Read's (or Open's) wait early.
    void Wake();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    CaptureFormat m_format;
    std::string m_source;
};

// Gives the calling thread a higher scheduling priority where the system
// grants it (a failure is ignored).
void RaiseAudioThreadPriority();

}  // namespace platform
