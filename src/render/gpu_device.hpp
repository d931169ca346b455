// The program's one GPU device: made for the game window (or without one), described for the log and
// problem reports, and the maker of every built-in shader and of the simple full-screen pipelines.
#pragma once

#include "render/gpu/gpu.hpp"

#include <cstdint>
#include <optional>
#include <string>

struct SDL_Window;

// A built-in program in the forms it comes in. This build carries SPIR-V only; msl stays empty.
struct ShaderCode {
    const uint8_t* spirv = nullptr;
    uint64_t spirv_size = 0;
    const char* msl = "";  // entry point "main0"
};

// Resources a program uses: samplers, uniform buffers, storage buffers (in that order).
struct ShaderNeeds {
    uint32_t samplers = 0;
    uint32_t uniform_buffers = 0;
    uint32_t storage_buffers = 0;
};

struct GpuDevice {
    gpu::Device* device = nullptr;
    SDL_Window* window = nullptr;  // claimed for the device; none for a windowless one
    bool started_video = false;    // the windowless creation started SDL's video and stops it again
    bool mailbox = false;          // the swapchain was switched to mailbox presentation
    std::string error;             // the last failure's message
};

// The window must have been made with SDL_WINDOW_VULKAN.
bool create_gpu_device(GpuDevice& gpu, SDL_Window* window, bool vsync);
bool create_windowless_gpu_device(GpuDevice& gpu);
void destroy_gpu_device(GpuDevice& gpu);
std::string gpu_driver_name(const GpuDevice& gpu);
std::string describe_gpu_device(const GpuDevice& gpu);
// Whether the device draws on the processor (lavapipe): every pixel then costs the CPU.
bool gpu_is_cpu(const GpuDevice& gpu);
gpu::Shader* create_shader(GpuDevice& gpu, const ShaderCode& code, gpu::ShaderStage stage, ShaderNeeds needs);
gpu::GraphicsPipeline* make_fullscreen_pipeline(GpuDevice& gpu, const ShaderCode& fragment, unsigned samplers);

// Which form of a program a device with these shader formats gets: SPIR-V whenever it is taken.
struct ShaderChoice {
    const uint8_t* code = nullptr;
    size_t size = 0;
    const char* entrypoint = "";
    gpu::ShaderFormat format = gpu::shader_format_invalid;
};
std::optional<ShaderChoice> choose_shader_code(gpu::ShaderFormat formats, const ShaderCode& code);
