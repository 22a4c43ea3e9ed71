#pragma once
// sway's own account of its layout, for the pause rules: sway tiles windows
// to fill their output and tells clients no geometry, so the rectangle that
// the focused window takes comes from sway's IPC tree (the reply to
// GET_TREE, a JSON text) instead.
//
// The reading of the tree is pure (text in, rectangle out); the request on
// sway's socket ($SWAYSOCK) is a blocking exchange of a few milliseconds.
// Any thread.
#include <optional>
#include <string>
#include <string_view>

#include "platform/util/geometry.h"

namespace platform::sway {

// The area of the layout that the focused window takes away from the
// desktop, from a GET_TREE reply:
//   - a tiled window: the union (bounding box) of every tiled window of its
//     workspace, since tiled windows share the workspace between them and
//     together fill it;
//   - a floating window: its own rectangle;
//   - a full-screen window: its output's rectangle (the whole layout's for
//     global full screen).
// nullopt when nothing but a workspace or an output has the focus (the
// desktop is in front), or when the text is no tree.
std::optional<Rect> FocusedWindowArea(std::string_view tree);

// Asks the sway of $SWAYSOCK for its tree (message GET_TREE); nullopt
// without SWAYSOCK, when nobody answers there within half a second, or for a
// malformed reply.
std::optional<std::string> RequestTree();

}  // namespace platform::sway
