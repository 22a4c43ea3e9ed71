#pragma once
// Usage events: any part of the control process records an event with
// LogEvent; one background thread uploads the queue in batches of up to 32
// as one JSON document per HTTPS POST to the telemetry server named in
// config.ini ([Telemetry] Host, optional CaFile). Nothing is stored on disk
// and nothing is logged (the token never leaves this module but in the
// Authorization header). Player processes never use this.
//
// Threads: LogEvent and SetTelemetryUser from any thread; StartTelemetry and
// StopTelemetry from the UI thread. StopTelemetry blocks until the worker has
// made its final uploads.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "telemetry/device_facts.h"

struct TelemetryEvent {
    std::string eventType;
    std::string eventData;  // a JSON value as text (normally an object), or empty
    std::string timestamp;  // local time "YYYY-MM-DD hh:mm:ss"
    int32_t userId = 0;     // the signed-in user when logged; 0 for nobody
};

// Where uploads go. No host: nothing is ever sent and no connection is made
// (events still queue, bounded).
struct TelemetrySettings {
    std::string host;    // a host name or address, with an optional ":port" (443 when none)
    std::string caFile;  // PEM file trusted instead of the system's store; empty: the store
};

constexpr size_t kTelemetryQueueCapacity = 256;
constexpr size_t kTelemetryBatchSize = 32;
constexpr auto kTelemetryIdlePeriod = std::chrono::seconds(30);
constexpr int kTelemetryFinalAttempts = 4;

// The body of one upload: the device facts and the batch, in the fixed
// piece order, without blanks. An event whose data is not one well-formed
// JSON object goes without its "data" member, so one bad value cannot spoil
// the document. Pure.
std::string BuildTelemetryBody(const DeviceFacts& facts, const std::vector<TelemetryEvent>& batch);
// The escaping of the text pieces: \b \t \n \f \r \" \\, other bytes below
// 0x20 as \u00XX, everything else (UTF-8 included) unchanged.
void AppendTelemetryEscaped(std::string& out, std::string_view text);
// True when `text` is exactly one JSON object (white space around allowed).
bool IsJsonObject(std::string_view text);
// "https://<authority>/api/telemetry" for a Host setting; nullopt when the
// setting is empty or is not one host name, IPv4 or [IPv6] address with an
// optional port.
std::optional<std::string> TelemetryUrl(std::string_view host);

// [Telemetry] Host and CaFile of a config.ini (missing keys: empty).
TelemetrySettings ReadTelemetrySettings(const std::string& configPath);

// {"theme_id":"..."} for the theme events: the id escaped, so a folder name
// with a quote stays one string. ThemeApplyEventData takes the folder's path
// and uses its last component.
std::string ThemeIdEventData(std::string_view themeId);
std::string ThemeApplyEventData(std::string_view folderPath);

// Uploads one body; true when the server answered 200-299. No host: false at
// once, without a connection.
bool PostTelemetry(const TelemetrySettings& settings, const std::string& body, const std::string& token);

// The queue and its uploader. The program has one (the free functions
// below); tests make their own with a poster of their choosing.
class TelemetryUploader {
public:
    using Poster = std::function<bool(const std::string& body, const std::string& token)>;
    TelemetryUploader() = default;
    ~TelemetryUploader();  // stops the worker
    TelemetryUploader(const TelemetryUploader&) = delete;
    TelemetryUploader& operator=(const TelemetryUploader&) = delete;

    // Sets the running flag and starts the worker with these facts and this
    // poster; a second call while running does nothing.
    void Start(DeviceFacts facts, Poster poster);
    // Clears the flag, wakes the worker and waits for it: one upload, then up
    // to four more while events remain and the last one succeeded.
    void Stop();
    // The same, but waits at most `limit`: a worker still uploading then is
    // left to finish on its own (this object must outlive it; the program's
    // uploader lives as long as the process). True when the worker ended.
    bool Stop(std::chrono::milliseconds limit);
    void LogEvent(std::string_view name, std::string_view jsonData = {});
    void SetUser(int32_t userId, std::string token);

    // For tests and the benchmark: the queued events, oldest first.
    std::vector<TelemetryEvent> Queued() const;

private:
    void Run();
    // Takes up to 32 events and uploads them; false when the upload failed
    // (the batch is back at the head of the queue then).
    bool FlushBatch();

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_running = false;     // guarded by m_lock
    bool m_workerDone = false;  // guarded by m_lock: Run has returned
    std::condition_variable m_doneSignal;
    std::deque<TelemetryEvent> m_queue;
    int32_t m_userId = 0;
    std::string m_token;
    DeviceFacts m_facts;
    Poster m_poster;
    std::thread m_worker;
};

// The program's uploader.
void StartTelemetry(const TelemetrySettings& settings);
void StopTelemetry();
// The program's shutdown: the final uploads get at most `limit`, so a
// telemetry server that accepts and never answers cannot hold the exit.
bool StopTelemetry(std::chrono::milliseconds limit);
void LogEvent(std::string_view name, std::string_view jsonData = {});
void SetTelemetryUser(int32_t userId, const std::string& token);
