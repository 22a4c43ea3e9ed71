/*
 * Downloads one http or https resource into the caller's string, capped in size and total time.
 * HttpGetCapped blocks in curl_easy_perform; while that runs, libcurl calls OnData for received
 * data and OnProgress for the cancel check. Both reach the caller's string, limit and stop
 * function through one Transfer on the stack.
 */
#include "platform/net/http_get.h"

#include <curl/curl.h>

#include <memory>

namespace platform {

namespace {

struct Transfer {
    std::string* body;
    size_t maxBytes;
    const std::function<bool()>* stop;
};

size_t OnData(char* data, size_t size, size_t count, void* user) noexcept {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Any return other than n makes curl fail the transfer. With a cap of 1000 and 900 bytes held,
    // a chunk of 200 would make 1100, so none of it is appended.
    if (t->body->size() + n > t->maxBytes) return 0;  // too big: abort
    try {
        t->body->append(data, n);
    } catch (...) {
        return 0;
    }
    return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    auto* t = static_cast<Transfer*>(user);
    // An exception must not pass through curl's C frames, so a stop function that throws counts as
    // a request to stop.
    try {
        return (*t->stop && (*t->stop)()) ? 1 : 0;
    } catch (...) {
        return 1;
    }
}

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

bool HttpGetCapped(const std::string& url, size_t maxBytes, std::chrono::milliseconds timeout,
                   const std::function<bool()>& stop, std::string& body) {
    body.clear();
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return false;
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised) return false;
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return false;
    Transfer t{&body, maxBytes, &stop};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // This refuses a body whose announced length is too big before it is read; OnData enforces the
    // cap when no length was announced.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    const bool ok = curl_easy_perform(c) == CURLE_OK;
    if (!ok) body.clear();
    return ok;
}

}  // namespace platform
