/*
 * Decides whether web views use accelerated compositing: an on or off in config.ini settles it,
 * otherwise the name of the probed GL renderer does. PrepareWallpaperRendering works this out on a
 * worker thread and keeps the result in one shared future. The later queries read that future, or
 * make the choice on the spot if nothing was prepared.
 */
#include "player/rendering_policy.h"

#include <future>

#include "app/log.h"
#include "platform/util/utf.h"
#include "platform/web/web_sandbox.h"
#include "themes/ini_file.h"
#include "themes/settings.h"

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool ContainsIgnoringCase(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) return false;
    for (size_t i = 0; i + word.size() <= text.size(); ++i)
        if (platform::AsciiIEquals(text.substr(i, word.size()), word)) return true;
    return false;
}

}  // namespace

RenderingOverride ParseRenderingOverride(std::string_view value) {
    value = Trim(value);
    if (value == "1" || platform::AsciiIEquals(value, "on")) return RenderingOverride::On;
    if (value == "0" || platform::AsciiIEquals(value, "off")) return RenderingOverride::Off;
    return RenderingOverride::Auto;
}

bool IsSoftwareRenderer(std::string_view renderer) {
    // Matched anywhere in the name and in any case, because drivers add details around it:
    // "LLVMpipe (256 bits)" counts as software.
    for (std::string_view name : {"llvmpipe", "softpipe", "swrast", "software", "swiftshader"})
        if (ContainsIgnoringCase(renderer, name)) return true;
    return false;
}

RenderingChoice ChooseRendering(RenderingOverride override, const std::function<platform::GlRenderer()>& probe) {
    if (override == RenderingOverride::On) return {true, std::string(kRenderingKey) + "=on in config.ini"};
    if (override == RenderingOverride::Off) return {false, std::string(kRenderingKey) + "=off in config.ini"};
    const platform::GlRenderer gl = probe ? probe() : platform::GlRenderer{};
    if (!gl.available) return {false, "auto: no OpenGL"};
    if (IsSoftwareRenderer(gl.renderer)) return {false, "auto: software OpenGL \"" + gl.renderer + "\""};
    return {true, "auto: GPU OpenGL \"" + gl.renderer + "\""};
}

RenderingChoice ChooseConfiguredRendering(const std::string& configPath) {
    const std::string value = ReadIniString(configPath, kRenderingSection, kRenderingKey, "");
    return ChooseRendering(ParseRenderingOverride(value), platform::ProbeGlRenderer);
}

namespace {
// Not valid until PrepareWallpaperRendering fills it. It is a shared_future because several
// callers read it: a plain future would be invalid after its first get(), and the next caller
// would probe again.
std::shared_future<RenderingChoice>& PreparedRendering() {
    static std::shared_future<RenderingChoice> prepared;
    return prepared;
}
}  // namespace

void PrepareWallpaperRendering() {
    if (PreparedRendering().valid()) return;
    const std::string config = GetConfigPath();
    // The explicit async policy matters: a deferred task would not start by itself, and wait_for
    // would never report it ready.
    PreparedRendering() = std::async(std::launch::async, [config] {
                              platform::WebProcessSandboxSupport();
                              return ChooseConfiguredRendering(config);
                          }).share();
}

bool FinishWallpaperRendering(std::chrono::milliseconds timeout) {
    const auto& prepared = PreparedRendering();
    return !prepared.valid() || prepared.wait_for(timeout) == std::future_status::ready;
}

bool WallpaperRenderingAccelerated() {
    // get() waits without a limit for the worker to finish; without a prepared result, each call
    // reads config.ini again and may probe.
    return (PreparedRendering().valid() ? PreparedRendering().get() : ChooseConfiguredRendering(GetConfigPath()))
        .accelerated;
}

RenderingChoice ChooseWallpaperRendering() {
    // Takes the same source as WallpaperRenderingAccelerated, so with a prepared result the native
    // window and its web view get the same answer.
    RenderingChoice choice =
        PreparedRendering().valid() ? PreparedRendering().get() : ChooseConfiguredRendering(GetConfigPath());
    WriteLog(LogChannel::Wallpaper, "[Wallpaper] rendering: accelerated compositing %s (%s)",
             choice.accelerated ? "on" : "off", choice.reason.c_str());
    return choice;
}
