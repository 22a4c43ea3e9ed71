/*
 * Sends one blocking POST through libcurl and reduces the outcome to a status code. HttpsPost
 * checks the headers, sets up a handle of its own and runs it, while OnProgress watches the byte
 * counters and aborts a stalled transfer. Failures, whether before or during the transfer, all end
 * as 0.
 */
#include "platform/https_post.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Global set-up may not be thread-safe in libcurl, so concurrent first calls must wait for a
// single one.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Tracks the last time bytes moved, so a stalled send or a silent server
// ends the request after its own time-out.
struct Progress {
    const HttpsPostRequest* request = nullptr;
    curl_off_t lastUp = -1, lastDown = -1;
    Clock::time_point lastMove = Clock::now();
};

int OnProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) noexcept {
    auto* p = static_cast<Progress*>(user);
    const auto now = Clock::now();
    if (ulNow != p->lastUp || dlNow != p->lastDown) {
        p->lastUp = ulNow;
        p->lastDown = dlNow;
        p->lastMove = now;
        return 0;
    }
    // With a 1000-byte body, 400 sent means the `send` limit applies; at 1000 it is `receive`. A
    // non-zero return makes libcurl abort.
    const bool sending = ulTotal > 0 && ulNow < ulTotal;
    const auto limit = sending ? p->request->send : p->request->receive;
    return now - p->lastMove > limit ? 1 : 0;
}

// Claiming fewer bytes than offered would fail the transfer; without this callback libcurl would
// write the answer to stdout.
size_t Discard(char*, size_t size, size_t count, void*) noexcept { return size * count; }

bool HasLineBreakOrControl(const std::string& s) {
    // Unsigned matters: as negative chars, UTF-8 bytes would fall below 0x20 and be refused. Tabs
    // are refused too.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

}  // namespace

int HttpsPost(const HttpsPostRequest& request) {
    // A header value with a line break would add headers of its own.
    for (const auto& h : request.headers)
        if (HasLineBreakOrControl(h)) return 0;
    InitCurlOnce();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return 0;
    CURL* c = curl.get();
    curl_slist* raw = nullptr;
    for (const auto& h : request.headers) raw = curl_slist_append(raw, h.c_str());
    // Without this, libcurl would add "Expect: 100-continue" for larger
    // bodies and wait for the server's go-ahead.
    raw = curl_slist_append(raw, "Expect:");
    std::unique_ptr<curl_slist, CurlDeleter> headers(raw);

    Progress progress;
    progress.request = &request;
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for time-outs, which would disturb other threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, request.userAgent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl does not copy the body; `request` outlives the blocking call. The explicit size
    // allows zero bytes in it.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.caFile.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, request.caFile.c_str());
        // Clears the default certificate directory, which would otherwise be searched as well.
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect.count()));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &progress);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Discard);
    if (curl_easy_perform(c) != CURLE_OK) return 0;
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return static_cast<int>(status);
}

}  // namespace platform
