// The GPU 3D picture against the software renderer's on lavapipe: the generator's scenes agree
// within the thresholds both renderers are held to, and the differences that remain between them
// are each shown on a scene of their own.
#include "render/picture_compare.hpp"

#include "m3/real3d/tests/scene_expect.hpp"
#include "m3/real3d/tests/scene_fixtures.hpp"
#include "m3/render3d/tests/soft_scene.hpp"
#include "render/gpu_renderer.hpp"
#include "render/tests/gpu_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include "support/build_paths.hpp"

namespace {

using gpu_test::ValidatedDevice;
using Scene = m3::Real3dScene;
using m3::testing::add_polygon;
using m3::testing::flat_polygon;
using m3::testing::full_viewport;
using m3::testing::screen_rect;

// A hand-made scene drawn by both renderers over a device whose texture sheet is all zeros.
struct Pictures {
    std::vector<uint32_t> gpu, software;
    uint32_t gpu_at(int x, int y) const { return gpu[size_t(y) * 496 + size_t(x)]; }
    uint32_t software_at(int x, int y) const { return software[size_t(y) * 496 + size_t(x)]; }
};

Pictures draw_both(const Scene& scene) {
    Pictures out;
    const auto device = m3::testing::blank_device();
    ValidatedDevice dev;
    GpuRenderer r;
    EXPECT_TRUE(setup_picture_pipelines(r, dev.gpu, 1, 0)) << r.error;
    submit_picture_passes(r, scene, device->sheet, m3::Real3d::sheet_texels, 1, &out.gpu);
    destroy_gpu_renderer(r);
    m3::Real3dRenderer software{1};
    software.scene = scene;
    software.draw_scene(*device);
    out.software = software.colour;
    EXPECT_EQ(out.gpu.size(), out.software.size());
    return out;
}

uint32_t to8(float v) {
    return uint32_t(std::clamp(v, 0.0f, 1.0f) * 255 + 0.5f);
}

using picture_compare::largest_step;

// Each generator scene, with quads as two triangles and drawn whole.
class GpuCompareScene : public testing::TestWithParam<const char*> {};

TEST_P(GpuCompareScene, AgreesWithTheSoftwareRenderer) {
    const char* name = GetParam();
    const auto dump = m3::testing::load_dump(m3::testing::scene_fixtures(), name);
    ValidatedDevice dev;
    for (bool quads : {false, true}) {
        SCOPED_TRACE(quads ? "whole quads" : "triangles");
        picture_compare::Comparison c;
        std::string error;
        ASSERT_TRUE(picture_compare::compare_renderers(dev.gpu, *dump.device, quads, c, error)) << error;
        const std::string verdict = picture_compare::describe(c.difference, 496);
        std::printf("%s%s: %s\n", name, quads ? " with whole quads" : "", verdict.c_str());
        if (!picture_compare::acceptable(c.difference)) {
            const std::string base = testsupport::binary_dir() + "/compare-" + name + (quads ? "-quads" : "");
            gpu_test::dump_png(base + "-gpu.png", c.gpu, 496, 384);
            gpu_test::dump_png(base + "-software.png", c.software, 496, 384);
            ADD_FAILURE() << verdict << " (pictures in " << base << "-*.png)";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Generator, GpuCompareScene, testing::Values("cases", "heavy", "heavy_ram", "picture"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A spotlight of no extent lights only the fog: the polygons get no lobe, the fog inside the ellipse
// takes the spot's fog colour, on the GPU as in software.
TEST(GpuCompare, ASpotOfNoExtentLightsTheFogAlike) {
    Scene s;
    Scene::Viewport v = full_viewport();
    v.spot_on = 1;
    v.spot_x = 248, v.spot_y = 192, v.spot_w = 200, v.spot_h = 150;
    v.inv_w33 = 0, v.spot_range_w31 = 0;
    v.mask_a[0] = v.mask_a[1] = v.mask_a[2] = 1;  // would light the polygon, were there a lobe
    v.mask_b[0] = 1, v.mask_b[1] = 0.5f, v.mask_b[2] = 0.25f;
    v.colour_r = v.colour_g = v.colour_b = 1;
    v.tint_r = v.tint_g = v.tint_b = 0.1f;
    v.w37_lo = 0.5f, v.w35_abs = 0, v.w36_b2 = 1;
    v.w7_level = 0, v.w36_b1 = 1;  // lit by the ambient light alone
    s.viewports.push_back(v);
    Scene::Polygon p = flat_polygon(0.2f, 0.2f, 0.2f);
    p.not_h6_16 = 1;
    p.h6_11 = 1;
    add_polygon(s, p, screen_rect(v, 0, 0, 496, 384, 10));
    const Pictures px = draw_both(s);
    ASSERT_EQ(px.gpu.size(), size_t(496 * 384));
    // Half way from 0.2 to the fog: at the spot's centre 0.1 + (1, 0.5, 0.25), outside it 0.1.
    EXPECT_EQ(px.software_at(248, 192), 0xFFA66646u);
    EXPECT_EQ(px.software_at(10, 10), 0xFF262626u);
    for (int y = 0; y < 384; y += 7)
        for (int x = 0; x < 496; x += 7)
            ASSERT_LE(largest_step(px.gpu_at(x, y), px.software_at(x, y)), 1)
                << x << ", " << y << ": " << std::hex << px.gpu_at(x, y) << " on the GPU, " << px.software_at(x, y);
}

// The fill rule: the software draws a pixel whose centre lies on an edge for both triangles that
// share it, the GPU for one only (the one to the right of a vertical edge). A later triangle left of
// the edge shows on the edge's column in software and not on the GPU.
TEST(GpuCompare, AnEdgeThroughAPixelCentreGoesToBothTrianglesInSoftwareAndOneOnTheGpu) {
    Scene s;
    // 512 x 512 pixels a unit of the window, so that x = 100.5 lands on column 100's centre exactly.
    Scene::Viewport v;
    v.width = v.height = 512;
    v.left = v.bottom = 0;
    v.right = v.top = 512;
    s.viewports.push_back(v);
    auto corner = [](float x, float y) {
        Scene::Vertex c;
        c.x = x, c.y = 512 - y, c.z = -1;
        return c;
    };
    add_polygon(s, flat_polygon(1, 0, 0), {corner(100.5f, 0), corner(400, 0), corner(100.5f, 384)});  // right
    add_polygon(s, flat_polygon(0, 1, 0), {corner(0, 0), corner(100.5f, 0), corner(100.5f, 384)});    // left, later
    const Pictures px = draw_both(s);
    ASSERT_EQ(px.gpu.size(), size_t(496 * 384));
    for (int y : {10, 100, 200}) {
        SCOPED_TRACE(y);
        EXPECT_EQ(px.software_at(99, y), 0xFF00FF00u);
        EXPECT_EQ(px.gpu_at(99, y), 0xFF00FF00u);
        EXPECT_EQ(px.software_at(100, y), 0xFF00FF00u);  // both drew it; the later one shows
        EXPECT_EQ(px.gpu_at(100, y), 0xFFFF0000u);       // the left triangle never drew it
        EXPECT_EQ(px.software_at(101, y), 0xFFFF0000u);
        EXPECT_EQ(px.gpu_at(101, y), 0xFFFF0000u);
    }
}

// Decal marks: in software a pixel takes one decal in a sub-pass, whichever of its three passes
// drew it; the GPU's stencil starts afresh at each pass. A translucent decal nearer than an opaque
// decal is refused where they meet in software and laid over it on the GPU; elsewhere they agree.
TEST(GpuCompare, ATranslucentDecalOverAnOpaqueDecalShowsOnlyOnTheGpu) {
    Scene s;
    const Scene::Viewport v = full_viewport();
    s.viewports.push_back(v);
    add_polygon(s, flat_polygon(0.5f, 0.5f, 0.5f), screen_rect(v, 0, 0, 496, 384, 10));
    Scene::Polygon red = flat_polygon(1, 0, 0);
    red.h6_3 = 1;
    add_polygon(s, red, screen_rect(v, 100, 100, 200, 200, 10));
    Scene::Polygon blue = flat_polygon(0, 0, 1, 0.5f);
    blue.h6_3 = 1;
    add_polygon(s, blue, screen_rect(v, 150, 150, 250, 250, 9.99f));
    const Pictures px = draw_both(s);
    ASSERT_EQ(px.gpu.size(), size_t(496 * 384));
    EXPECT_EQ(px.software_at(125, 125), 0xFFFF0000u);
    EXPECT_EQ(px.gpu_at(125, 125), 0xFFFF0000u);
    // Blue at half over grey, in both.
    EXPECT_EQ(px.software_at(225, 225), 0xFF4040C0u);
    EXPECT_LE(largest_step(px.gpu_at(225, 225), 0xFF4040C0u), 1);
    // Where they meet: the red decal alone in software, blue at half over it on the GPU.
    EXPECT_EQ(px.software_at(175, 175), 0xFFFF0000u);
    EXPECT_LE(largest_step(px.gpu_at(175, 175), 0xFF800080u), 1) << std::hex << px.gpu_at(175, 175);
}

// Separate against fused float arithmetic: the software renderer rounds each product and sum of its
// lighting and fog on its own (it is built without contracted multiply-adds), where a GPU's compiler
// may fuse a product and a sum into one rounding. The results differ by an ulp, which shows as one
// step where the value lies on the boundary between two. Here the fog's last step, rgb + (fog - rgb)
// × f, for a grey c fogged to black by factors f chosen next to step boundaries: the software gives
// the separate rounding's step, the GPU one of the two, and nowhere more than one step apart.
TEST(GpuCompare, FogRoundedSeparatelyOrFusedDiffersByOneStepOnAStepBoundary) {
    struct Case {
        float c, f;
        uint32_t separate, fused;  // the 8-bit steps either arithmetic gives
    };
    std::vector<Case> cases;
    size_t apart = 0;
    for (int grey = 0; grey < 24; grey++) {
        const float c = 0.6f + 0.015f * float(grey);
        for (int k = 0; k < 40; k++) {
            // f such that c × (1 - f) lies on the boundary between steps k and k + 1, and the floats
            // beside it.
            float f = 1.0f - (float(k) + 0.5f) / 255 / c;
            for (int j = 0; j < 4; j++) f = std::nextafter(f, 0.0f);
            for (int j = 0; j < 8; j++, f = std::nextafter(f, 1.0f)) {
                volatile float product = (0.0f - c) * f;  // rounded on its own
                const float separate = c + product, fused = std::fma(0.0f - c, f, c);
                cases.push_back({c, f, to8(separate), to8(fused)});
                apart += cases.back().separate != cases.back().fused;
            }
        }
    }
    ASSERT_GT(apart, 0u);  // some of them are a step apart
    Scene s;
    Scene::Viewport v = full_viewport();
    v.w37_lo = 1, v.w35_abs = 0;  // fogged by the polygon's factor alone, whatever the distance
    s.viewports.push_back(v);
    constexpr int columns = 124, side = 4;
    ASSERT_LE(cases.size(), size_t(columns * 96));
    for (size_t k = 0; k < cases.size(); k++) {
        Scene::Polygon p = flat_polygon(cases[k].c, cases[k].c, cases[k].c);
        p.h6_11 = cases[k].f;
        const float x = float(int(k) % columns * side), y = float(int(k) / columns * side);
        add_polygon(s, p, screen_rect(v, x, y, x + side, y + side, 10));
    }
    const Pictures px = draw_both(s);
    ASSERT_EQ(px.gpu.size(), size_t(496 * 384));
    size_t gpu_fused = 0;
    for (size_t k = 0; k < cases.size(); k++) {
        const int x = int(k) % columns * side + side / 2, y = int(k) / columns * side + side / 2;
        const Case& c = cases[k];
        const uint32_t gpu = px.gpu_at(x, y) & 255, software = px.software_at(x, y) & 255;
        ASSERT_EQ(software, c.separate) << "c " << c.c << ", f " << c.f;
        if (c.separate == c.fused) {
            EXPECT_EQ(gpu, c.separate) << "c " << c.c << ", f " << c.f;
        } else {
            EXPECT_TRUE(gpu == c.separate || gpu == c.fused) << "c " << c.c << ", f " << c.f << ": " << gpu;
            gpu_fused += gpu == c.fused;
        }
    }
    std::printf("%zu of %zu fogged greys are a step apart rounded separately or fused; the GPU fused %zu\n", apart,
                cases.size(), gpu_fused);
}

}  // namespace
