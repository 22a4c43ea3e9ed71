#pragma once
// The loopback media server: streams the files of the web views' mapped
// folders over http on 127.0.0.1 for the media engine, which reads only
// http(s) and blob addresses and so cannot play a kvs:// file itself.
//
// One per process, started on first need on the main context and used from
// the main thread only. Addresses have the form
//   http://127.0.0.1:PORT/SECRET/VIEW/HOST/PATH
// SECRET is 128 random bits made at start (other local users and web pages
// cannot guess an address), VIEW is another 128 random bits per web view
// naming the host table that answers (a page learns only its own view's
// base, so it cannot read the folders of another view of the process), and
// HOST/PATH is the kvs:// address without its scheme. Only GET and HEAD;
// single byte ranges as the scheme handler honours them, and the same file
// rules (virtual_host.h). The file is sent in pieces read as the connection
// takes them, so a long video costs one piece of memory per connection,
// never the whole file.
#include <string>

#include "platform/web/virtual_host.h"

namespace platform {

// Makes `hosts` reachable through the media server (started now when not
// yet) and returns the base address of its view, ending in "/". Empty when
// the server cannot listen or no random key could be made; the media script
// then falls back to blob addresses.
std::string RegisterMediaHosts(const SharedHostTable& hosts);
// The server's own base, "http://127.0.0.1:PORT/SECRET/", started now when
// not yet; empty when it cannot listen.
std::string MediaServerBase();

}  // namespace platform
