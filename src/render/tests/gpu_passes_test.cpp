// One frame of the GPU 3D picture on lavapipe under validation: a blank scene, the texture sheet's
// changed rows, viewports that are empty on the target or beyond the device's limits, the side and
// scale on the viewport, the background alone and drawn once while it stays, frames in flight before a read-back, the generator's
// scenes with either depth-stencil format, and rebuilds between frames.
#include "render/gpu_renderer.hpp"

#include "m3/real3d/scene_builder.hpp"
#include "m3/real3d/tests/scene_expect.hpp"
#include "m3/real3d/tests/scene_fixtures.hpp"
#include "render/tests/gpu_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using Scene = m3::Real3dScene;
using gpu_test::ValidatedDevice;

constexpr size_t sheet_texels = 2048 * 2048;

Scene::Viewport viewport(float x, float y, float w, float h) {
    Scene::Viewport v;
    v.x = x, v.y = y, v.width = w, v.height = h;
    v.left = -1, v.right = 1, v.bottom = -1, v.top = 1;
    return v;
}

// A triangle far wider than its viewport's window, so it covers the whole viewport.
void add_cover(Scene& s, int viewport_index, float r, float g, float b) {
    Scene::Polygon p;
    p.colour[0] = r, p.colour[1] = g, p.colour[2] = b, p.colour[3] = 1;
    p.viewport = int16_t(viewport_index);
    p.priority = s.viewports[size_t(viewport_index)].priority;
    p.first_vertex = int32_t(s.vertices.size());
    p.vertex_count = 3;
    s.polygons.push_back(p);
    for (auto [x, y] : {std::pair{-100.0f, -100.0f}, {100.0f, -100.0f}, {0.0f, 100.0f}}) {
        Scene::Vertex v;
        v.x = x, v.y = y, v.z = -5;
        s.vertices.push_back(v);
    }
}

uint32_t argb(float r, float g, float b, float a = 1) {
    auto c = [](float v) { return uint32_t(std::lround(v * 255)); };
    return c(a) << 24 | c(r) << 16 | c(g) << 8 | c(b);
}

struct Fixture {
    ValidatedDevice dev;
    GpuRenderer r;
    std::vector<uint16_t> sheet = std::vector<uint16_t>(sheet_texels);
    Fixture(int scale = 1, int side = 0) { EXPECT_TRUE(setup_picture_pipelines(r, dev.gpu, scale, side)) << r.error; }
    ~Fixture() { destroy_gpu_renderer(r); }
    std::vector<uint32_t> draw(const Scene& s, int64_t source = 1) {
        std::vector<uint32_t> out;
        submit_picture_passes(r, s, sheet.data(), sheet.size(), source, &out);
        EXPECT_EQ(out.size(), size_t(r.width()) * r.height());
        return out;
    }
    std::vector<uint16_t> sheet_on_gpu() {
        auto bytes = gpu_test::read_texture(dev.get(), r.texture_memory, 2048, 2048, 2);
        std::vector<uint16_t> texels(sheet_texels);
        std::memcpy(texels.data(), bytes.data(), bytes.size());
        return texels;
    }
};

TEST(GpuPass, ABlankSceneIsWhiteAndUploadsNothing) {
    Fixture f;
    Scene s;
    s.blank = 1;
    const auto px = f.draw(s);
    ASSERT_FALSE(px.empty());
    for (uint32_t p : px) ASSERT_EQ(p, 0xFFFFFFFFu);
    EXPECT_EQ(f.r.texture_source, -1);
    for (uint32_t c : f.r.buffer_capacity) EXPECT_EQ(c, 0u);
    // shown too, premultiplied white.
    auto shown = gpu_test::read_texture(f.dev.get(), f.r.shown, uint32_t(f.r.width()), uint32_t(f.r.height()));
    EXPECT_TRUE(std::all_of(shown.begin(), shown.end(), [](uint8_t b) { return b == 255; }));
}

TEST(GpuPass, OnlyTheChangedSheetRowsAreUploaded) {
    Fixture f;
    Scene s;
    s.viewports.push_back(viewport(0, 0, 496, 384));
    for (size_t i = 0; i < sheet_texels; i++) f.sheet[i] = uint16_t(i * 7);
    f.draw(s);
    EXPECT_EQ(f.r.texture_source, 1);
    EXPECT_EQ(f.sheet_on_gpu(), f.sheet);

    // Rows 3-7 and 100-101 are announced; row 50 changes unannounced and keeps its old texels.
    std::vector<uint16_t> before = f.sheet;
    for (int row : {3, 7, 50, 100, 101})
        for (int x = 0; x < 2048; x++) f.sheet[size_t(row) * 2048 + x] = uint16_t(0xA000 + row + x);
    f.r.dirty_runs = {{3, 5}, {100, 2}};
    f.draw(s);
    EXPECT_TRUE(f.r.dirty_runs.empty());
    std::vector<uint16_t> want = f.sheet;
    std::copy_n(before.begin() + 50 * 2048, 2048, want.begin() + 50 * 2048);
    EXPECT_EQ(f.sheet_on_gpu(), want);

    // A sheet of another size is not uploaded and its runs wait.
    f.r.dirty_runs = {{50, 1}};
    submit_picture_passes(f.r, s, f.sheet.data(), 2048 * 1024, 1);
    EXPECT_EQ(f.r.dirty_runs.size(), 1u);
    // Runs holding 2049 rows send the whole sheet, row 50 with it.
    f.r.dirty_runs = {{0, 2048}, {50, 1}};
    f.draw(s);
    EXPECT_EQ(f.sheet_on_gpu(), f.sheet);
    // Another source is uploaded whole.
    f.sheet[5] = 0x1234;
    f.draw(s, 2);
    EXPECT_EQ(f.r.texture_source, 2);
    EXPECT_EQ(f.sheet_on_gpu(), f.sheet);
}

TEST(GpuPass, ViewportsEmptyOnTheTargetOrBeyondTheDeviceAreSkipped) {
    {
        // At scale 8 a 16,000-pixel viewport is 128,000 target pixels wide: skipped, validation silent.
        Fixture f(8, 0);
        Scene s;
        s.viewports.push_back(viewport(0, 0, 16000, 384));
        add_cover(s, 0, 1, 0, 0);
        const auto px = f.draw(s);
        EXPECT_EQ(f.r.draws, 0u);
        EXPECT_TRUE(std::all_of(px.begin(), px.end(), [](uint32_t p) { return p == 0; }));
    }
    Fixture f;
    Scene s;
    s.viewports.push_back(viewport(600, 0, 100, 100));  // right of the picture: an empty scissor
    s.viewports.push_back(viewport(0, 0, 496, 384));
    s.viewports.push_back(viewport(0, 0, 200, 100));
    add_cover(s, 0, 1, 0, 0);
    add_cover(s, 0, 1, 0, 0);
    add_cover(s, 1, 0, 1, 0);
    s.polygons[1].h6_3 = 1;  // a batch of its own, in the same viewport: tried again and skipped
    add_cover(s, 2, 0, 0, 1);
    const auto px = f.draw(s);
    ASSERT_EQ(f.r.layer_groups.size(), 1u);
    EXPECT_EQ(f.r.layer_groups[0].opaque.size(), 4u);
    EXPECT_EQ(f.r.draws, 2u);
    EXPECT_EQ(px[10 * 496 + 10], argb(0, 0, 1));
    EXPECT_EQ(px[300 * 496 + 300], argb(0, 1, 0));
}

TEST(GpuPass, TheSideAndScaleMoveTheViewport) {
    Fixture f(2, 48);
    Scene s;
    s.viewports.push_back(viewport(0, 0, 300, 384));
    add_cover(s, 0, 1, 0, 0);
    const auto px = f.draw(s);
    ASSERT_EQ(f.r.width(), 1184);
    const size_t row = 400 * 1184;
    EXPECT_EQ(px[row + 95], 0u);
    EXPECT_EQ(px[row + 96], argb(1, 0, 0));
    EXPECT_EQ(px[row + 695], argb(1, 0, 0));
    EXPECT_EQ(px[row + 696], 0u);
    EXPECT_EQ(f.r.passes, 1u);
    EXPECT_EQ(f.r.draws, 1u);
}

TEST(GpuPass, WithoutLayerGroupsTheBackgroundAlone) {
    Fixture f(1, 16);
    Scene s;
    s.keep_empty = 1;
    Scene::Viewport v = viewport(-16, 0, 528, 384);
    v.colour_r = 0.2f, v.colour_g = 0.4f, v.colour_b = 0.6f;
    v.w32_b0 = 0.6f;  // the light viewport; its alpha
    v.w36_b0 = 0.1f;  // and its own match
    v.w37_b2 = 1;
    s.viewports.push_back(v);
    const auto px = f.draw(s);
    EXPECT_TRUE(f.r.layer_groups.empty());
    EXPECT_EQ(f.r.passes, 0u);
    for (size_t i : {size_t(0), size_t(200 * 528 + 300), px.size() - 1}) EXPECT_EQ(px[i], argb(0.2f, 0.4f, 0.6f, 0.6f));
}

// A frame whose picture is its viewports' backgrounds alone is drawn once while they stay bit for
// bit the same; anything else drawn in between, or a read-back, draws it again.
TEST(GpuPass, BackgroundsAloneAreDrawnOnceWhileTheViewportsStay) {
    Fixture f;
    Scene backgrounds;
    Scene::Viewport v = viewport(0, 0, 496, 384);
    v.colour_r = 0.2f, v.colour_g = 0.4f, v.colour_b = 0.6f;
    v.w32_b0 = 0.6f, v.w36_b0 = 0.1f, v.w37_b2 = 1;
    backgrounds.viewports.push_back(v);
    Scene recoloured = backgrounds, signed_zero = backgrounds, covered = backgrounds, blank = backgrounds,
          two = backgrounds;
    recoloured.viewports[0].colour_g = 0.5f;
    signed_zero.viewports[0].spot_x = -0.0f;  // equal as a number, another picture where it divides
    add_cover(covered, 0, 1, 0, 0);
    blank.blank = 1;
    two.viewports.push_back(viewport(0, 0, 100, 100));
    const auto shown = [&] {
        return gpu_test::read_texture(f.dev.get(), f.r.shown, uint32_t(f.r.width()), uint32_t(f.r.height()));
    };
    const auto submit = [&](const Scene& s) {
        const int64_t before = f.r.picture_serial;
        submit_picture_passes(f.r, s, f.sheet.data(), f.sheet.size(), 1);
        return f.r.picture_serial != before;
    };
    ASSERT_TRUE(submit(backgrounds));
    const auto first = shown();
    EXPECT_FALSE(submit(backgrounds));
    EXPECT_EQ(shown(), first);

    struct Case {
        const char* name;
        const Scene* between;  // drawn before the backgrounds again; none: a read-back of them
        bool drawn_again;      // whether the backgrounds after it are drawn
    } cases[] = {
        {"another colour", &recoloured, true},  {"-0 for +0", &signed_zero, true}, {"a polygon", &covered, true},
        {"blank", &blank, true},                {"one viewport more", &two, true}, {"a read-back", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.between) {
            EXPECT_TRUE(submit(*c.between));
        } else {
            f.draw(backgrounds);
        }
        EXPECT_EQ(submit(backgrounds), c.drawn_again);
        EXPECT_FALSE(submit(backgrounds));
        EXPECT_EQ(shown(), first);
    }
}

TEST(GpuPass, FramesInFlightThenOneReadBack) {
    Fixture f;
    Scene s;
    s.viewports.push_back(viewport(0, 0, 496, 384));
    add_cover(s, 0, 0, 0, 0);
    f.draw(s);
    for (int frame = 0; frame < 6; frame++) {
        s.polygons[0].colour[0] = float(frame) / 8;
        for (int x = 0; x < 2048; x++) f.sheet[size_t(frame * 10) * 2048 + x] = uint16_t(frame + x);
        f.r.dirty_runs = {{frame * 10, 1}};
        submit_picture_passes(f.r, s, f.sheet.data(), f.sheet.size(), 1);
    }
    s.polygons[0].colour[1] = 1;
    const auto px = f.draw(s);
    EXPECT_EQ(px[1000], argb(5.0f / 8, 1, 0));
    EXPECT_EQ(f.sheet_on_gpu(), f.sheet);
}

Scene generator_scene(const m3::testing::LoadedDump& dump) {
    m3::Real3dSceneBuilder builder;
    Scene s;
    builder.build(*dump.device, s);
    return s;
}

// The generator's scenes draw something besides the background, and alike with D24 depth. The heavy
// scene stacks copies of its model 0.001 apart in depth, closer than 24 bits can tell at its
// distance, so only the cases scene is compared.
TEST(GpuPass, GeneratorScenesAlikeWithEitherDepthFormat) {
    const auto dir = m3::testing::scene_fixtures();
    for (const char* name : {"cases"}) {
        SCOPED_TRACE(name);
        auto dump = m3::testing::load_dump(dir, name);
        const Scene scene = generator_scene(dump);
        std::vector<uint32_t> pictures[2];
        for (int d24 = 0; d24 < 2; d24++) {
            ValidatedDevice dev;
            if (d24) gpu::refuse_texture_format(dev.get(), gpu::TextureFormat::d32_float_s8_uint);
            GpuRenderer r;
            r.whole_quads = true;
            ASSERT_TRUE(setup_picture_pipelines(r, dev.gpu, 1, 0)) << r.error;
            submit_picture_passes(r, scene, dump.device->sheet, m3::Real3d::sheet_texels, 1, &pictures[d24]);
            EXPECT_GT(r.draws, 0u);
            destroy_gpu_renderer(r);
        }
        ASSERT_EQ(pictures[0].size(), pictures[1].size());
        size_t differ = 0, distinct = 0;
        for (size_t i = 0; i < pictures[0].size(); i++) {
            differ += pictures[0][i] != pictures[1][i];
            distinct += pictures[0][i] != pictures[0][0];
        }
        EXPECT_GT(distinct, pictures[0].size() / 10);
        // Two of the cases scene's polygons lie in one plane and fight for depth; with 24-bit depth
        // their ties fall otherwise, and nowhere else.
        EXPECT_LT(differ, pictures[0].size() / 200) << differ << " pixels differ";
    }
}

TEST(GpuRendererLifetime, FramesBetweenRebuildsGiveEverythingBack) {
    ValidatedDevice dev;
    gpu::Device* d = dev.get();
    const auto dump = m3::testing::load_dump(m3::testing::scene_fixtures(), "cases");
    const Scene scene = generator_scene(dump);
    auto settle = [d] {
        gpu::submit_command_buffer(gpu::acquire_command_buffer(d));
        gpu::wait_for_idle(d);
    };
    uint64_t objects = 0, bytes = 0;
    GpuRenderer r;
    const std::pair<int, int> sizes[] = {{1, 0}, {2, 59}, {1, 207}, {3, 0}, {1, 0}};
    for (size_t i = 0; i < std::size(sizes); i++) {
        ASSERT_TRUE(setup_picture_pipelines(r, dev.gpu, sizes[i].first, sizes[i].second)) << r.error;
        for (int frame = 0; frame < 3; frame++) {
            r.dirty_runs = {{frame, 1}};
            submit_picture_passes(r, scene, dump.device->sheet, m3::Real3d::sheet_texels, 1);
        }
        destroy_gpu_renderer(r);
        settle();
        if (i == 0) {
            objects = gpu::live_object_count(d);
            bytes = gpu::device_memory_bytes(d);
        }
    }
    EXPECT_EQ(gpu::live_object_count(d), objects);
    EXPECT_EQ(gpu::device_memory_bytes(d), bytes);
}

}  // namespace
