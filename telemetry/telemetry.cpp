/*
 * Queues usage events and uploads them in JSON batches over HTTPS from one worker thread. LogEvent
 * stamps an event and queues it; Run waits for a full batch or the idle deadline, then FlushBatch
 * takes a batch, builds the body and hands it to the poster, putting the events back if that
 * fails. One mutex guards the queue, the user, the token and the run flags, and it is not held
 * during an upload. Stopping lets the worker try a few last batches, provided that uploads still
 * succeed.
 */
#include "telemetry/telemetry.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "platform/net/http_client.h"
#include "platform/util/utf.h"
#include "themes/ini_file.h"

namespace {

// Local time as "YYYY-MM-DD hh:mm:ss". The text is kept per thread for the
// second it names, so a burst of events formats the clock once.
std::string LocalTimestamp() {
    thread_local time_t cachedSecond = -1;
    thread_local std::string cached;
    time_t now = std::time(nullptr);
    if (now != cachedSecond) {
        tm t{};
        localtime_r(&now, &t);
        char buf[64];  // room for any int the fields may hold
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                      t.tm_hour, t.tm_min, t.tm_sec);
        cached = buf;
        cachedSecond = now;
    }
    return cached;
}

// A strict reader of one JSON value (RFC 8259), used only to check that a
// caller's data can be inserted as it is.
class JsonCheck {
public:
    // Holds a view, so the text must outlive the check. The read position is not put back after a
    // failure, so one instance serves one check.
    explicit JsonCheck(std::string_view s) : m_s(s) {}
    bool Object() {
        Space();
        if (!Peek('{') || !Value(0)) return false;
        Space();
        return m_i == m_s.size();
    }

private:
    // Value calls itself once per nesting level, so this bounds the stack that deeply nested data
    // can use. The outermost object is depth 0, and a value at depth 65 is refused.
    static constexpr int kMaxDepth = 64;
    bool Peek(char c) const { return m_i < m_s.size() && m_s[m_i] == c; }
    bool Eat(char c) {
        if (!Peek(c)) return false;
        ++m_i;
        return true;
    }
    void Space() {
        while (m_i < m_s.size() && (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\n' || m_s[m_i] == '\r')) ++m_i;
    }
    bool Literal(std::string_view word) {
        if (m_s.substr(m_i, word.size()) != word) return false;
        m_i += word.size();
        return true;
    }
    bool String() {
        if (!Eat('"')) return false;
        while (m_i < m_s.size()) {
            // Unsigned, because with a signed char the bytes of non-ASCII UTF-8 text would be
            // negative and fail the control-character test below.
            unsigned char c = static_cast<unsigned char>(m_s[m_i++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c == '\\') {
                if (m_i >= m_s.size()) return false;
                char e = m_s[m_i++];
                if (e == 'u') {
                    for (int k = 0; k < 4; ++k, ++m_i)
                        if (m_i >= m_s.size() || !std::isxdigit(static_cast<unsigned char>(m_s[m_i]))) return false;
                } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                    return false;
                }
            }
        }
        return false;
    }
    bool Digits() {
        size_t start = m_i;
        while (m_i < m_s.size() && m_s[m_i] >= '0' && m_s[m_i] <= '9') ++m_i;
        return m_i > start;
    }
    bool Number() {
        Eat('-');
        // After a leading zero no further digit is taken, so "012" stops at the 1 and the
        // enclosing object or array refuses it.
        if (Eat('0')) {
        } else if (!Digits()) {
            return false;
        }
        if (Eat('.') && !Digits()) return false;
        if (Peek('e') || Peek('E')) {
            ++m_i;
            if (!Eat('+')) Eat('-');
            if (!Digits()) return false;
        }
        return true;
    }
    bool Value(int depth) {
        if (depth > kMaxDepth) return false;
        Space();
        if (m_i >= m_s.size()) return false;
        switch (m_s[m_i]) {
            case '{': {
                ++m_i;
                Space();
                if (Eat('}')) return true;
                do {
                    Space();
                    if (!String()) return false;
                    Space();
                    if (!Eat(':') || !Value(depth + 1)) return false;
                    Space();
                } while (Eat(','));
                return Eat('}');
            }
            case '[': {
                ++m_i;
                Space();
                if (Eat(']')) return true;
                do {
                    if (!Value(depth + 1)) return false;
                    Space();
                } while (Eat(','));
                return Eat(']');
            }
            case '"':
                return String();
            case 't':
                return Literal("true");
            case 'f':
                return Literal("false");
            case 'n':
                return Literal("null");
            default:
                return Number();
        }
    }
    std::string_view m_s;
    size_t m_i = 0;
};

// Characters such as '/', '@', '?' and '%' are outside this set, so a configured host cannot add a
// path, a query or a user part to the URL.
bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

void AppendTelemetryEscaped(std::string& out, std::string_view text) {
    platform::AppendJsonEscaped(out, text, {.backspaceFormFeed = true});
}

bool IsJsonObject(std::string_view text) {
    return JsonCheck(text).Object();
}

std::string BuildTelemetryBody(const DeviceFacts& f, const std::vector<TelemetryEvent>& batch) {
    std::string body;
    body.reserve(batch.size() * 200 + 1024);
    body += "{\"device\":{";
    body += "\"device_id\":\"";
    // The id, the version and the timestamps go in unescaped, relying on the hex digits, dotted
    // numbers and fixed date format their producers write.
    body += f.deviceId;
    body += "\",";
    body += "\"os\":\"";
    AppendTelemetryEscaped(body, f.os);
    body += "\",";
    body += "\"cpu\":\"";
    AppendTelemetryEscaped(body, f.cpu);
    body += "\",";
    body += "\"gpu\":\"";
    AppendTelemetryEscaped(body, f.gpu);
    body += "\",";
    char buf[96];
    std::snprintf(buf, sizeof buf, "\"screen_w\":%d,\"screen_h\":%d,", f.screenWidth, f.screenHeight);
    body += buf;
    body += "\"app_version\":\"";
    body += f.appVersion;
    body += "\"";
    body += "},\"events\":[";
    bool first = true;
    for (const auto& e : batch) {
        if (!first) body += ",";
        first = false;
        body += "{\"type\":\"";
        AppendTelemetryEscaped(body, e.eventType);
        body += "\"";
        // Event data is inserted raw, so one malformed text would spoil the JSON of the whole
        // batch. Data that fails the check is left out and the event is still sent.
        if (!e.eventData.empty() && IsJsonObject(e.eventData)) {
            body += ",\"data\":";
            body += e.eventData;
        }
        if (e.userId > 0) {
            std::snprintf(buf, sizeof buf, ",\"user_id\":%d", e.userId);
            body += buf;
        }
        body += ",\"ts\":\"";
        body += e.timestamp;
        body += "\"}";
    }
    body += "]}";
    return body;
}

std::optional<std::string> TelemetryUrl(std::string_view host) {
    if (host.empty()) return std::nullopt;
    std::string_view name = host, port;
    if (host.front() == '[') {
        size_t close = host.find(']');
        if (close == std::string_view::npos || close == 1) return std::nullopt;
        for (char c : host.substr(1, close - 1))
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return std::nullopt;
        name = host.substr(0, close + 1);
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
            if (port.empty()) return std::nullopt;
        }
    } else {
        // The first colon splits name and port, so an IPv6 address without brackets is refused,
        // either here for an empty name or below for a port that is not all digits.
        size_t colon = host.find(':');
        if (colon != std::string_view::npos) {
            name = host.substr(0, colon);
            port = host.substr(colon + 1);
            if (port.empty()) return std::nullopt;
        }
        if (name.empty()) return std::nullopt;
        for (char c : name)
            if (!IsHostChar(c)) return std::nullopt;
    }
    if (!port.empty()) {
        // At most five digits keep value at or below 99999, so it cannot overflow before the range
        // test.
        if (port.size() > 5) return std::nullopt;
        unsigned value = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value == 0 || value > 65535) return std::nullopt;
    }
    return "https://" + std::string(name) + (port.empty() ? std::string() : ":" + std::string(port)) + "/api/telemetry";
}

// With an empty Host, PostTelemetry returns false before it builds a request, so events go back to
// the queue instead of out.
TelemetrySettings ReadTelemetrySettings(const std::string& configPath) {
    return {ReadIniString(configPath, "Telemetry", "Host", ""), ReadIniString(configPath, "Telemetry", "CaFile", "")};
}

std::string ThemeIdEventData(std::string_view themeId) {
    std::string data = "{\"theme_id\":\"";
    AppendTelemetryEscaped(data, themeId);
    data += "\"}";
    return data;
}

std::string ThemeApplyEventData(std::string_view folderPath) {
    size_t slash = folderPath.find_last_of("/\\");
    return ThemeIdEventData(slash == std::string_view::npos ? folderPath : folderPath.substr(slash + 1));
}

bool PostTelemetry(const TelemetrySettings& settings, const std::string& body, const std::string& token) {
    auto url = TelemetryUrl(settings.host);
    if (!url) return false;
    platform::HttpRequest request;
    request.method = "POST";
    request.url = *url;
    request.userAgent = "screen-app/telemetry";
    request.headers.emplace_back("Content-Type", "application/json");
    // A token with a line break is refused by the client (nothing is sent).
    if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
    request.body = body;
    request.caFile = settings.caFile;
    // With redirects off a 3xx answer ends as a failed upload, and no redirect can carry the token
    // and body to another host.
    request.followRedirects = false;
    // Connecting, TLS included, may take 8 s; after that the upload fails
    // when no byte moves for 15 s, while sending or while waiting for the
    // answer.
    request.connectTimeout = std::chrono::milliseconds(8000);
    request.stallTimeout = std::chrono::milliseconds(15000);
    // The answer's body is read and thrown away.
    const platform::HttpResponse response =
        platform::HttpPerform(request, {}, [](const char*, size_t) { return true; });
    // A batch whose answer is lost counts as failed and is sent again, so the receiver may see the
    // same events twice.
    return response.completed && response.status >= 200 && response.status <= 299;
}

TelemetryUploader::~TelemetryUploader() {
    Stop();
}

void TelemetryUploader::Start(DeviceFacts facts, Poster poster) {
    std::lock_guard lk(m_lock);
    // The joinable test covers the moment when Stop has cleared m_running but not yet joined:
    // assigning a new thread to a joinable one would terminate the program.
    if (m_running || m_worker.joinable()) return;
    m_running = true;
    m_workerDone = false;
    m_facts = std::move(facts);
    m_poster = std::move(poster);
    // The thread starts after the facts and the poster are set. The worker reads those two without
    // the lock, so they must not change while it runs.
    m_worker = std::thread([this] {
        Run();
        std::lock_guard done(m_lock);
        m_workerDone = true;
        m_doneSignal.notify_all();
    });
}

void TelemetryUploader::Stop() {
    {
        // The flag changes under the lock: otherwise the worker could test it, miss the
        // notification and sleep out its idle period. The lock is released before the join because
        // the worker needs it for its final uploads.
        std::lock_guard lk(m_lock);
        if (!m_running) return;
        m_running = false;
    }
    m_wake.notify_all();
    if (m_worker.joinable()) m_worker.join();
}

// False means the worker was detached and still uses this object, so the object must live on until
// that thread ends.
bool TelemetryUploader::Stop(std::chrono::milliseconds limit) {
    {
        std::lock_guard lk(m_lock);
        if (!m_running) return true;
        m_running = false;
    }
    m_wake.notify_all();
    bool ended;
    {
        std::unique_lock lk(m_lock);
        ended = m_doneSignal.wait_for(lk, limit, [this] { return m_workerDone; });
    }
    if (!m_worker.joinable()) return ended;
    if (ended)
        m_worker.join();
    else
        m_worker.detach();  // still inside an upload: it ends on its own time-outs
    return ended;
}

void TelemetryUploader::LogEvent(std::string_view name, std::string_view jsonData) {
    if (name.empty()) return;
    TelemetryEvent e{std::string(name), std::string(jsonData), LocalTimestamp(), 0};
    bool wake = false;
    {
        std::lock_guard lk(m_lock);
        // The user is fixed at logging time, while FlushBatch takes the token at upload time, so a
        // queued event goes out with its own user id and the current token.
        e.userId = m_userId;
        if (m_queue.size() >= kTelemetryQueueCapacity) m_queue.pop_front();
        m_queue.push_back(std::move(e));
        wake = m_queue.size() >= kTelemetryBatchSize;
    }
    // Below a full batch no wake-up is sent, and the event waits for the idle deadline.
    if (wake) m_wake.notify_one();
}

void TelemetryUploader::SetUser(int32_t userId, std::string token) {
    std::lock_guard lk(m_lock);
    m_userId = userId;
    m_token = std::move(token);
}

std::vector<TelemetryEvent> TelemetryUploader::Queued() const {
    std::lock_guard lk(m_lock);
    return {m_queue.begin(), m_queue.end()};
}

void TelemetryUploader::Run() {
    // After a failed upload the worker waits out the idle period before the
    // next try, even with a full batch waiting: a server that is down would
    // otherwise be asked again at once, over and over.
    bool lastFailed = false;
    for (;;) {
        {
            std::unique_lock lk(m_lock);
            if (!m_running) break;
            // Set once per round, so wake-ups during the wait do not push the upload further back.
            const auto deadline = std::chrono::steady_clock::now() + kTelemetryIdlePeriod;
            while (m_running && (lastFailed || m_queue.size() < kTelemetryBatchSize)) {
                if (m_wake.wait_until(lk, deadline) == std::cv_status::timeout) break;
            }
        }
        // A stop during the wait also ends up here, so one more batch is tried before the loop
        // sees the cleared flag. An empty queue counts as success and clears lastFailed.
        lastFailed = !FlushBatch();
    }
    // Final uploads: at most four more while events remain. A server that
    // just failed is not asked again, so a dead or silent server holds the
    // exit for one upload's time-outs, not five.
    for (int i = 0; i < kTelemetryFinalAttempts && !lastFailed; ++i) {
        {
            std::lock_guard lk(m_lock);
            if (m_queue.empty()) break;
        }
        lastFailed = !FlushBatch();
    }
}

bool TelemetryUploader::FlushBatch() {
    std::vector<TelemetryEvent> batch;
    std::string token;
    {
        std::lock_guard lk(m_lock);
        if (m_queue.empty()) return true;
        size_t n = std::min(m_queue.size(), kTelemetryBatchSize);
        // Moved out under the lock so that the upload can run without it and LogEvent does not
        // wait for the network.
        batch.assign(std::make_move_iterator(m_queue.begin()), std::make_move_iterator(m_queue.begin() + n));
        m_queue.erase(m_queue.begin(), m_queue.begin() + n);
        token = m_token;
    }
    const std::string body = BuildTelemetryBody(m_facts, batch);
    if (m_poster && m_poster(body, token)) return true;
    // Back to the head of the queue in their order, newest first, while
    // there is room; the oldest of the batch are the ones that no longer fit.
    std::lock_guard lk(m_lock);
    // With 1, 2, 3 taken and 4 logged meanwhile, pushing 3, 2, 1 to the front restores 1, 2, 3, 4;
    // with room for only two, 1 is lost.
    for (auto it = batch.rbegin(); it != batch.rend() && m_queue.size() < kTelemetryQueueCapacity; ++it)
        m_queue.push_front(std::move(*it));
    return false;
}

namespace {
// Never destroyed: a worker left inside a slow final upload at exit keeps
// using it until the process ends.
TelemetryUploader& ProgramUploader() {
    static TelemetryUploader* uploader = new TelemetryUploader;
    return *uploader;
}
}  // namespace

// The poster holds its own copy of the settings. A call while the worker runs changes nothing,
// because Start returns early and drops the new poster.
void StartTelemetry(const TelemetrySettings& settings) {
    // The facts are computed here, on the UI thread, before the worker can
    // read them.
    ProgramUploader().Start(GetDeviceFacts(), [settings](const std::string& body, const std::string& token) {
        return PostTelemetry(settings, body, token);
    });
}

void StopTelemetry() {
    ProgramUploader().Stop();
}

bool StopTelemetry(std::chrono::milliseconds limit) {
    return ProgramUploader().Stop(limit);
}

// May be called before StartTelemetry: the events wait in the queue until the worker starts, and
// the oldest go first if it fills up.
void LogEvent(std::string_view name, std::string_view jsonData) {
    ProgramUploader().LogEvent(name, jsonData);
}

void SetTelemetryUser(int32_t userId, const std::string& token) {
    ProgramUploader().SetUser(userId, token);
}
