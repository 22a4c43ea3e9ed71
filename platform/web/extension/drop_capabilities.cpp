// The extension every web process of the program loads as it starts, before
// any page: it drops every capability the process has. An ordinary user's
// web process has none; one started by root inherits root's (the sandbox
// passes its caller's set on, and the engine gives the program no say in
// the sandbox's arguments), and a page's process needs none of them.
// A wallpaper's processes are also given their frame-rate cap (an int32 as
// the initialisation data), which their videos keep to.
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <webkit2/webkit-web-extension.h>

#include "platform/web/extension/video_frame_cap.h"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
    // The bounding set first, while the process may still change it: a
    // program the web process starts later gets none back either.
    for (int cap = 0; prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap) prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    syscall(SYS_capset, &header, none);

    auto* value = const_cast<GVariant*>(data);
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
        StartVideoFrameCap(extension, g_variant_get_int32(value));
}
