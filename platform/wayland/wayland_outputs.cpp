/*
 * Collects what a Wayland compositor tells about its outputs and turns it into Monitor values. A
 * registry's global events go to OnGlobal, which binds the objects and hands each Output to the
 * listeners as their data pointer. The listeners then fill in its fields as events are dispatched,
 * and the done events call back through the owner to Changed. Monitors and RectOf only read what
 * has arrived so far, so a caller has to dispatch events first. QueryOutputs runs the whole path
 * once on a private connection, with roundtrips in between.
 */
#include "platform/wayland/wayland_outputs.h"

#include <wayland-client.h>

#include <cstring>

#include "platform/wayland/wayland_session.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace platform::wayland {

namespace {

void OnGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t widthMm, int32_t heightMm, int32_t,
                const char* make, const char* model, int32_t transform) {
    auto* o = static_cast<Output*>(data);
    o->x = x;
    o->y = y;
    o->widthMm = widthMm;
    o->heightMm = heightMm;
    o->make = make ? make : "";
    o->model = model ? model : "";
    o->transform = transform;
}

void OnMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
    auto* o = static_cast<Output*>(data);
    // A compositor may announce several modes for one output; those without the current flag are
    // skipped so that they can't overwrite the size in use.
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        o->modeWidth = width;
        o->modeHeight = height;
    }
}

void OnDone(void* data, wl_output*) {
    auto* o = static_cast<Output*>(data);
    if (o->owner) o->owner->Changed();
}

void OnScale(void* data, wl_output*, int32_t factor) {
    // Kept at 1 or more, since RectOf divides the mode size by it.
    static_cast<Output*>(data)->scale = factor > 0 ? factor : 1;
}

void OnName(void* data, wl_output*, const char* name) {
    static_cast<Output*>(data)->name = name ? name : "";
}

void OnDescription(void* data, wl_output*, const char* description) {
    static_cast<Output*>(data)->description = description ? description : "";
}

const wl_output_listener kOutputListener = {OnGeometry, OnMode, OnDone, OnScale, OnName, OnDescription};

void OnLogicalPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
    auto* o = static_cast<Output*>(data);
    o->lx = x;
    o->ly = y;
    o->haveLogical = true;
}

void OnLogicalSize(void* data, zxdg_output_v1*, int32_t w, int32_t h) {
    auto* o = static_cast<Output*>(data);
    o->lw = w;
    o->lh = h;
    o->haveLogical = true;
}

void OnXdgDone(void* data, zxdg_output_v1*) {
    auto* o = static_cast<Output*>(data);
    if (o->owner) o->owner->Changed();
}

void OnXdgName(void* data, zxdg_output_v1*, const char* name) {
    static_cast<Output*>(data)->xdgName = name ? name : "";
}

void OnXdgDescription(void* data, zxdg_output_v1*, const char* description) {
    static_cast<Output*>(data)->xdgDescription = description ? description : "";
}

const zxdg_output_v1_listener kXdgListener = {OnLogicalPosition, OnLogicalSize, OnXdgDone, OnXdgName, OnXdgDescription};

// The xdg-output goes before the wl_output it was made from. The release request exists only from
// its since-version on; for an older binding only the client's own object can be destroyed.
// Pointers are cleared, so a second call does nothing.
void Release(Output& o) {
    if (o.xdg) zxdg_output_v1_destroy(o.xdg);
    o.xdg = nullptr;
    if (o.output) {
        if (wl_output_get_version(o.output) >= WL_OUTPUT_RELEASE_SINCE_VERSION)
            wl_output_release(o.output);
        else
            wl_output_destroy(o.output);
    }
    o.output = nullptr;
}

}  // namespace

OutputSet::~OutputSet() {
    for (auto& o : m_outputs) Release(*o);
    if (m_xdgManager) zxdg_output_manager_v1_destroy(m_xdgManager);
}

bool OutputSet::OnGlobal(wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    if (std::strcmp(interface, wl_output_interface.name) == 0) {
        auto o = std::make_unique<Output>();
        o->owner = this;
        o->global = name;
        // Never above version 4, because kOutputListener has handlers only for the events up to
        // that version; a compositor offering 3 is bound at 3.
        const uint32_t v = version < 4 ? version : 4;
        o->output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, v));
        // The listener keeps this raw pointer. It stays valid when m_outputs grows, because the
        // vector holds unique_ptrs and the Output itself doesn't move.
        wl_output_add_listener(o->output, &kOutputListener, o.get());
        m_outputs.push_back(std::move(o));
        // The manager may be announced before or after the outputs, so both branches call this.
        BindLogical();
        // No event of the new output has been dispatched yet: its mode is still 0 by 0 and RectOf
        // gives an empty rectangle until its facts arrive.
        Changed();
        return true;
    }
    if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 && !m_xdgManager) {
        const uint32_t v = version < 3 ? version : 3;
        m_xdgManager = static_cast<zxdg_output_manager_v1*>(
            wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, v));
        BindLogical();
        return true;
    }
    return false;
}

// The registry reports the removal of every kind of global, so a name that matches no output is
// ignored. The erase invalidates the iterator, hence the return right after it.
void OutputSet::OnGlobalRemove(uint32_t name) {
    for (auto it = m_outputs.begin(); it != m_outputs.end(); ++it) {
        if ((*it)->global == name) {
            Release(**it);
            m_outputs.erase(it);
            Changed();
            return;
        }
    }
}

void OutputSet::BindLogical() {
    if (!m_xdgManager) return;
    for (auto& o : m_outputs) {
        // Outputs that already have an xdg-output are skipped, which makes repeated calls
        // harmless.
        if (o->xdg || !o->output) continue;
        o->xdg = zxdg_output_manager_v1_get_xdg_output(m_xdgManager, o->output);
        zxdg_output_v1_add_listener(o->xdg, &kXdgListener, o.get());
    }
}

const Output* OutputSet::Find(const wl_output* output) const {
    for (const auto& o : m_outputs)
        if (o->output == output) return o.get();
    return nullptr;
}

Rect OutputSet::RectOf(const Output& o) {
    // Position or size alone sets haveLogical, so the size is checked too before the logical
    // rectangle is used.
    if (o.haveLogical && o.lw > 0 && o.lh > 0) return Rect{o.lx, o.ly, o.lx + o.lw, o.ly + o.lh};
    // Without xdg-output: the mode size in logical pixels, turned for a
    // rotated output.
    int32_t w = o.modeWidth / (o.scale > 0 ? o.scale : 1);
    int32_t h = o.modeHeight / (o.scale > 0 ? o.scale : 1);
    // Odd transforms are the quarter turns, flipped or not. A 3840x2160 mode at scale 2 gives
    // 1920x1080; with transform 1 that becomes 1080x1920, and at position (1920, 0) the result is
    // {1920, 0, 3000, 1920}.
    if (o.transform % 2 == 1) std::swap(w, h);
    return Rect{o.x, o.y, o.x + w, o.y + h};
}

std::vector<Monitor> OutputSet::Monitors() const {
    std::vector<Monitor> out;
    for (const auto& o : m_outputs) {
        Monitor m;
        m.id = o->global;
        m.name = !o->name.empty() ? o->name : o->xdgName;
        m.rect = RectOf(*o);
        m.widthMm = o->widthMm;
        m.heightMm = o->heightMm;
        m.modeWidth = o->modeWidth;
        m.modeHeight = o->modeHeight;
        m.scale = o->scale;
        m.model = o->model;
        m.make = o->make;
        m.description = !o->description.empty() ? o->description : o->xdgDescription;
        MonitorOutput connector;
        connector.name = m.name;
        m.outputs.push_back(std::move(connector));
        out.push_back(std::move(m));
    }
    // Stays 0, the first output, when none has its corner at (0, 0).
    size_t pick = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i].rect.left == 0 && out[i].rect.top == 0) {
            pick = i;
            break;
        }
    }
    if (!out.empty()) out[pick].primary = true;
    return out;
}

namespace {

struct Query {
    wl_registry* registry = nullptr;
    OutputSet outputs;
};

void OnQueryGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    static_cast<Query*>(data)->outputs.OnGlobal(registry, name, interface, version);
}

void OnQueryGlobalRemove(void* data, wl_registry*, uint32_t name) {
    static_cast<Query*>(data)->outputs.OnGlobalRemove(name);
}

const wl_registry_listener kQueryRegistry = {OnQueryGlobal, OnQueryGlobalRemove};

}  // namespace

std::optional<std::vector<Monitor>> QueryOutputs() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return std::nullopt;
    std::optional<std::vector<Monitor>> result;
    {
        // The inner block makes q's destructor run while the display is still connected, as
        // destroying its proxies needs it.
        Query q;
        q.registry = wl_display_get_registry(display);
        wl_registry_add_listener(q.registry, &kQueryRegistry, &q);
        // First the globals, then each output's facts, then the logical
        // rectangles asked for once both the outputs and the manager were seen.
        bool ok = wl_display_roundtrip(display) >= 0 && wl_display_roundtrip(display) >= 0;
        q.outputs.BindLogical();
        ok = ok && wl_display_roundtrip(display) >= 0;
        // A failed roundtrip leaves nullopt, whereas a compositor without outputs gives an empty
        // list.
        if (ok) result = q.outputs.Monitors();
        wl_registry_destroy(q.registry);
    }  // the outputs' objects go before the connection
    wl_display_disconnect(display);
    return result;
}

}  // namespace platform::wayland
