// Objects released while frames still use them are destroyed once those frames finish: thousands of
// frames that make and release textures, buffers and transfer buffers, upload every frame and present
// (sometimes with a capture) end with the live objects and device memory they had after a hundred.
#include "render/picture_presenter.hpp"
#include "render/tests/gpu_test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(GpuLifetime, ThousandsOfFramesLeaveNothingBehind) {
    gpu_test::ValidatedDevice dev;
    gpu::Device* d = dev.get();
    ASSERT_TRUE(d);
    PicturePresenter presenter;
    ASSERT_TRUE(setup_presenter(presenter, dev.gpu)) << dev.gpu.error;
    gpu::set_offscreen_swapchain_size(d, 64, 48);
    std::vector<uint32_t> picture(32 * 24);
    std::vector<uint32_t> plane(40 * 24);
    uint64_t objects = 0, bytes = 0;
    // Ends on the picture width it had at frame 100.
    const int frames = 2000, width_period = 400;
    for (int frame = 0; frame < frames; frame++) {
        // A texture and buffers made, filled and dropped within the frame, of changing sizes.
        uint32_t side = 8 + uint32_t(frame % 5) * 8;
        gpu::TextureCreateInfo ti;
        ti.format = gpu::TextureFormat::b8g8r8a8_unorm;
        ti.usage = gpu::texture_usage_sampler | gpu::texture_usage_color_target;
        ti.width = ti.height = side;
        gpu::Texture* t = gpu::create_texture(d, ti);
        gpu::BufferCreateInfo bi;
        bi.usage = gpu::buffer_usage_vertex | gpu::buffer_usage_graphics_storage_read;
        bi.size = 256 + side;
        gpu::Buffer* b = gpu::create_buffer(d, bi);
        gpu::TransferBufferCreateInfo tbi;
        tbi.size = side * side * 4;
        gpu::TransferBuffer* tb = gpu::create_transfer_buffer(d, tbi);
        ASSERT_TRUE(t && b && tb) << gpu::get_error();
        std::memset(gpu::map_transfer_buffer(d, tb, true), frame & 0xFF, tbi.size);
        gpu::unmap_transfer_buffer(d, tb);
        gpu::CommandBuffer* cb = gpu::acquire_command_buffer(d);
        gpu::CopyPass* cp = gpu::begin_copy_pass(cb);
        gpu::TextureTransferInfo src;
        src.transfer_buffer = tb;
        gpu::TextureRegion region;
        region.texture = t;
        region.w = region.h = side;
        gpu::upload_to_texture(cp, src, region, false);
        gpu::upload_to_buffer(cp, {tb, 0}, {b, 0, bi.size}, true);
        gpu::end_copy_pass(cp);
        gpu::submit_command_buffer(cb);

        for (auto& px : picture) px = 0xFF000000u | uint32_t(frame * 2654435761u);
        if (frame % 7 == 3) {
            present_layers(presenter, plane.data(), plane.size(), plane.data(), plane.size(), t, 32, 24, 4, 0, 0);
        } else {
            if (frame % 50 == 10) presenter.capture_width = 64, presenter.capture_height = 48;
            present_picture(presenter, picture.data(), picture.size(), 32 + (frame / width_period) % 2, 24);
        }
        std::vector<uint32_t> shot;
        int w, h;
        take_picture(presenter, shot, w, h);
        gpu::release_texture(d, t);
        gpu::release_buffer(d, b);
        gpu::release_transfer_buffer(d, tb);
        if (frame == 99) {
            gpu::wait_for_idle(d);
            objects = gpu::live_object_count(d);
            bytes = gpu::device_memory_bytes(d);
        }
    }
    gpu::wait_for_idle(d);
    EXPECT_EQ(gpu::live_object_count(d), objects);
    EXPECT_EQ(gpu::device_memory_bytes(d), bytes);
    destroy_presenter(presenter);
}

}  // namespace
