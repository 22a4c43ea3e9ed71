#pragma once
// A synchronous HTTP(S) client: one request per call, on the calling thread,
// over libcurl. The downloads of theme archives and generated media use it
// with GET and a body sink; the usage-event uploader sends its POST with
// headers, a body and its own certificate file through the same call.
//
// Only http and https are ever spoken, also after a redirect (libcurl itself
// would read file://, ftp:// and more). Redirects are followed when asked,
// at most `maxRedirects` times, and never from https down to http. The
// server certificate is always verified: against the system's store, or
// against `caFile` when one is given.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct HttpRequest {
    std::string method = "GET";                                // "GET", "POST", "PUT", ...
    std::string url;                                           // http:// or https:// only
    std::vector<std::pair<std::string, std::string>> headers;  // name, value
    std::string body;                                          // sent when not empty (or for POST/PUT)
    std::string userAgent;                                     // empty: no User-Agent header
    // Zero means "no limit" for each of these.
    std::chrono::milliseconds connectTimeout{0};
    std::chrono::milliseconds totalTimeout{0};
    // The transfer fails when no byte moves for this long (the wait for the
    // answer counts too).
    std::chrono::milliseconds stallTimeout{0};
    // Asked several times a second while the transfer runs (from the calling
    // thread); returning false stops it (HttpResponse::stop is Cancelled).
    std::function<bool()> keepGoing;
    std::string caFile;  // PEM bundle to trust instead of the system store
    bool followRedirects = true;
    int maxRedirects = 10;
};

// Why a transfer ended early, when it did.
enum class HttpStop {
    None,       // it ran to its end, or failed on the network or the address
    Receiver,   // a head handler or body sink asked to stop
    Stalled,    // no byte for stallTimeout
    TimedOut,   // connectTimeout or totalTimeout passed
    Cancelled,  // keepGoing returned false
};

struct HttpResponse {
    // True when a complete response was received (whatever its status).
    bool completed = false;
    long status = 0;             // final HTTP status, 0 when none was read
    int64_t contentLength = -1;  // of the final response; -1 when absent
    std::string effectiveUrl;    // after redirects
    std::string error;           // why the transfer failed, for logs (the client's own text)
    HttpStop stop = HttpStop::None;
    std::string body;  // the body, when no sink was given
};

// Called once the final response's head has arrived, right before its first
// body byte (never for redirect responses). Returning false ends the
// transfer without reading the body (completed stays false).
using HttpHeadHandler = std::function<bool(long status, int64_t contentLength)>;
// Called with each piece of the body in order. Returning false ends the
// transfer (completed stays false).
using HttpBodySink = std::function<bool(const char* data, size_t size)>;

// Performs the request. Without a sink the body is collected in
// HttpResponse::body. A URL that is not http(s) fails at once.
HttpResponse HttpPerform(const HttpRequest& request, const HttpHeadHandler& onHead = {}, const HttpBodySink& sink = {});

}  // namespace platform
