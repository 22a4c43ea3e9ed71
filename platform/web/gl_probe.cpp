/*
 * Makes a throwaway OpenGL ES 2 context with no window or surface, reads the driver's renderer and
 * vendor strings from it and tears it down again. Each step needs the one before it, and a failure
 * on the way returns the result with `available` still false and both strings empty.
 */
#include "platform/web/gl_probe.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstring>

namespace platform {

namespace {

bool HasClientExtension(const char* name) {
    const char* list = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!list) return false;
    const size_t n = std::strlen(name);
    // A hit counts only as a whole word of the space-separated list: "EGL_a" in "EGL_ab EGL_a"
    // passes over the first hit, which is followed by 'b', and takes the second.
    for (const char* p = std::strstr(list, name); p; p = std::strstr(p + 1, name))
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    return false;
}

std::string Text(const GLubyte* s) {
    return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

}  // namespace

GlRenderer ProbeGlRenderer() {
    GlRenderer out;
    if (!epoxy_has_egl()) return out;
    // The surfaceless platform picks the render device the way the engine's
    // web process does; without it, the default display.
    EGLDisplay display = HasClientExtension("EGL_MESA_platform_surfaceless")
                             ? eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                             : eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY) return out;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) return out;
    if (eglBindAPI(EGL_OPENGL_ES_API)) {
        EGLConfig config = nullptr;
        EGLint count = 0;
        const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
        const bool noConfig = epoxy_has_egl_extension(display, "EGL_KHR_no_config_context");
        // With the no-config extension `count` stays 0, so the test below accepts either the
        // extension or a matched config.
        if (!noConfig) eglChooseConfig(display, wanted, &config, 1, &count);
        const EGLint attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        EGLContext context = (noConfig || count > 0) ? eglCreateContext(display, noConfig ? EGL_NO_CONFIG_KHR : config,
                                                                        EGL_NO_CONTEXT, attrs)
                                                     : EGL_NO_CONTEXT;
        if (context != EGL_NO_CONTEXT) {
            if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
                out.available = true;
                out.renderer = Text(glGetString(GL_RENDERER));
                out.vendor = Text(glGetString(GL_VENDOR));
                // Released first, because EGL puts off destroying a context for as long as it is
                // current.
                eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            }
            eglDestroyContext(display, context);
        }
    }
    eglTerminate(display);
    return out;
}

}  // namespace platform
