// The rendering choice of a player: the config.ini override, the names of
// software rasterisers, and the machine's own GL as the probe reads it.
#include <gtest/gtest.h>

#include "platform/web/gl_probe.h"
#include "player/rendering_policy.h"

// Each row gives ParseRenderingOverride one raw setting text. Case, surrounding blanks and a
// trailing carriage return do not matter, so " ON\r" is On. The whole text has to match: "10" is
// not taken for "1", and unknown words fall back to Auto.
TEST(RenderingPolicy, OverrideValues) {
    struct Case {
        const char* value;
        RenderingOverride want;
    } cases[] = {
        {"on", RenderingOverride::On},   {" ON\r", RenderingOverride::On},  {"1", RenderingOverride::On},
        {"off", RenderingOverride::Off}, {"Off ", RenderingOverride::Off},  {"0", RenderingOverride::Off},
        {"", RenderingOverride::Auto},   {"auto", RenderingOverride::Auto}, {"yes", RenderingOverride::Auto},
        {"10", RenderingOverride::Auto}, {"o n", RenderingOverride::Auto},
    };
    // The quotes make blanks around the value visible in a failure message.
    for (const Case& c : cases) EXPECT_EQ(ParseRenderingOverride(c.value), c.want) << "'" << c.value << "'";
}

TEST(RenderingPolicy, SoftwareRenderers) {
    // The telling word may stand anywhere in the name: zink carries llvmpipe inside parentheses,
    // so a test of the beginning alone would miss it.
    for (const char* name : {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Mesa X11 swrast", "Software Rasterizer",
                             "Google SwiftShader", "zink (llvmpipe (LLVM 15.0.6, 256 bits))"})
        EXPECT_TRUE(IsSoftwareRenderer(name)) << name;
    // An empty name counts as not software, so a missing GL has to be recognised by the available
    // flag instead.
    for (const char* name : {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "AMD Radeon RX 6600 (radeonsi, navi23)",
                             "NVIDIA GeForce RTX 3060/PCIe/SSE2", "virgl (Intel(R) Iris(R) Xe Graphics)", ""})
        EXPECT_FALSE(IsSoftwareRenderer(name)) << name;
}

TEST(RenderingPolicy, ChoiceByOverrideThenByTheMachine) {
    int probes = 0;
    // Makes a fake probe that counts its calls in probes. The inner lambda copies available and
    // renderer because it outlives these parameters.
    auto gl = [&](bool available, const char* renderer) {
        return [&probes, available, renderer] {
            ++probes;
            return platform::GlRenderer{available, renderer, "Mesa"};
        };
    };
    // An override never asks the machine.
    EXPECT_TRUE(ChooseRendering(RenderingOverride::On, gl(true, "llvmpipe")).accelerated);
    // Both fakes contradict their override, so an answer taken from the machine would fail here.
    EXPECT_FALSE(ChooseRendering(RenderingOverride::Off, gl(true, "Mesa Intel(R) UHD Graphics")).accelerated);
    EXPECT_EQ(probes, 0);

    RenderingChoice c = ChooseRendering(RenderingOverride::Auto, gl(true, "llvmpipe (LLVM 15.0.6, 256 bits)"));
    EXPECT_FALSE(c.accelerated);
    EXPECT_EQ(c.reason, "auto: software OpenGL \"llvmpipe (LLVM 15.0.6, 256 bits)\"");
    c = ChooseRendering(RenderingOverride::Auto, gl(true, "AMD Radeon RX 6600 (radeonsi, navi23)"));
    EXPECT_TRUE(c.accelerated);
    EXPECT_EQ(c.reason, "auto: GPU OpenGL \"AMD Radeon RX 6600 (radeonsi, navi23)\"");
    c = ChooseRendering(RenderingOverride::Auto, gl(false, ""));
    EXPECT_FALSE(c.accelerated);
    EXPECT_EQ(c.reason, "auto: no OpenGL");
    // One probe for each of the three Auto choices.
    EXPECT_EQ(probes, 3);
}

// The machine's own GL as the engine would get it (this machine has no GPU:
// Mesa's software rasteriser), and the automatic choice that follows.
TEST(RenderingPolicy, ProbeOfThisMachine) {
    const platform::GlRenderer gl = platform::ProbeGlRenderer();
    if (!gl.available) GTEST_SKIP() << "no EGL here";
    EXPECT_FALSE(gl.renderer.empty());
    // The expected choice follows from the probed name, so it is not tied to one kind of machine.
    EXPECT_EQ(ChooseRendering(RenderingOverride::Auto, platform::ProbeGlRenderer).accelerated,
              !IsSoftwareRenderer(gl.renderer))
        << gl.renderer;
}
