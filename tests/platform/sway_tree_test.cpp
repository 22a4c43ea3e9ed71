// The area the focused window takes, read from sway's tree: a tree of the
// shape sway 1.7 sends (two outputs, workspaces that carry
// fullscreen_mode 1, tiled, floating and full-screen windows), focused in
// turn on each node.
#include <gtest/gtest.h>

#include <string>

#include "platform/wayland/sway_tree.h"

namespace {

// The tree with "focused":true on the node named `focus`.
std::string Tree(const std::string& focus, int fullscreenOfB = 0) {
    auto node = [&](const std::string& type, const std::string& name, int x, int y, int w, int h,
                    const std::string& nodes, const std::string& floating = "", int fullscreen = 0) {
        return "{\"type\":\"" + type + "\",\"name\":\"" + name + "\",\"rect\":{\"x\":" + std::to_string(x) +
               ",\"y\":" + std::to_string(y) + ",\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) +
               "},\"focused\":" + (name == focus ? "true" : "false") +
               ",\"fullscreen_mode\":" + std::to_string(fullscreen) + ",\"nodes\":[" + nodes +
               "],\"floating_nodes\":[" + floating + "]}";
    };
    const std::string scratch =
        node("output", "__i3", 0, 0, 2560, 720, node("workspace", "__i3_scratch", 0, 0, 2560, 720, "", "", 1));
    const std::string first =
        node("output", "HEADLESS-1", 0, 0, 1280, 720, node("workspace", "1", 0, 0, 1280, 690, "", "", 1));
    // Workspace 2 (below a bar of 30): two tiled windows side by side, the
    // second a split of two, and one floating window.
    const std::string split = node(
        "con", "split", 1920, 30, 640, 690,
        node("con", "b", 1920, 30, 640, 345, "", "", fullscreenOfB) + "," + node("con", "c", 1920, 375, 640, 345, ""));
    const std::string second =
        node("output", "HEADLESS-2", 1280, 0, 1280, 720,
             node("workspace", "2", 1280, 30, 1280, 690, node("con", "a", 1280, 30, 640, 690, "") + "," + split,
                  node("floating_con", "float", 1500, 200, 320, 200, ""), 1));
    return node("root", "root", 0, 0, 2560, 720, scratch + "," + first + "," + second);
}

TEST(SwayTree, FocusedWindowArea) {
    using platform::sway::FocusedWindowArea;
    const Rect workspace2{1280, 30, 2560, 720};
    struct Case {
        std::string tree;
        std::optional<Rect> want;
        const char* what;
    } cases[] = {
        {Tree("a"), workspace2, "a tiled window: every tiled window of its workspace"},
        {Tree("c"), workspace2, "a tiled window deep in a split"},
        {Tree("split"), workspace2, "a focused container"},
        {Tree("float"), Rect{1500, 200, 1820, 400}, "a floating window: its own rectangle"},
        {Tree("b", 1), Rect{1280, 0, 2560, 720}, "full screen: its output"},
        {Tree("c", 1), workspace2, "a sibling's full screen is not this window's"},
        {Tree("b", 2), Rect{0, 0, 2560, 720}, "global full screen: the whole layout"},
        {Tree("1"), std::nullopt, "an empty workspace has the focus: the desktop"},
        {Tree("HEADLESS-2"), std::nullopt, "an output has the focus"},
        {Tree("nobody"), std::nullopt, "nothing focused"},
        {Tree("a").substr(0, 300), std::nullopt, "a cut text is no tree"},
        {"[]", std::nullopt, "an array is no tree"},
        {std::string(100000, '['), std::nullopt, "nesting too deep is refused"},
    };
    for (const Case& c : cases) EXPECT_EQ(FocusedWindowArea(c.tree), c.want) << c.what;
}

}  // namespace
