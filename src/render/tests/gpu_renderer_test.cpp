// The 3D renderer's set-up on lavapipe under validation: target sizes and mip levels for a scale and
// side, the depth-stencil fallback, refusals with their reasons, and that rebuilds for many sizes
// give back every object and byte they took.
#include "render/gpu_renderer.hpp"

#include "render/gpu/internal.hpp"
#include "render/tests/gpu_test_support.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace {

using gpu_test::ValidatedDevice;

// New textures wait for their first layout change in the layer's set-up commands, which go out with
// the next submission; until then a released one is kept. One empty submission and an idle GPU
// let everything released go.
void settle(gpu::Device* d) {
    gpu::submit_command_buffer(gpu::acquire_command_buffer(d));
    gpu::wait_for_idle(d);
}

void expect_complete(const GpuRenderer& r) {
    EXPECT_TRUE(r.fog_pipeline && r.resolve_pipeline && r.resolve_shown_pipeline && r.sampler);
    for (int i = 0; i < 6; i++)
        EXPECT_TRUE(r.opaque_pipelines[i] && r.opaque_keep_pipelines[i] && r.translucent_pipelines[i]) << i;
    EXPECT_TRUE(r.texture_transfer && r.readback_transfer);
    EXPECT_EQ(r.texture_transfer->info.size, 8388608u);
}

TEST(GpuRendererSetup, TargetsFollowTheScaleAndSide) {
    ValidatedDevice dev;
    struct Case {
        int scale, side;
        int32_t want_scale, want_side;
        uint32_t width, height;
        int32_t levels;
    };
    const Case cases[] = {
        {0, 0, 1, 0, 496, 384, 4},
        {-3, -5, 1, 0, 496, 384, 4},
        {2, 48, 2, 48, 1184, 768, 5},
        {1, 207, 1, 207, 910, 384, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << ", side " << c.side);
        GpuRenderer r;
        ASSERT_TRUE(setup_picture_pipelines(r, dev.gpu, c.scale, c.side)) << r.error;
        EXPECT_EQ(r.scale, c.want_scale);
        EXPECT_EQ(r.side, c.want_side);
        expect_complete(r);
        for (gpu::Texture* t : {r.colour, r.layer0, r.layer1, r.composite, r.shown, r.depth_copy, r.depth_main,
                                r.depth_second}) {
            EXPECT_EQ(t->info.width, c.width);
            EXPECT_EQ(t->info.height, c.height);
        }
        EXPECT_EQ(r.shown->info.num_levels, uint32_t(c.levels));
        EXPECT_EQ(r.shown_levels, c.levels);
        EXPECT_EQ(r.readback_transfer->info.size, c.width * c.height * 4);
        EXPECT_EQ(r.texture_memory->info.format, gpu::TextureFormat::r16_uint);
        EXPECT_EQ(r.depth_format, gpu::TextureFormat::d32_float_s8_uint);
        destroy_gpu_renderer(r);
        EXPECT_EQ(r.colour, nullptr);
        EXPECT_EQ(r.scale, 1);
    }
}

TEST(GpuRendererSetup, FallsBackToD24WithoutD32) {
    ValidatedDevice dev;
    gpu::refuse_texture_format(dev.get(), gpu::TextureFormat::d32_float_s8_uint);
    GpuRenderer r;
    ASSERT_TRUE(setup_picture_pipelines(r, dev.gpu, 1, 0)) << r.error;
    EXPECT_EQ(r.depth_format, gpu::TextureFormat::d24_unorm_s8_uint);
    EXPECT_EQ(r.depth_main->info.format, gpu::TextureFormat::d24_unorm_s8_uint);
    EXPECT_EQ(r.depth_second->info.format, gpu::TextureFormat::d24_unorm_s8_uint);
    expect_complete(r);
    destroy_gpu_renderer(r);
    gpu::refuse_texture_format(dev.get(), gpu::TextureFormat::invalid);
}

// Refusals say why, and the teardown of a half-made renderer gives everything back.
TEST(GpuRendererSetup, FailuresGiveTheirReasonAndLeaveNothingBehind) {
    ValidatedDevice dev;
    gpu::Device* d = dev.get();
    {
        // The first set-up makes the device's lasting caches (descriptor set layouts).
        GpuRenderer warm;
        ASSERT_TRUE(setup_picture_pipelines(warm, dev.gpu, 1, 0)) << warm.error;
        destroy_gpu_renderer(warm);
    }
    settle(d);
    const uint64_t objects = gpu::live_object_count(d), bytes = gpu::device_memory_bytes(d);

    GpuRenderer none;
    GpuDevice no_device;
    EXPECT_FALSE(setup_picture_pipelines(none, no_device, 1, 0));
    EXPECT_EQ(none.error, "no GPU device");
    destroy_gpu_renderer(none);

    gpu::override_shader_formats(d, gpu::shader_format_dxil);
    GpuRenderer no_format;
    EXPECT_FALSE(setup_picture_pipelines(no_format, dev.gpu, 1, 0));
    EXPECT_EQ(no_format.error, "no shader format this device takes");
    destroy_gpu_renderer(no_format);
    gpu::override_shader_formats(d, 0);

    for (int64_t after : {0, 3, 8}) {
        SCOPED_TRACE(testing::Message() << "allocation " << after << " fails");
        gpu::fail_allocation_after(d, after);
        GpuRenderer r;
        EXPECT_FALSE(setup_picture_pipelines(r, dev.gpu, 1, 0));
        EXPECT_NE(r.error.find("couldn't allocate"), std::string::npos) << r.error;
        destroy_gpu_renderer(r);
        gpu::fail_allocation_after(d, -1);
    }
    settle(d);
    EXPECT_EQ(gpu::live_object_count(d), objects);
    EXPECT_EQ(gpu::device_memory_bytes(d), bytes);
}

TEST(GpuRendererLifetime, RebuildsForManySizesGiveEverythingBack) {
    ValidatedDevice dev;
    gpu::Device* d = dev.get();
    {
        GpuRenderer warm;
        ASSERT_TRUE(setup_picture_pipelines(warm, dev.gpu, 1, 0)) << warm.error;
        destroy_gpu_renderer(warm);
    }
    settle(d);
    const uint64_t objects = gpu::live_object_count(d), bytes = gpu::device_memory_bytes(d);
    GpuRenderer r;
    for (auto [scale, side] : {std::pair{1, 0}, {2, 59}, {3, 93}, {1, 207}, {4, 0}, {2, 48}, {1, 1}}) {
        destroy_gpu_renderer(r);
        ASSERT_TRUE(setup_picture_pipelines(r, dev.gpu, scale, side)) << r.error;
    }
    destroy_gpu_renderer(r);
    settle(d);
    EXPECT_EQ(gpu::live_object_count(d), objects);
    EXPECT_EQ(gpu::device_memory_bytes(d), bytes);
}

}  // namespace
