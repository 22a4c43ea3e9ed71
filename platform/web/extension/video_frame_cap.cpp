// Video at the wallpaper's frame-rate cap, inside the web process. The
// engine plays a page's <video> with GStreamer and paints every frame the
// decoder hands its sink; a page capped at 15 frames per second would still
// convert and paint a 30 or 60 fps video at the video's own rate. Here every
// playbin the engine makes gets a videorate element as its video filter,
// which passes at most `cap` frames per second on to the engine's sink and
// drops the rest before they are converted or painted (it never adds
// frames). Sound takes its own branch and is untouched; the clock, seeking
// and the element's currentTime stay the engine's.
//
// The cap comes with the process's start (the extension's initialisation
// data) and later as a "kvs-frame-cap" message to the page; it changes the
// filters of videos already playing at once. 0 lets every frame through.
#include "platform/web/extension/video_frame_cap.h"

#include <gst/gst.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The web process's cap and the filters made so far (weak references:
// a filter goes with its pipeline). Pipelines may be made on any thread.
std::mutex g_lock;
int g_cap = 0;
std::vector<GWeakRef*> g_filters;

void ApplyCap(GstElement* filter, int cap) {
    g_object_set(filter, "max-rate", cap > 0 ? cap : G_MAXINT, nullptr);
}

// The tracer hook for every element made in the process.
void OnElementNew(GObject*, GstClockTime, GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (!factory) return;
    const char* name = gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory));
    if (!name || (std::strcmp(name, "playbin") != 0 && std::strcmp(name, "playbin3") != 0)) return;
    GstElement* filter = gst_element_factory_make("videorate", nullptr);
    if (!filter) return;
    g_object_set(filter, "drop-only", TRUE, nullptr);
    {
        std::lock_guard<std::mutex> guard(g_lock);
        ApplyCap(filter, g_cap);
        // Filters whose pipelines have gone are forgotten here.
        g_filters.erase(std::remove_if(g_filters.begin(), g_filters.end(),
                                       [](GWeakRef* ref) {
                                           GObject* alive = static_cast<GObject*>(g_weak_ref_get(ref));
                                           if (alive) {
                                               g_object_unref(alive);
                                               return false;
                                           }
                                           g_weak_ref_clear(ref);
                                           delete ref;
                                           return true;
                                       }),
                        g_filters.end());
        auto* ref = new GWeakRef;
        g_weak_ref_init(ref, filter);
        g_filters.push_back(ref);
    }
    // The playbin takes the filter's floating reference.
    g_object_set(element, "video-filter", filter, nullptr);
}

// A tracer of our own, only to carry the hook.
struct FrameCapTracer {
    GstTracer parent;
};
struct FrameCapTracerClass {
    GstTracerClass parent_class;
};
G_DEFINE_TYPE(FrameCapTracer, frame_cap_tracer, GST_TYPE_TRACER)
void frame_cap_tracer_class_init(FrameCapTracerClass*) {}
void frame_cap_tracer_init(FrameCapTracer* self) {
    gst_tracing_register_hook(GST_TRACER(self), "element-new", G_CALLBACK(OnElementNew));
}

gboolean OnUserMessage(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), kVideoFrameCapMessage) != 0) return FALSE;
    GVariant* value = webkit_user_message_get_parameters(message);
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) SetVideoFrameCap(g_variant_get_int32(value));
    return TRUE;
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(OnUserMessage), nullptr);
}

// Starts GStreamer and the hook; the tracer lives as long as the process
// and the hook runs for every element made from then on.
void InstallFilterHook() {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        g_clear_error(&error);
        return;
    }
    g_object_new(frame_cap_tracer_get_type(), nullptr);
}

}  // namespace

void SetVideoFrameCap(int cap) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_cap = cap > 0 ? cap : 0;
    for (GWeakRef* ref : g_filters) {
        if (auto* filter = static_cast<GstElement*>(g_weak_ref_get(ref))) {
            ApplyCap(filter, g_cap);
            gst_object_unref(filter);
        }
    }
}

void StartVideoFrameCap(WebKitWebExtension* extension, int cap) {
    SetVideoFrameCap(cap);
    g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
    // GStreamer's start (its plugin registry) is off the page's way when the
    // process starts uncapped: a cap that comes later finds the filters in
    // place. A capped process waits for it, so its first video is capped.
    if (cap > 0) {
        InstallFilterHook();
    } else {
        std::thread(InstallFilterHook).detach();
    }
}
