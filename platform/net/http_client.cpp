/*
 * Runs one HTTP or HTTPS exchange on a libcurl easy handle and blocks the calling thread until it
 * ends. The scheme is checked first, then the handle gets its options, and the callbacks run
 * inside curl_easy_perform. They share one state record on the caller's stack: the write callback
 * reports the head and passes on the body, the progress callback watches for a stall or a cancel.
 * A callback can only make libcurl fail, so it notes its reason in that record, and the code after
 * the transfer turns the note into the stop value and error text.
 */
#include "platform/net/http_client.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace platform {
namespace {

// The pointer type picks the overload, so each kind of libcurl object is released by its own
// function. A plain delete or free would be wrong for all four.
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
    void operator()(char* s) const { curl_free(s); }
};
template <class T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

// Concurrent first calls wait here until the one initialisation has finished, so no thread creates
// a handle before it.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The URL's scheme in lower case, empty when it does not parse.
std::string SchemeOf(const std::string& url) {
    // libcurl's own parser does the reading. With flags 0 it neither guesses nor adds a scheme, so
    // "example.com/a" gives an empty string and HttpPerform refuses it.
    CurlPtr<CURLU> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
    char* raw = nullptr;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK || !raw) return {};
    CurlPtr<char> scheme(raw);
    std::string s(scheme.get());
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// What the two callbacks share with HttpPerform. The pointers are borrowed from that call's
// arguments and locals, so a Transfer must not outlive it.
struct Transfer {
    CURL* curl = nullptr;
    const HttpHeadHandler* onHead = nullptr;
    const HttpBodySink* sink = nullptr;
    HttpResponse* response = nullptr;
    bool headSeen = false;
    bool refused = false;  // a handler asked to stop
    // The stall and cancel watch of the progress callback.
    const HttpRequest* request = nullptr;
    // Sum of bytes received and sent at the last change. The clock below starts when the Transfer
    // is built, so connecting counts towards a stall too.
    curl_off_t lastNow = 0;
    std::chrono::steady_clock::time_point lastByte = std::chrono::steady_clock::now();
    HttpStop watchStop = HttpStop::None;

    // The final response's head, once.
    bool Head() {
        // OnWrite comes here for every piece of the body and HttpPerform once more after success;
        // the flag keeps onHead to a single call.
        if (headSeen) return true;
        headSeen = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        response->status = status;
        response->contentLength = length;
        if (*onHead && !(*onHead)(status, length)) {
            refused = true;
            return false;
        }
        return true;
    }
};

size_t OnWrite(char* data, size_t size, size_t count, void* user) noexcept {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    try {
        // Returning a count other than n makes libcurl abort with a write error; `refused` then
        // tells this apart from a real failure.
        if (!t->Head()) return 0;
        if (*t->sink) {
            if (!(*t->sink)(data, n)) {
                t->refused = true;
                return 0;
            }
        } else {
            t->response->body.append(data, n);
        }
    } catch (...) {
        // An exception must not unwind through libcurl's C frames, and leaving a noexcept function
        // would end the process. It counts as a refusal, also when appending to the body throws.
        t->refused = true;
        return 0;
    }
    return n;
}

// libcurl calls this often while a transfer runs, also while no data
// flows (at least once a second): the place to notice a stall or a cancel.
int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) noexcept {
    auto* t = static_cast<Transfer*>(user);
    try {
        // A nonzero return aborts the transfer. The cancel question comes before the stall check,
        // so it is asked even while bytes are moving.
        if (t->request->keepGoing && !t->request->keepGoing()) {
            t->watchStop = HttpStop::Cancelled;
            return 1;
        }
    } catch (...) {
        t->watchStop = HttpStop::Cancelled;
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    // Bytes sent count as well as bytes received: a request body on its way
    // is no stall.
    if (dlnow + ulnow != t->lastNow) {
        // Any change counts as movement, also a counter that starts again from zero. With a
        // stallTimeout of 5000 ms and the last change seen at 12.0 s, a call at 16.9 s goes on and
        // one at 17.0 s stops.
        t->lastNow = dlnow + ulnow;
        t->lastByte = now;
    } else if (t->request->stallTimeout.count() > 0 && now - t->lastByte >= t->request->stallTimeout) {
        t->watchStop = HttpStop::Stalled;
        return 1;
    }
    return 0;
}

}  // namespace

HttpResponse HttpPerform(const HttpRequest& request, const HttpHeadHandler& onHead, const HttpBodySink& sink) {
    HttpResponse response;
    const std::string scheme = SchemeOf(request.url);
    if (scheme != "http" && scheme != "https") {
        response.error = "not an http or https address";
        return response;
    }
    GlobalInit();
    CurlPtr<CURL> curl(curl_easy_init());
    if (!curl) {
        response.error = "curl_easy_init failed";
        return response;
    }
    CURL* c = curl.get();
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect may stay on https or go up from http to https, never down.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(request.maxRedirects));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate names the host being contacted; the peer check
    // above covers only the chain of trust.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.caFile.empty()) {
        // That file alone is trusted, not the system's folder of certificates.
        curl_easy_setopt(c, CURLOPT_CAINFO, request.caFile.c_str());
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    if (!request.userAgent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, request.userAgent.c_str());
    if (request.connectTimeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
    if (request.totalTimeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout.count()));

    CurlPtr<curl_slist> headers;
    // curl_slist_append returns null on failure and leaves the old list as it was, so the result
    // goes here first and `headers` can still free the old list on the early return.
    curl_slist* grown = nullptr;
    for (const auto& [name, value] : request.headers) {
        // A line break in a header would start headers of its own.
        for (unsigned char ch : name + value) {
            // The unsigned type matters: bytes from 0x80 up, as in UTF-8 text, would be negative
            // as signed char and be refused. A tab (0x09) is refused.
            if (ch < 0x20 || ch == 0x7f) {
                response.error = "a header holds a control character";
                return response;
            }
        }
        const std::string line = name + ": " + value;
        grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown) {
            response.error = "out of memory";
            return response;
        }
        (void)headers.release();  // the grown list owns the old one now
        headers.reset(grown);
    }
    if (request.method == "POST" || !request.body.empty()) {
        // No "Expect: 100-continue" wait for the server's go-ahead.
        grown = curl_slist_append(headers.get(), "Expect:");
        // Failure is tolerated here, unlike above: without this line the request still works, at
        // worst with the wait.
        if (grown) {
            (void)headers.release();  // the grown list owns the old one now
            headers.reset(grown);
        }
    }
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    if (request.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying, so the request's body must stay unchanged
        // until the transfer ends. The explicit size lets the body hold zero bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        // Replaces only the method word. Setting POSTFIELDS below makes libcurl send a body as for
        // a POST, still under this word.
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!request.body.empty()) {
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
    }

    Transfer t;
    t.curl = c;
    t.onHead = &onHead;
    t.sink = &sink;
    t.response = &response;
    t.request = &request;
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Without a stall limit or a keepGoing there is nothing to watch, and libcurl's progress calls
    // stay off.
    if (request.stallTimeout.count() > 0 || request.keepGoing) {
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode rc = curl_easy_perform(c);
    char* effective = nullptr;
    // The string belongs to the handle, so it is copied before the handle is cleaned up; a failed
    // transfer reports it as well.
    if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        response.effectiveUrl = effective;
    if (rc != CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        // If Head has run, the status is set already. Otherwise this is the last one received,
        // such as 302 when the redirect limit was reached, or 0 when none came.
        if (!t.headSeen) response.status = status;
        response.error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
        // The callbacks' notes come before rc, since libcurl reports their stops only as a write
        // error or an abort. Other failures, such as a refused connection, keep stop at None and
        // libcurl's text.
        if (t.refused) {
            response.stop = HttpStop::Receiver;
            response.error = "stopped by the receiver";
        } else if (t.watchStop == HttpStop::Stalled) {
            response.stop = HttpStop::Stalled;
            response.error = "no data for " + std::to_string(request.stallTimeout.count()) + " ms";
        } else if (t.watchStop == HttpStop::Cancelled) {
            response.stop = HttpStop::Cancelled;
            response.error = "cancelled";
        } else if (rc == CURLE_OPERATION_TIMEDOUT) {
            response.stop = HttpStop::TimedOut;
        }
        // Without a sink, `body` may hold the part received before the failure; `completed` stays
        // false.
        return response;
    }
    // A response without a body still has its head reported.
    if (!t.Head()) {
        // libcurl succeeded here, for example on a 204, but a handler that refuses the head must
        // still leave `completed` false.
        response.stop = HttpStop::Receiver;
        response.error = "stopped by the receiver";
        return response;
    }
    response.completed = true;
    return response;
}

}  // namespace platform
