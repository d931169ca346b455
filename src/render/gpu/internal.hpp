// The GPU layer's own records: what each handle of gpu.hpp points at, the access tracking that places
// barriers, and the per-command-buffer state. Only the layer's .cpp files include this.
#pragma once

#include "render/gpu/gpu.hpp"

#include <vulkan/vulkan.h>

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace gpu {

void set_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* vk_result_text(VkResult result);

// What a later access must wait for: the last write (or layout change) and the reads since.
struct AccessState {
    VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkPipelineStageFlags write_stages = 0;
    VkAccessFlags write_access = 0;
    VkPipelineStageFlags visible_stages = 0;  // stages the last write was made visible to
    VkAccessFlags visible_access = 0;
    VkPipelineStageFlags read_stages = 0;
};

// An object that command buffers hold while they may use it; destroyed when released and unheld.
struct Tracked {
    int refs = 0;
    uint64_t last_cb = 0;  // serial of the last command buffer that took a reference
    bool orphaned = false; // its owner was released: destroy when refs drop to 0
    virtual ~Tracked() = default;
    virtual void destroy(Device* device) = 0;
};

struct TextureInstance final : Tracked {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize memory_size = 0;
    VkImageView view = VK_NULL_HANDLE;            // every level, for sampling
    std::vector<VkImageView> level_views;         // one level each, for render targets
    std::vector<AccessState> levels;
    bool owned = true;                            // false for swapchain images
    Texture* owner = nullptr;
    void destroy(Device* device) override;
};

struct Texture {
    TextureCreateInfo info;
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
    std::vector<TextureInstance*> instances;
    TextureInstance* current = nullptr;
    bool swapchain = false;
};

struct BufferInstance final : Tracked {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize memory_size = 0;
    void* mapped = nullptr;  // host-visible buffers stay mapped
    AccessState state;
    void destroy(Device* device) override;
};

struct Buffer {
    BufferCreateInfo info;
    std::vector<BufferInstance*> instances;
    BufferInstance* current = nullptr;
};

struct TransferBuffer {
    TransferBufferCreateInfo info;
    std::vector<BufferInstance*> instances;
    BufferInstance* current = nullptr;
    bool mapped = false;
};

struct Sampler final : Tracked {
    VkSampler sampler = VK_NULL_HANDLE;
    void destroy(Device* device) override;
};

struct Shader {
    VkShaderModule module = VK_NULL_HANDLE;
    ShaderStage stage = ShaderStage::vertex;
    std::string entrypoint;
    uint32_t num_samplers = 0, num_storage_textures = 0, num_storage_buffers = 0, num_uniform_buffers = 0;
};

struct GraphicsPipeline final : Tracked {
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorSetLayout set_layouts[4] = {};
    uint32_t vertex_samplers = 0, vertex_storage_buffers = 0, vertex_uniforms = 0;
    uint32_t fragment_samplers = 0, fragment_storage_buffers = 0, fragment_uniforms = 0;
    void destroy(Device* device) override;
};

constexpr uint32_t max_color_targets = 4;
constexpr uint32_t max_uniform_slots = 4;
constexpr uint32_t max_sampler_slots = 16;
constexpr uint32_t max_storage_slots = 8;
constexpr uint32_t max_vertex_buffers = 4;
constexpr uint32_t uniform_range = 4096;           // the most one push may carry
constexpr uint32_t uniform_block_size = 256 * 1024;

struct UniformBlock {
    BufferInstance* buffer = nullptr;
    uint32_t used = 0;
    VkDescriptorSet sets[2][max_uniform_slots + 1] = {};  // per stage and slot count, all slots at this block
};

// One stage's bound resources inside a render pass.
struct StageBindings {
    TextureSamplerBinding samplers[max_sampler_slots] = {};
    Buffer* storage[max_storage_slots] = {};
    bool dirty = true;
    VkDescriptorSet set = VK_NULL_HANDLE;
};

struct CommandRecord;

struct RenderPass {
    CommandRecord* record = nullptr;
};

struct CopyPass {
    CommandRecord* record = nullptr;
};

struct Fence {
    CommandRecord* record = nullptr;
};

struct PendingBarriers {
    VkPipelineStageFlags src = 0, dst = 0;
    std::vector<VkImageMemoryBarrier> images;
    std::vector<VkBufferMemoryBarrier> buffers;
    VkAccessFlags memory_src = 0, memory_dst = 0;
    bool any() const { return !images.empty() || !buffers.empty() || memory_src || memory_dst; }
    void clear() {  // keeps the vectors' memory for the next batch
        src = dst = 0;
        memory_src = memory_dst = 0;
        images.clear();
        buffers.clear();
    }
};

struct Swapchain;

// A command buffer and everything it holds until the GPU has finished it.
struct CommandRecord {
    enum class Phase { free, recording, submitted };
    Device* device = nullptr;
    Phase phase = Phase::free;
    uint64_t serial = 0;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    bool fence_held = false;  // a Fence handle given to the caller still points here
    bool done = false;        // the GPU finished it (kept only while fence_held)
    CommandRecord* init_child = nullptr;  // image-init batch submitted ahead of this one
    std::vector<Tracked*> refs;
    std::vector<VkFramebuffer> framebuffers;
    std::vector<VkDescriptorPool> pools;
    size_t pool_index = 0;
    std::vector<UniformBlock> uniform_blocks;
    size_t uniform_index = 0;

    // Recording state.
    CommandBuffer* handle = nullptr;
    RenderPass render_pass;
    CopyPass copy_pass;
    Fence fence_handle;
    bool in_render_pass = false, in_copy_pass = false;
    PendingBarriers barriers;
    std::vector<std::pair<AccessState*, AccessState>> journal;  // each access's state before it, for cancel
    std::vector<std::pair<Texture*, TextureInstance*>> pass_textures;  // to return to rest after a pass
    std::vector<BufferInstance*> pass_buffers;
    bool pass_downloads = false;

    // Uniforms pushed so far: block index and offset per stage and slot; a push whose block couldn't
    // be made leaves its slot lost until it is pushed again.
    static constexpr int no_uniform = -1, lost_uniform = -2;
    struct UniformSlot {
        int block = no_uniform;
        uint32_t offset = 0;
    };
    UniformSlot uniforms[2][max_uniform_slots];
    bool uniforms_dirty[2] = {true, true};

    // Render pass state.
    GraphicsPipeline* pipeline = nullptr;
    StageBindings stages[2];
    uint32_t target_width = 0, target_height = 0;

    // Presentation.
    Swapchain* swapchain = nullptr;
    uint32_t image_index = 0;
    VkSemaphore acquire_semaphore = VK_NULL_HANDLE;
    bool offscreen_present = false;
};

struct CommandBuffer {
    CommandRecord* record = nullptr;
};

struct Swapchain {
    SDL_Window* window = nullptr;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    VkFormat format = VK_FORMAT_UNDEFINED;
    TextureFormat texture_format = TextureFormat::invalid;
    VkPresentModeKHR present_mode = VK_PRESENT_MODE_FIFO_KHR;
    VkExtent2D extent = {0, 0};
    std::vector<Texture*> images;
    std::vector<VkSemaphore> render_done;  // one per image
    std::vector<VkSemaphore> free_acquire;
    bool needs_rebuild = false;
};

struct RenderPassKey {
    uint32_t count = 0;
    VkFormat formats[max_color_targets + 1] = {};
    uint8_t load[max_color_targets + 1] = {}, store[max_color_targets + 1] = {};
    uint8_t stencil_load = 0, stencil_store = 0;
    bool depth = false;
    auto operator<=>(const RenderPassKey&) const = default;
};

struct Device {
    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t queue_family = 0;
    VkCommandPool command_pool = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties properties = {};
    VkPhysicalDeviceMemoryProperties memory = {};
    DeviceProperties strings;
    bool surface_support = false;  // the instance has SDL's surface extensions
    bool swapchain_support = false;
    bool depth_clamp = false;
    bool sdl_vulkan_loaded = false;
    bool validation = false;

    uint64_t validation_messages = 0;
    uint64_t live_objects = 0;
    uint64_t memory_bytes = 0;
    ShaderFormat formats_override = 0;
    TextureFormat refused_format = TextureFormat::invalid;
    int64_t allocations_before_failure = -1;
    std::unique_ptr<DeviceProperties> properties_override;

    uint64_t next_serial = 1;
    std::vector<std::unique_ptr<CommandRecord>> records;
    std::vector<CommandRecord*> in_flight;
    std::deque<CommandRecord*> frames;  // submitted frames that presented, oldest first

    std::map<RenderPassKey, VkRenderPass> render_passes;
    std::map<std::array<uint32_t, 4>, VkDescriptorSetLayout> set_layouts;  // stage, samplers, storage, uniforms

    std::set<Texture*> textures;  // live resources, for trimming spare cycled instances when idle
    std::set<Buffer*> buffers;
    std::set<TransferBuffer*> transfer_buffers;

    std::unique_ptr<Swapchain> swapchain;
    Texture* offscreen = nullptr;
    uint32_t offscreen_width = 640, offscreen_height = 480;

    // Image-init barriers recorded outside any command buffer; submitted ahead of the next submission.
    CommandRecord* init_record = nullptr;
};

// device.cpp
uint32_t find_memory_type(Device* device, uint32_t bits, VkMemoryPropertyFlags wanted, VkMemoryPropertyFlags preferred);
bool allocate_memory(Device* device, VkMemoryRequirements req, VkMemoryPropertyFlags wanted,
                     VkMemoryPropertyFlags preferred, VkDeviceMemory* out);
void free_memory(Device* device, VkDeviceMemory memory, VkDeviceSize size);
void reference(CommandRecord* record, Tracked* object);
void release_tracked(Device* device, Tracked* object);
void poll_completed(Device* device);
void finish_record(Device* device, CommandRecord* record);
void trim_when_idle(Device* device);
VkCommandBuffer init_commands(Device* device);
CommandRecord* take_record(Device* device);
bool submit_record(Device* device, CommandRecord* record, bool present);
VkDescriptorSetLayout set_layout(Device* device, uint32_t set, uint32_t samplers, uint32_t storage, uint32_t uniforms);
VkRenderPass render_pass_for(Device* device, const RenderPassKey& key);

// resources.cpp
VkFormat vk_format(TextureFormat format);
TextureFormat texture_format_of(VkFormat format);
bool is_depth_format(TextureFormat format);
BufferInstance* make_buffer_instance(Device* device, VkDeviceSize size, VkBufferUsageFlags usage, bool host);
TextureInstance* make_texture_instance(Device* device, Texture* texture);
VkImageView level_view(Device* device, Texture* texture, TextureInstance* instance, uint32_t level);
TextureInstance* cycle_texture(Device* device, Texture* texture);
BufferInstance* cycle_buffer(Device* device, std::vector<BufferInstance*>& instances, BufferInstance*& current,
                             VkDeviceSize size, VkBufferUsageFlags usage, bool host);
VkBufferUsageFlags vk_buffer_usage(BufferUsage usage);
VkImageLayout rest_layout(const Texture* texture);

// commands.cpp
void access_image(CommandRecord* record, Texture* texture, TextureInstance* instance, uint32_t level,
                  uint32_t level_count, VkImageLayout layout, VkPipelineStageFlags stages, VkAccessFlags access,
                  bool write);
void flush_barriers(CommandRecord* record);

// swapchain.cpp
void destroy_swapchain(Device* device);
bool acquire_window_image(CommandRecord* record, Texture** texture, uint32_t* width, uint32_t* height);
void present_record(Device* device, CommandRecord* record);

// Shader stages that read resources in render passes, and what they read.
constexpr VkPipelineStageFlags shader_read_stages =
    VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
constexpr VkPipelineStageFlags buffer_read_stages =
    VK_PIPELINE_STAGE_VERTEX_INPUT_BIT | VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
constexpr VkAccessFlags buffer_read_access = VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT | VK_ACCESS_INDEX_READ_BIT |
                                             VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_UNIFORM_READ_BIT;

}  // namespace gpu
