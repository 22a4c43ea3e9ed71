#pragma once
// The sandbox of the web processes. WebKitGTK can start every web process
// (the process that runs a page's scripts) inside bubblewrap: its own
// namespaces, no network of its own, only the files the engine binds in.
// Pages still get everything of ours through the virtual hosts, which the
// host process serves. It needs bwrap and unprivileged namespaces; where
// they are missing the web processes run unconfined, as a browser without a
// sandbox does.
#include <optional>
#include <string>

namespace platform {

struct WebSandboxSupport {
    bool available = false;
    std::string reason;  // why not, when not available
};

// Decided once per process, on the first call: bwrap must be found on the
// PATH and a trial run of it in new namespaces (every namespace the web
// process gets) must succeed.
const WebSandboxSupport& WebProcessSandboxSupport();

// The reason the sandbox is off, handed out once per process (for its one
// log line); nullopt when it is on or the reason was taken already.
std::optional<std::string> TakeWebSandboxFallback();

}  // namespace platform
