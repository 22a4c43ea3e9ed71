#pragma once
// Which OpenGL the machine offers the web engine: the renderer of an OpenGL ES
// context made the way the engine's own rendering makes one (EGL on the
// machine's render device, without a window), so that a caller can tell a GPU
// driver from a software rasteriser. Any thread; takes some tens of
// milliseconds (the driver is loaded), so callers ask once.
#include <string>

namespace platform {

struct GlRenderer {
    bool available = false;  // a context could be made and made current
    std::string renderer;    // GL_RENDERER, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)"
    std::string vendor;      // GL_VENDOR
};

GlRenderer ProbeGlRenderer();

}  // namespace platform
