#pragma once
// One HTTPS POST on libcurl, synchronous, for the usage-event uploader.
//
// Only https is spoken and no redirect is followed. The server's certificate
// is verified against the system's store, or against `caFile` alone when one
// is given (a self-hosted server with its own authority). Any thread; each
// call uses its own connection.
#include <chrono>
#include <string>
#include <vector>

namespace platform {

struct HttpsPostRequest {
    std::string url;                   // "https://host[:port]/path"
    std::string userAgent;
    std::vector<std::string> headers;  // "Name: value", each without line breaks
    std::string body;
    std::string caFile;                // PEM file trusted instead of the system's store; empty: the store
    // Connecting (TLS included) may take `connect`; after that the request
    // fails when its sending stalls for `send` or, once sent, the answer
    // stalls for `receive`.
    std::chrono::milliseconds connect{8000};
    std::chrono::milliseconds send{15000};
    std::chrono::milliseconds receive{15000};
};

// The answer's status code (the body is read and discarded), or 0 when no
// answer came: no connection, a refused certificate, a time-out, a refused
// header value.
int HttpsPost(const HttpsPostRequest& request);

}  // namespace platform
