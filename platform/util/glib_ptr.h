#pragma once
// Owning pointers for GLib values, for the platform layer's own sources
// (this header hands GLib types on by design and is not included outside
// platform/).
//
//   GPtr<T>    - a std::unique_ptr whose deleter comes from one table below:
//                GError, g_malloc'd text, lists, variants, bytes, URIs,
//                main loops and sources each with their own free function.
//   GRef<T>    - one reference to a GObject (or a GObject-derived type such
//                as GtkWidget). Adopting a new object sinks a floating
//                reference, so a freshly made widget and a freshly made
//                GFile are owned the same way; copying adds a reference.
#include <glib-object.h>

#include <memory>
#include <utility>

namespace platform {

// The deleter table: one row per GLib type that is not a GObject.
template <typename T>
struct GDeleter;
// A type and a function name, which parentheses would not fit.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define SCREEN_GLIB_DELETER(Type, fn)             \
    template <>                                   \
    struct GDeleter<Type> {                       \
        void operator()(Type* p) const { fn(p); } \
    }
// NOLINTEND(bugprone-macro-parentheses)
SCREEN_GLIB_DELETER(GError, g_error_free);
SCREEN_GLIB_DELETER(gchar, g_free);
SCREEN_GLIB_DELETER(GList, g_list_free);
SCREEN_GLIB_DELETER(GSList, g_slist_free);
SCREEN_GLIB_DELETER(GVariant, g_variant_unref);
SCREEN_GLIB_DELETER(GBytes, g_bytes_unref);
SCREEN_GLIB_DELETER(GUri, g_uri_unref);
SCREEN_GLIB_DELETER(GMainLoop, g_main_loop_unref);
SCREEN_GLIB_DELETER(GMainContext, g_main_context_unref);
SCREEN_GLIB_DELETER(GSource, g_source_unref);
#undef SCREEN_GLIB_DELETER

template <typename T>
using GPtr = std::unique_ptr<T, GDeleter<T>>;

// One reference to a GObject. Null is allowed.
template <typename T>
class GRef {
public:
    GRef() = default;
    // Takes over the reference the caller got from a constructor or a
    // "transfer full" call; a floating reference is sunk first, so the
    // object is then owned by this GRef alone.
    static GRef Adopt(T* object) {
        GRef r;
        if (object && g_object_is_floating(object)) g_object_ref_sink(object);
        r.m_object = object;
        return r;
    }
    // Adds a reference to an object owned elsewhere (sinking it if floating).
    static GRef Share(T* object) {
        GRef r;
        if (object) g_object_ref_sink(object);
        r.m_object = object;
        return r;
    }

    GRef(const GRef& other) : m_object(other.m_object) {
        if (m_object) g_object_ref(m_object);
    }
    GRef(GRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    GRef& operator=(GRef other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~GRef() { reset(); }

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // Drops the reference now.
    void reset() {
        if (T* o = std::exchange(m_object, nullptr)) g_object_unref(o);
    }
    // Gives the reference to the caller.
    T* release() { return std::exchange(m_object, nullptr); }

private:
    T* m_object = nullptr;
};

}  // namespace platform
