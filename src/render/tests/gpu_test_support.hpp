// Shared by the render tests: a windowless device with the validation layer and synchronisation
// validation on (any message fails the test), texture read-back, and PNG dumps of what went wrong.
#pragma once

#include "render/gpu_device.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace gpu_test {

// Every test device runs on lavapipe (so pixels do not depend on a developer's GPU) under validation,
// whose messages the layer counts.
inline void want_validation() {
    const char* lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    if (!std::getenv("VK_ICD_FILENAMES") && access(lavapipe, R_OK) == 0) setenv("VK_ICD_FILENAMES", lavapipe, 1);
    setenv("QUARREND_GPU_VALIDATION", "1", 1);
}

struct ValidatedDevice {
    GpuDevice gpu;
    ValidatedDevice() {
        want_validation();
        if (!create_windowless_gpu_device(gpu)) ADD_FAILURE() << "no GPU device: " << gpu.error;
    }
    ~ValidatedDevice() {
        if (gpu.device) {
            gpu::wait_for_idle(gpu.device);
            EXPECT_EQ(gpu::validation_message_count(gpu.device), 0u) << "the validation layer complained";
        }
        destroy_gpu_device(gpu);
    }
    gpu::Device* operator->() const { return gpu.device; }
    gpu::Device* get() const { return gpu.device; }
};

// Reads a whole level of a colour texture back, 4 bytes a texel (or 2 / 4 for R16 / R32 formats).
inline std::vector<uint8_t> read_texture(gpu::Device* d, gpu::Texture* t, uint32_t w, uint32_t h,
                                         uint32_t bytes_per_texel = 4, uint32_t level = 0) {
    gpu::TransferBufferCreateInfo bi;
    bi.usage = gpu::TransferBufferUsage::download;
    bi.size = w * h * bytes_per_texel;
    gpu::TransferBuffer* tb = gpu::create_transfer_buffer(d, bi);
    gpu::CommandBuffer* cb = gpu::acquire_command_buffer(d);
    gpu::CopyPass* cp = gpu::begin_copy_pass(cb);
    gpu::TextureRegion src;
    src.texture = t;
    src.mip_level = level;
    src.w = w;
    src.h = h;
    gpu::TextureTransferInfo dst;
    dst.transfer_buffer = tb;
    gpu::download_from_texture(cp, src, dst);
    gpu::end_copy_pass(cp);
    gpu::Fence* f = gpu::submit_command_buffer_and_acquire_fence(cb);
    gpu::wait_for_fences(d, true, &f, 1);
    gpu::release_fence(d, f);
    std::vector<uint8_t> out(bi.size);
    std::memcpy(out.data(), gpu::map_transfer_buffer(d, tb, false), bi.size);
    gpu::unmap_transfer_buffer(d, tb);
    gpu::release_transfer_buffer(d, tb);
    return out;
}

// Uploads w x h texels of `bytes_per_texel` bytes into level 0 of a texture.
inline void upload_texture(gpu::Device* d, gpu::Texture* t, const void* data, uint32_t w, uint32_t h,
                           uint32_t bytes_per_texel = 4, uint32_t level = 0) {
    gpu::TransferBufferCreateInfo bi;
    bi.size = w * h * bytes_per_texel;
    gpu::TransferBuffer* tb = gpu::create_transfer_buffer(d, bi);
    std::memcpy(gpu::map_transfer_buffer(d, tb, false), data, bi.size);
    gpu::unmap_transfer_buffer(d, tb);
    gpu::CommandBuffer* cb = gpu::acquire_command_buffer(d);
    gpu::CopyPass* cp = gpu::begin_copy_pass(cb);
    gpu::TextureTransferInfo src;
    src.transfer_buffer = tb;
    gpu::TextureRegion dst;
    dst.texture = t;
    dst.mip_level = level;
    dst.w = w;
    dst.h = h;
    gpu::upload_to_texture(cp, src, dst, false);
    gpu::end_copy_pass(cp);
    gpu::submit_command_buffer(cb);
    gpu::release_transfer_buffer(d, tb);
}

// Writes 0xAARRGGBB pixels as a PNG (for looking at a failure; the program's writer is elsewhere).
inline bool dump_png(const std::string& path, const std::vector<uint32_t>& pixels, int w, int h) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(w);
    image.height = png_uint_32(h);
    image.format = PNG_FORMAT_BGRA;
    return png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), w * 4, nullptr) != 0;
}

}  // namespace gpu_test
