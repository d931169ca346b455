// GPU device creation, description and shader creation over the program's GPU layer.
#include "render/gpu_device.hpp"

#include "render/shader_code.hpp"

#include <SDL.h>

#include <cstring>

namespace {

// The four properties SDL is asked for: SPIR-V and MSL shaders, no debug mode (Metal's family-1
// allowance has no meaning on Vulkan).
gpu::DeviceCreateInfo device_request() {
    gpu::DeviceCreateInfo info;
    info.shader_formats = gpu::shader_format_spirv | gpu::shader_format_msl;
    info.debug_mode = false;
    return info;
}

}  // namespace

// On failure g.error holds the reason and g.device is null. Not getting mailbox is no failure:
// g.mailbox just tells whether the switch worked, and with vsync the present mode is left as the
// claim set it.
bool create_gpu_device(GpuDevice& g, SDL_Window* window, bool vsync) {
    g.device = gpu::create_device(device_request());
    if (!g.device) {
        g.error = gpu::get_error();
        return false;
    }
    if (!gpu::claim_window(g.device, window)) {
        // Read before the device is destroyed, so the teardown can't change the message.
        g.error = gpu::get_error();
        gpu::destroy_device(g.device);
        g.device = nullptr;
        return false;
    }
    // Stored only once the claim has worked, so destroy_gpu_device never releases a window that
    // wasn't claimed.
    g.window = window;
    if (vsync) return true;
    if (gpu::window_supports_present_mode(g.device, window, gpu::PresentMode::mailbox))
        g.mailbox = gpu::set_swapchain_parameters(g.device, window, gpu::SwapchainComposition::sdr,
                                                  gpu::PresentMode::mailbox);
    return true;
}

bool create_windowless_gpu_device(GpuDevice& g) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        g.error = SDL_GetError();
        return false;
    }
    // Set before the device is made, so destroy_gpu_device gives the video subsystem back even
    // when device creation fails. SDL counts these starts, so each needs its own quit.
    g.started_video = true;
    g.device = gpu::create_device(device_request());
    if (!g.device) {
        g.error = gpu::get_error();
        return false;
    }
    return true;
}

// Releases the window while its device still exists, then the device, then SDL video if it was
// started here. Clearing the handles and the flag makes a second call harmless. It also wipes
// g.error, so read that first after a failure.
void destroy_gpu_device(GpuDevice& g) {
    if (g.device) {
        if (g.window) gpu::release_window(g.device, g.window);
        gpu::destroy_device(g.device);
    }
    g.device = nullptr;
    g.window = nullptr;
    if (g.started_video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    g.started_video = false;
    g.error.clear();
}

std::string gpu_driver_name(const GpuDevice& g) { return g.device ? gpu::get_device_driver(g.device) : "none"; }

bool gpu_is_cpu(const GpuDevice& g) { return g.device && gpu::get_device_properties(g.device).cpu; }

// Empty properties are left out one by one, and driver_info stands in for a missing
// driver_version. With no card name, no driver name and version 1.2, the text is "unknown card (",
// the GPU driver's name, then "; driver 1.2)".
std::string describe_gpu_device(const GpuDevice& g) {
    if (!g.device) return "none";
    gpu::DeviceProperties p = gpu::get_device_properties(g.device);
    const std::string& version = p.driver_version.empty() ? p.driver_info : p.driver_version;
    std::string text = p.name.empty() ? "unknown card" : p.name;
    text += " (" + gpu_driver_name(g);
    if (!p.driver_name.empty() || !version.empty()) {
        text += "; driver";
        if (!p.driver_name.empty()) text += " " + p.driver_name;
        if (!version.empty()) text += " " + version;
    }
    return text + ")";
}

// formats is a bit mask, and SPIR-V wins when both bits are set. The result points at the shader
// code rather than copying it, so the code must outlive the choice.
std::optional<ShaderChoice> choose_shader_code(gpu::ShaderFormat formats, const ShaderCode& code) {
    if (formats & gpu::shader_format_spirv)
        return ShaderChoice{code.spirv, size_t(code.spirv_size), "main", gpu::shader_format_spirv};
    if (formats & gpu::shader_format_msl) {
        // std::strlen can't take a null pointer, so a missing msl is replaced first. The entry
        // point differs as well, since Metal doesn't allow a shader function called main.
        const char* msl = code.msl ? code.msl : "";
        return ShaderChoice{reinterpret_cast<const uint8_t*>(msl), std::strlen(msl), "main0", gpu::shader_format_msl};
    }
    return std::nullopt;
}

// Returns null with the reason in g.error; otherwise the caller must release the shader. The
// counts in needs are passed on unchecked, so they have to match what the shader code declares.
gpu::Shader* create_shader(GpuDevice& g, const ShaderCode& code, gpu::ShaderStage stage, ShaderNeeds needs) {
    if (!g.device) {
        g.error = "no GPU device";
        return nullptr;
    }
    auto choice = choose_shader_code(gpu::get_shader_formats(g.device), code);
    if (!choice) {
        g.error = "no shader format this device takes";
        return nullptr;
    }
    gpu::ShaderCreateInfo info;
    info.code = choice->code;
    info.code_size = choice->size;
    info.entrypoint = choice->entrypoint;
    info.format = choice->format;
    info.stage = stage;
    info.num_samplers = needs.samplers;
    info.num_uniform_buffers = needs.uniform_buffers;
    info.num_storage_buffers = needs.storage_buffers;
    info.num_storage_textures = 0;
    gpu::Shader* shader = gpu::create_shader(g.device, info);
    if (!shader) g.error = gpu::get_error();
    return shader;
}

// Both shaders are tried before either is checked, so if both fail, g.error keeps the fragment
// shader's message. With no device both come back null, and the function returns null without
// touching the GPU layer.
gpu::GraphicsPipeline* make_fullscreen_pipeline(GpuDevice& g, const ShaderCode& fragment, unsigned samplers) {
    gpu::Shader* vs = create_shader(g, fullscreen_vertex_code, gpu::ShaderStage::vertex, {0, 0, 0});
    gpu::Shader* fs = create_shader(g, fragment, gpu::ShaderStage::fragment, {samplers, 1, 0});
    gpu::GraphicsPipeline* pipeline = nullptr;
    if (vs && fs) {
        gpu::ColorTargetDescription target;
        // A pipeline has to match the format of the target it draws to, so a claimed window's own
        // format is used. It may be either byte order; without a window the target is B8G8R8A8.
        target.format = g.window ? gpu::get_swapchain_texture_format(g.device, g.window)
                                 : gpu::TextureFormat::b8g8r8a8_unorm;
        gpu::GraphicsPipelineCreateInfo info;
        info.vertex_shader = vs;
        info.fragment_shader = fs;
        info.primitive_type = gpu::PrimitiveType::triangle_list;
        info.rasterizer_state = gpu::RasterizerState{};  // fill, no culling, counter-clockwise, no depth clip
        // Points at a local, which is enough because the pipeline is created within the same
        // block.
        info.target_info.color_target_descriptions = &target;
        info.target_info.num_color_targets = 1;
        pipeline = gpu::create_graphics_pipeline(g.device, info);
        if (!pipeline) g.error = gpu::get_error();
    }
    // The shaders are needed only while the pipeline is being made, so they are released whether
    // or not that worked. Each is tested by itself because one may exist without the other.
    if (vs) gpu::release_shader(g.device, vs);
    if (fs) gpu::release_shader(g.device, fs);
    return pipeline;
}
