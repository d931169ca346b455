// The GPU path's memory stays flat while the game's pictures are shown: every look, screen filter,
// 2D filter and softness in turn over a fogged 3D scene whose spot comes and goes. The software
// driver the tests run on compiles a program again for each new set of uniform values it branches
// on and keeps every copy; a program that does so shows here as a resident size that climbs by
// about a megabyte a frame. (Pictures must be presented: without presents nothing waits for the
// GPU and the queued frames alone grow the memory.)
#include "m3/render3d/tests/soft_scene.hpp"
#include "render/gpu_renderer.hpp"
#include "render/picture_presenter.hpp"
#include "render/tests/gpu_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <unistd.h>

namespace {

using Scene = m3::Real3dScene;

int64_t resident_bytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return int64_t(resident) * sysconf(_SC_PAGESIZE);
}

// A lit, fogged quad under a viewport that fills the background; in every second scene the
// background's spot is on. The colours and the spot move, so no two scenes' uniform values match.
Scene fogged_scene(int n) {
    Scene s;
    Scene::Viewport v = m3::testing::full_viewport();
    const float t = float(n % 64) / 64.0f;
    v.colour_r = 0.2f + 0.5f * t, v.colour_g = 0.4f, v.colour_b = 0.7f - 0.5f * t;
    v.tint_r = v.tint_g = v.tint_b = 0.1f;
    v.w32_b0 = 0.5f;  // the background's own light
    v.w7_level = 0, v.w36_b1 = 1;
    v.spot_x = 200 + float(n % 96), v.spot_y = 192, v.spot_w = 120, v.spot_h = 90;
    v.mask_b[0] = 1, v.mask_b[1] = 0.5f, v.mask_b[2] = 0.25f;
    if (n % 2) {
        v.w36_b2 = 0.75f;  // the spot lights the background
    } else {
        v.w37_lo = 0.5f;  // fogged by the polygon's factor, no spot
    }
    s.viewports.push_back(v);
    Scene::Polygon p = m3::testing::flat_polygon(0.2f + 0.3f * t, 0.3f, 0.4f);
    p.not_h6_16 = 1;
    p.h6_11 = 0.5f + 0.25f * t;
    m3::testing::add_polygon(s, p, m3::testing::screen_rect(v, 40, 30, 416, 324, 10));
    return s;
}

TEST(GpuMemory, TwoThousandFramesWithEverySettingKeepTheResidentSizeFlat) {
    gpu_test::ValidatedDevice dev;
    gpu::Device* d = dev.get();
    ASSERT_TRUE(d);
    PicturePresenter presenter;
    ASSERT_TRUE(setup_presenter(presenter, dev.gpu)) << dev.gpu.error;
    gpu::set_offscreen_swapchain_size(d, 496, 384);
    GpuRenderer renderer;
    ASSERT_TRUE(setup_picture_pipelines(renderer, dev.gpu, 1, 0)) << renderer.error;
    const auto device = m3::testing::blank_device();

    std::vector<uint32_t> below(496 * 384), above(496 * 384);
    for (size_t i = 0; i < below.size(); i++) {
        below[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
        above[i] = (i / 496) % 32 < 4 ? 0xFFFFFFFFu : 0;
    }
    // Settings change every frame; all 90 combinations of look, screen filter and 2D filter come
    // within the first 90 frames, so every pipeline variant exists long before frame 200.
    const int frames = 2000, baseline_frame = 200;
    int64_t baseline = 0, largest = 0;
    for (int frame = 0; frame < frames; frame++) {
        set_look(presenter, frame % 6, (frame / 6) % 3);
        set_2d_scaling(presenter, (frame / 18) % 5, frame % 4 == 0 ? 100 : 10 + frame % 90);
        // The 3D picture is the costly part on a software driver: a new one every fourth frame.
        if (frame % 4 == 0)
            submit_picture_passes(renderer, fogged_scene(frame / 4), device->sheet, m3::Real3d::sheet_texels, 1);
        if (frame % 5 == 4)
            present_picture(presenter, below.data(), below.size(), 496, 384);
        else
            present_layers(presenter, below.data(), below.size(), above.data(), above.size(), renderer.shown, 496,
                           384, 0, float(frame % 3) - 1, 0.5f);
        if (frame == baseline_frame) {
            gpu::wait_for_idle(d);
            baseline = resident_bytes();
        } else if (frame > baseline_frame && frame % 100 == 0) {
            largest = std::max(largest, resident_bytes());
        }
    }
    gpu::wait_for_idle(d);
    largest = std::max(largest, resident_bytes());
    std::printf("resident: %.1f MB at frame %d, at most %.1f MB after it\n", double(baseline) / 1048576,
                baseline_frame, double(largest) / 1048576);
#ifndef QUARREND_SANITIZED
    EXPECT_LE(largest - baseline, int64_t(16) << 20);
#else
    // A sanitizer's own memory grows the resident size by itself past frame 200: the thread
    // sanitizer's shadow by some 40 MB, the address sanitizer's quarantine of freed blocks (256 MB
    // at most) by 10 to 35 MB here. The growth this guards against took 2 GB in these frames.
    EXPECT_LE(largest - baseline, int64_t(320) << 20);
#endif
    destroy_gpu_renderer(renderer);
    destroy_presenter(presenter);
}

}  // namespace
