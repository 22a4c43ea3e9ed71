/*
 * Learns by a trial run whether bubblewrap works here and keeps the answer for the life of the
 * process. The first caller blocks while the child runs; later ones read the stored result, from
 * which the fallback reason is also taken.
 */
#include "platform/web/web_sandbox.h"

#include <glib.h>

#include <atomic>

#include "platform/util/glib_ptr.h"

namespace platform {

namespace {

WebSandboxSupport Probe() {
    WebSandboxSupport s;
    GPtr<gchar> bwrap(g_find_program_in_path("bwrap"));
    if (!bwrap) {
        s.reason = "bwrap not found";
        return s;
    }
    // The same namespaces the engine asks for, with the root bound read-only
    // so that "true" can run.
    const char* argv[] = {bwrap.get(), "--ro-bind", "/", "/", "--unshare-all", "--die-with-parent", "true", nullptr};
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    gboolean ran =
        g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, &err, &status, &error);
    // Owned before the first return below, so the early exits free both.
    GPtr<gchar> errText(err);
    GPtr<GError> errorOwner(error);
    if (!ran) {
        s.reason = std::string("bwrap could not be run: ") + (error ? error->message : "?");
        return s;
    }
    // Passes only for exit code 0; another code or death by a signal gives bwrap's stderr as the
    // reason.
    if (!g_spawn_check_wait_status(status, nullptr)) {
        std::string text = errText ? errText.get() : "";
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        s.reason = "namespaces unavailable (" + (text.empty() ? std::string("bwrap failed") : text) + ")";
        return s;
    }
    s.available = true;
    return s;
}

std::atomic<bool> g_fallbackTaken{false};

}  // namespace

const WebSandboxSupport& WebProcessSandboxSupport() {
    static const WebSandboxSupport support = Probe();
    return support;
}

std::optional<std::string> TakeWebSandboxFallback() {
    const WebSandboxSupport& s = WebProcessSandboxSupport();
    // exchange returns the old value, so even when threads race just one caller sees false and
    // gets the reason.
    if (s.available || g_fallbackTaken.exchange(true)) return std::nullopt;
    return s.reason;
}

}  // namespace platform
