#pragma once
// Video frames at the frame-rate cap inside a web process (see the .cpp).
#include <webkit2/webkit-web-extension.h>

// The message a view sends its page with the new cap (an int32).
inline constexpr const char* kVideoFrameCapMessage = "kvs-frame-cap";

// Installs the filter for every video the process plays from now on, at
// `cap` frames per second until a message changes it (0: no cap).
void StartVideoFrameCap(WebKitWebExtension* extension, int cap);
// Sets the cap of every video of the process, playing or to come.
void SetVideoFrameCap(int cap);
