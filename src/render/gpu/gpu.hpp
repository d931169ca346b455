// The program's GPU layer: a small set of calls over Vulkan shaped like the part of SDL3's GPU
// interface that the picture presenter, the 3D renderer and the menu's render backend use (the list of
// SDL calls against ours is in sdl3_calls.md beside this file). Both drawers share one device.
//
// What the layer hides, as SDL did: objects released while the GPU still uses them are destroyed only
// when the command buffers using them have finished; transfer buffers, buffers and textures can be
// cycled (a fresh instance when the current one is still in use); barriers and image layouts between
// copies, render passes, shader reads and presentation are inserted by the layer; the clip space has
// y pointing up and the framebuffer origin at the top left (the viewport is flipped for Vulkan); the
// scissor is clamped to the render target.
//
// Windows: a window given to claim_window must have been made with SDL_WINDOW_VULKAN, or
// SDL_Vulkan_CreateSurface fails (whoever makes the program's window at start-up must pass it). A device
// without a window gets a stand-in swapchain: an offscreen B8G8R8A8_UNORM target of a chosen size that
// wait_and_acquire_swapchain_texture returns for a null window, so the present path runs unchanged.
//
// Shaders are SPIR-V in SDL's resource layout: set 0 holds the vertex stage's sampled textures then
// its storage buffers, set 1 its uniform buffers; set 2 and set 3 the same for the fragment stage.
//
// Debugging: QUARREND_GPU_VALIDATION=1 (or DeviceCreateInfo::validation) loads the Khronos validation
// layer with synchronisation validation and counts its messages (validation_message_count).
//
// Everything runs on one thread (the window's); the layer takes no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct SDL_Window;

namespace gpu {

struct Device;
struct Texture;
struct Buffer;
struct TransferBuffer;
struct Sampler;
struct Shader;
struct GraphicsPipeline;
struct CommandBuffer;
struct RenderPass;
struct CopyPass;
struct Fence;

// ---- formats and flags ------------------------------------------------------------------------

using ShaderFormat = uint32_t;
constexpr ShaderFormat shader_format_invalid = 0;
constexpr ShaderFormat shader_format_private = 1u << 0;
constexpr ShaderFormat shader_format_spirv = 1u << 1;
constexpr ShaderFormat shader_format_dxbc = 1u << 2;
constexpr ShaderFormat shader_format_dxil = 1u << 3;
constexpr ShaderFormat shader_format_msl = 1u << 4;
constexpr ShaderFormat shader_format_metallib = 1u << 5;

enum class ShaderStage { vertex, fragment };

enum class TextureFormat {
    invalid,
    r8g8b8a8_unorm,
    b8g8r8a8_unorm,
    r8g8b8a8_unorm_srgb,
    b8g8r8a8_unorm_srgb,
    r16_uint,
    r32_float,
    d24_unorm_s8_uint,
    d32_float_s8_uint,
};

enum class TextureType { texture_2d };

using TextureUsage = uint32_t;
constexpr TextureUsage texture_usage_sampler = 1u << 0;
constexpr TextureUsage texture_usage_color_target = 1u << 1;
constexpr TextureUsage texture_usage_depth_stencil_target = 1u << 2;

using BufferUsage = uint32_t;
constexpr BufferUsage buffer_usage_vertex = 1u << 0;
constexpr BufferUsage buffer_usage_index = 1u << 1;
constexpr BufferUsage buffer_usage_graphics_storage_read = 1u << 3;

enum class TransferBufferUsage { upload, download };

enum class PresentMode { vsync, immediate, mailbox };
enum class SwapchainComposition { sdr, sdr_linear, hdr_extended_linear, hdr10_st2084 };

enum class Filter { nearest, linear };
enum class SamplerMipmapMode { nearest, linear };
enum class SamplerAddressMode { repeat, mirrored_repeat, clamp_to_edge };

enum class PrimitiveType { triangle_list, triangle_strip, line_list, line_strip, point_list };
enum class FillMode { fill, line };
enum class CullMode { none, front, back };
enum class FrontFace { counter_clockwise, clockwise };

enum class CompareOp { invalid, never, less, equal, less_or_equal, greater, not_equal, greater_or_equal, always };
enum class StencilOp {
    invalid, keep, zero, replace, increment_and_clamp, decrement_and_clamp, invert, increment_and_wrap,
    decrement_and_wrap,
};
enum class BlendFactor {
    invalid, zero, one, src_color, one_minus_src_color, dst_color, one_minus_dst_color, src_alpha,
    one_minus_src_alpha, dst_alpha, one_minus_dst_alpha, constant_color, one_minus_constant_color,
    src_alpha_saturate,
};
enum class BlendOp { invalid, add, subtract, reverse_subtract, min, max };

using ColorComponentFlags = uint8_t;
constexpr ColorComponentFlags color_component_r = 1u << 0;
constexpr ColorComponentFlags color_component_g = 1u << 1;
constexpr ColorComponentFlags color_component_b = 1u << 2;
constexpr ColorComponentFlags color_component_a = 1u << 3;

enum class VertexElementFormat {
    invalid,
    int1, int2, int3, int4,
    uint1, uint2, uint3, uint4,
    float1, float2, float3, float4,
    ubyte4, ubyte4_norm,
};
enum class VertexInputRate { vertex, instance };

enum class LoadOp { load, clear, dont_care };
enum class StoreOp { store, dont_care };
enum class IndexElementSize { bits16, bits32 };

// ---- creation records ---------------------------------------------------------------------------

struct DeviceCreateInfo {
    ShaderFormat shader_formats = shader_format_spirv;  // formats the caller can give; SPIR-V must be one
    bool debug_mode = false;                             // also turns on validation
    bool validation = false;                             // the Khronos layer with synchronisation validation
};

// What SDL gives as the device's property strings: card name, driver name, driver version, driver info.
struct DeviceProperties {
    std::string name;
    std::string driver_name;
    std::string driver_version;
    std::string driver_info;
    bool cpu = false;  // the device is the processor itself (a software rasteriser)
};

struct ShaderCreateInfo {
    size_t code_size = 0;
    const uint8_t* code = nullptr;
    const char* entrypoint = "main";
    ShaderFormat format = shader_format_spirv;
    ShaderStage stage = ShaderStage::vertex;
    uint32_t num_samplers = 0;
    uint32_t num_storage_textures = 0;
    uint32_t num_storage_buffers = 0;
    uint32_t num_uniform_buffers = 0;
};

struct TextureCreateInfo {
    TextureType type = TextureType::texture_2d;
    TextureFormat format = TextureFormat::invalid;
    TextureUsage usage = 0;
    uint32_t width = 0, height = 0;
    uint32_t layer_count_or_depth = 1;
    uint32_t num_levels = 1;
    uint32_t sample_count = 1;
};

struct BufferCreateInfo {
    BufferUsage usage = 0;
    uint32_t size = 0;
};

struct TransferBufferCreateInfo {
    TransferBufferUsage usage = TransferBufferUsage::upload;
    uint32_t size = 0;
};

struct SamplerCreateInfo {
    Filter min_filter = Filter::nearest;
    Filter mag_filter = Filter::nearest;
    SamplerMipmapMode mipmap_mode = SamplerMipmapMode::nearest;
    SamplerAddressMode address_mode_u = SamplerAddressMode::repeat;
    SamplerAddressMode address_mode_v = SamplerAddressMode::repeat;
    SamplerAddressMode address_mode_w = SamplerAddressMode::repeat;
    float mip_lod_bias = 0;
    float max_anisotropy = 1;
    CompareOp compare_op = CompareOp::invalid;
    float min_lod = 0, max_lod = 0;
    bool enable_anisotropy = false;
    bool enable_compare = false;
};

struct VertexBufferDescription {
    uint32_t slot = 0;
    uint32_t pitch = 0;
    VertexInputRate input_rate = VertexInputRate::vertex;
    uint32_t instance_step_rate = 0;
};

struct VertexAttribute {
    uint32_t location = 0;
    uint32_t buffer_slot = 0;
    VertexElementFormat format = VertexElementFormat::invalid;
    uint32_t offset = 0;
};

struct VertexInputState {
    const VertexBufferDescription* vertex_buffer_descriptions = nullptr;
    uint32_t num_vertex_buffers = 0;
    const VertexAttribute* vertex_attributes = nullptr;
    uint32_t num_vertex_attributes = 0;
};

struct StencilOpState {
    StencilOp fail_op = StencilOp::keep;
    StencilOp pass_op = StencilOp::keep;
    StencilOp depth_fail_op = StencilOp::keep;
    CompareOp compare_op = CompareOp::always;
};

struct ColorTargetBlendState {
    BlendFactor src_color_blendfactor = BlendFactor::one;
    BlendFactor dst_color_blendfactor = BlendFactor::zero;
    BlendOp color_blend_op = BlendOp::add;
    BlendFactor src_alpha_blendfactor = BlendFactor::one;
    BlendFactor dst_alpha_blendfactor = BlendFactor::zero;
    BlendOp alpha_blend_op = BlendOp::add;
    ColorComponentFlags color_write_mask = 0;  // used only with enable_color_write_mask (0 writes nothing)
    bool enable_blend = false;
    bool enable_color_write_mask = false;      // false: every channel is written
};

struct RasterizerState {
    FillMode fill_mode = FillMode::fill;
    CullMode cull_mode = CullMode::none;
    FrontFace front_face = FrontFace::counter_clockwise;
    float depth_bias_constant_factor = 0;
    float depth_bias_clamp = 0;
    float depth_bias_slope_factor = 0;
    bool enable_depth_bias = false;
    bool enable_depth_clip = false;  // false: depth is clamped instead of clipped (Vulkan's depthClamp)
};

struct MultisampleState {
    uint32_t sample_count = 1;
};

struct DepthStencilState {
    CompareOp compare_op = CompareOp::always;
    StencilOpState back_stencil_state;
    StencilOpState front_stencil_state;
    uint8_t compare_mask = 0xFF;
    uint8_t write_mask = 0xFF;
    bool enable_depth_test = false;
    bool enable_depth_write = false;
    bool enable_stencil_test = false;
};

struct ColorTargetDescription {
    TextureFormat format = TextureFormat::invalid;
    ColorTargetBlendState blend_state;
};

struct GraphicsPipelineTargetInfo {
    const ColorTargetDescription* color_target_descriptions = nullptr;
    uint32_t num_color_targets = 0;
    TextureFormat depth_stencil_format = TextureFormat::invalid;
    bool has_depth_stencil_target = false;
};

struct GraphicsPipelineCreateInfo {
    Shader* vertex_shader = nullptr;
    Shader* fragment_shader = nullptr;
    VertexInputState vertex_input_state;
    PrimitiveType primitive_type = PrimitiveType::triangle_list;
    RasterizerState rasterizer_state;
    MultisampleState multisample_state;
    DepthStencilState depth_stencil_state;
    GraphicsPipelineTargetInfo target_info;
};

// ---- pass records ---------------------------------------------------------------------------------

struct FColor {
    float r = 0, g = 0, b = 0, a = 0;
};

struct ColorTargetInfo {
    Texture* texture = nullptr;
    uint32_t mip_level = 0;
    uint32_t layer_or_depth_plane = 0;
    FColor clear_color;
    LoadOp load_op = LoadOp::load;
    StoreOp store_op = StoreOp::store;
    bool cycle = false;  // with a load op other than load: a fresh instance when this one is in use
};

struct DepthStencilTargetInfo {
    Texture* texture = nullptr;
    float clear_depth = 0;
    LoadOp load_op = LoadOp::load;
    StoreOp store_op = StoreOp::store;
    LoadOp stencil_load_op = LoadOp::load;
    StoreOp stencil_store_op = StoreOp::store;
    bool cycle = false;
    uint8_t clear_stencil = 0;
};

struct TransferBufferLocation {
    TransferBuffer* transfer_buffer = nullptr;
    uint32_t offset = 0;
};

struct TextureTransferInfo {
    TransferBuffer* transfer_buffer = nullptr;
    uint32_t offset = 0;
    uint32_t pixels_per_row = 0;  // 0: rows are the region's width
    uint32_t rows_per_layer = 0;  // 0: the region's height
};

struct TextureRegion {
    Texture* texture = nullptr;
    uint32_t mip_level = 0;
    uint32_t layer = 0;
    uint32_t x = 0, y = 0, z = 0;
    uint32_t w = 0, h = 0, d = 1;
};

struct BufferRegion {
    Buffer* buffer = nullptr;
    uint32_t offset = 0;
    uint32_t size = 0;
};

struct BufferBinding {
    Buffer* buffer = nullptr;
    uint32_t offset = 0;
};

struct TextureSamplerBinding {
    Texture* texture = nullptr;
    Sampler* sampler = nullptr;
};

struct Viewport {
    float x = 0, y = 0, w = 0, h = 0, min_depth = 0, max_depth = 1;
};

struct Rect {
    int32_t x = 0, y = 0, w = 0, h = 0;
};

// ---- calls ----------------------------------------------------------------------------------------

// The text of the last failure on this thread (SDL_GetError's role).
const char* get_error();

Device* create_device(const DeviceCreateInfo& info);
void destroy_device(Device* device);
const char* get_device_driver(Device* device);  // "vulkan"
DeviceProperties get_device_properties(Device* device);
ShaderFormat get_shader_formats(Device* device);
bool texture_supports_format(Device* device, TextureFormat format, TextureType type, TextureUsage usage);

bool claim_window(Device* device, SDL_Window* window);
void release_window(Device* device, SDL_Window* window);
bool window_supports_present_mode(Device* device, SDL_Window* window, PresentMode mode);
bool window_supports_swapchain_composition(Device* device, SDL_Window* window, SwapchainComposition composition);
bool set_swapchain_parameters(Device* device, SDL_Window* window, SwapchainComposition composition, PresentMode mode);
// The claimed window's swapchain format; for a null window the stand-in target's (B8G8R8A8_UNORM).
TextureFormat get_swapchain_texture_format(Device* device, SDL_Window* window);

Shader* create_shader(Device* device, const ShaderCreateInfo& info);
void release_shader(Device* device, Shader* shader);
GraphicsPipeline* create_graphics_pipeline(Device* device, const GraphicsPipelineCreateInfo& info);
void release_graphics_pipeline(Device* device, GraphicsPipeline* pipeline);
Sampler* create_sampler(Device* device, const SamplerCreateInfo& info);
void release_sampler(Device* device, Sampler* sampler);
Texture* create_texture(Device* device, const TextureCreateInfo& info);
void release_texture(Device* device, Texture* texture);
Buffer* create_buffer(Device* device, const BufferCreateInfo& info);
void release_buffer(Device* device, Buffer* buffer);
TransferBuffer* create_transfer_buffer(Device* device, const TransferBufferCreateInfo& info);
void release_transfer_buffer(Device* device, TransferBuffer* buffer);
void* map_transfer_buffer(Device* device, TransferBuffer* buffer, bool cycle);
void unmap_transfer_buffer(Device* device, TransferBuffer* buffer);

CommandBuffer* acquire_command_buffer(Device* device);
bool cancel_command_buffer(CommandBuffer* command_buffer);  // refused once a swapchain texture was acquired
bool submit_command_buffer(CommandBuffer* command_buffer);
Fence* submit_command_buffer_and_acquire_fence(CommandBuffer* command_buffer);
bool query_fence(Device* device, Fence* fence);
bool wait_for_fences(Device* device, bool wait_all, Fence* const* fences, uint32_t num_fences);
void release_fence(Device* device, Fence* fence);
bool wait_for_idle(Device* device);

// Uniform data stays with the command buffer for every draw that follows, across passes.
void push_vertex_uniform_data(CommandBuffer* command_buffer, uint32_t slot, const void* data, uint32_t length);
void push_fragment_uniform_data(CommandBuffer* command_buffer, uint32_t slot, const void* data, uint32_t length);

// Null texture with true: no image this time (a minimised window); false: a failure.
bool wait_and_acquire_swapchain_texture(CommandBuffer* command_buffer, SDL_Window* window, Texture** texture,
                                        uint32_t* width, uint32_t* height);

CopyPass* begin_copy_pass(CommandBuffer* command_buffer);
void upload_to_texture(CopyPass* pass, const TextureTransferInfo& source, const TextureRegion& destination, bool cycle);
void upload_to_buffer(CopyPass* pass, const TransferBufferLocation& source, const BufferRegion& destination, bool cycle);
void download_from_texture(CopyPass* pass, const TextureRegion& source, const TextureTransferInfo& destination);
void download_from_buffer(CopyPass* pass, const BufferRegion& source, const TransferBufferLocation& destination);
void end_copy_pass(CopyPass* pass);

void generate_mipmaps_for_texture(CommandBuffer* command_buffer, Texture* texture);

// Whether the device takes this viewport: a finite, non-empty rectangle within its largest size and
// bounds range, depths within 0..1. set_viewport refuses (with an error) one that doesn't fit.
bool viewport_fits(Device* device, const Viewport& viewport);

// The viewport and scissor start as the whole first target, the stencil reference as 0.
RenderPass* begin_render_pass(CommandBuffer* command_buffer, const ColorTargetInfo* color_targets,
                              uint32_t num_color_targets, const DepthStencilTargetInfo* depth_stencil_target);
void bind_graphics_pipeline(RenderPass* pass, GraphicsPipeline* pipeline);
void set_viewport(RenderPass* pass, const Viewport& viewport);
void set_scissor(RenderPass* pass, const Rect& scissor);
void set_stencil_reference(RenderPass* pass, uint8_t reference);
void bind_vertex_buffers(RenderPass* pass, uint32_t first_slot, const BufferBinding* bindings, uint32_t num_bindings);
void bind_index_buffer(RenderPass* pass, const BufferBinding& binding, IndexElementSize size);
void bind_vertex_samplers(RenderPass* pass, uint32_t first_slot, const TextureSamplerBinding* bindings, uint32_t num);
void bind_fragment_samplers(RenderPass* pass, uint32_t first_slot, const TextureSamplerBinding* bindings, uint32_t num);
void bind_vertex_storage_buffers(RenderPass* pass, uint32_t first_slot, Buffer* const* buffers, uint32_t num);
void bind_fragment_storage_buffers(RenderPass* pass, uint32_t first_slot, Buffer* const* buffers, uint32_t num);
void draw_primitives(RenderPass* pass, uint32_t num_vertices, uint32_t num_instances, uint32_t first_vertex,
                     uint32_t first_instance);
void draw_indexed_primitives(RenderPass* pass, uint32_t num_indices, uint32_t num_instances, uint32_t first_index,
                             int32_t vertex_offset, uint32_t first_instance);
void end_render_pass(RenderPass* pass);

// ---- diagnostics and tests ------------------------------------------------------------------------

uint64_t validation_message_count(Device* device);  // warnings and errors of the validation layer
uint64_t live_object_count(Device* device);         // Vulkan objects the layer holds
uint64_t device_memory_bytes(Device* device);       // bytes of device memory the layer holds
void set_offscreen_swapchain_size(Device* device, uint32_t width, uint32_t height);  // 640 x 480 at first
// Tests stand in a device's shader formats or property strings (0 / null restores the real ones).
void override_shader_formats(Device* device, ShaderFormat formats);
void override_device_properties(Device* device, const DeviceProperties* properties);
// Tests make texture_supports_format refuse one format (invalid: none), and make the memory
// allocation after `successes` more good ones fail once (a negative count: none fails).
void refuse_texture_format(Device* device, TextureFormat format);
void fail_allocation_after(Device* device, int64_t successes);

}  // namespace gpu
