#pragma once
// The compositor's outputs as one Wayland connection sees them: each
// wl_output (bound at up to version 4 for its connector name) with its
// xdg-output (logical position and size in the layout). Shared by the
// one-shot output query and the toplevel list, which needs to know which
// output a window is on. Only for the Wayland files of the platform layer.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/monitor.h"

struct wl_registry;
struct wl_output;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;

namespace platform::wayland {

class OutputSet;

struct Output {
    OutputSet* owner = nullptr;
    uint32_t global = 0;
    wl_output* output = nullptr;
    zxdg_output_v1* xdg = nullptr;
    std::string name, description, make, model, xdgName, xdgDescription;
    int32_t x = 0, y = 0;                   // wl_output geometry position
    int32_t widthMm = 0, heightMm = 0;      // physical size
    int32_t modeWidth = 0, modeHeight = 0;  // current mode, device pixels
    int32_t scale = 1;
    int32_t transform = 0;
    bool haveLogical = false;
    int32_t lx = 0, ly = 0, lw = 0, lh = 0;  // xdg-output logical rectangle
};

class OutputSet {
public:
    OutputSet() = default;
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    // For a registry's global event: binds wl_output and the xdg-output
    // manager; false for every other interface.
    bool OnGlobal(wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
    void OnGlobalRemove(uint32_t name);
    // Asks for the xdg-output of every output that has none yet (after the
    // manager was bound); a roundtrip then delivers their facts.
    void BindLogical();

    const Output* Find(const wl_output* output) const;
    // The outputs as monitors: the connector name (wl_output v4, else
    // xdg-output), the logical rectangle (from xdg-output, else position and
    // mode size divided by the scale), primary the one at (0, 0), else the
    // first.
    std::vector<Monitor> Monitors() const;
    static Rect RectOf(const Output& o);

    // Called when an output comes, goes or has sent a new set of facts
    // (wl_output.done, xdg-output done); several calls come for one change.
    std::function<void()> onChange;
    void Changed() const {
        if (onChange) onChange();
    }

private:
    zxdg_output_manager_v1* m_xdgManager = nullptr;
    std::vector<std::unique_ptr<Output>> m_outputs;
};

}  // namespace platform::wayland
