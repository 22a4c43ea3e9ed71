#pragma once
// A small HTTP(S) GET for pictures that other programs name by address (a
// media player's cover). Only http and https are spoken, redirects included;
// certificates are verified against the system store.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace platform {

// Fetches `url` into `body`. False on any failure: another scheme, a status
// of 400 or more, a body larger than `maxBytes`, more than `timeout` in all,
// or `stop` returning true (checked while the transfer runs).
bool HttpGetCapped(const std::string& url, size_t maxBytes, std::chrono::milliseconds timeout,
                   const std::function<bool()>& stop, std::string& body);

}  // namespace platform
