// The GPU layer's objects: textures, buffers and transfer buffers (each with the instances that cycling
// makes), samplers, shaders and graphics pipelines.
#include "render/gpu/internal.hpp"

#include <algorithm>
#include <cstring>

namespace gpu {

// Formats not listed map to VK_FORMAT_UNDEFINED, and create_texture tests for that value to refuse
// a texture before it makes anything. A new TextureFormat has to be added here before such a
// texture can be created.
VkFormat vk_format(TextureFormat f) {
    switch (f) {
        case TextureFormat::r8g8b8a8_unorm: return VK_FORMAT_R8G8B8A8_UNORM;
        case TextureFormat::b8g8r8a8_unorm: return VK_FORMAT_B8G8R8A8_UNORM;
        case TextureFormat::r8g8b8a8_unorm_srgb: return VK_FORMAT_R8G8B8A8_SRGB;
        case TextureFormat::b8g8r8a8_unorm_srgb: return VK_FORMAT_B8G8R8A8_SRGB;
        case TextureFormat::r16_uint: return VK_FORMAT_R16_UINT;
        case TextureFormat::r32_float: return VK_FORMAT_R32_SFLOAT;
        case TextureFormat::d24_unorm_s8_uint: return VK_FORMAT_D24_UNORM_S8_UINT;
        case TextureFormat::d32_float_s8_uint: return VK_FORMAT_D32_SFLOAT_S8_UINT;
        default: return VK_FORMAT_UNDEFINED;
    }
}

// Not a full inverse of vk_format: only the four 8-bit RGBA and BGRA formats come back.
// VK_FORMAT_R16_UINT, for instance, gives TextureFormat::invalid although vk_format can produce
// it.
TextureFormat texture_format_of(VkFormat f) {
    switch (f) {
        case VK_FORMAT_R8G8B8A8_UNORM: return TextureFormat::r8g8b8a8_unorm;
        case VK_FORMAT_B8G8R8A8_UNORM: return TextureFormat::b8g8r8a8_unorm;
        case VK_FORMAT_R8G8B8A8_SRGB: return TextureFormat::r8g8b8a8_unorm_srgb;
        case VK_FORMAT_B8G8R8A8_SRGB: return TextureFormat::b8g8r8a8_unorm_srgb;
        default: return TextureFormat::invalid;
    }
}

// Both formats listed here carry stencil as well as depth, and create_texture relies on that by
// setting both aspect bits whenever this is true. Adding a format without stencil would make those
// aspects wrong for its views and barriers.
bool is_depth_format(TextureFormat f) {
    return f == TextureFormat::d24_unorm_s8_uint || f == TextureFormat::d32_float_s8_uint;
}

// The tests run in order of priority, so a texture with several usages rests where the first match
// says: a colour target that is also sampled rests in the shader-read layout. That agrees with the
// layout make_texture_instance moves new sampled images into, and the two must stay in step.
VkImageLayout rest_layout(const Texture* t) {
    if (t->info.usage & texture_usage_sampler) return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    if (t->info.usage & texture_usage_depth_stencil_target) return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    if (t->info.usage & texture_usage_color_target) return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    return VK_IMAGE_LAYOUT_GENERAL;
}

// Both transfer bits are set whatever the usage, so each buffer made through here can be filled by
// a copy and read back by one.
VkBufferUsageFlags vk_buffer_usage(BufferUsage usage) {
    VkBufferUsageFlags u = VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    if (usage & buffer_usage_vertex) u |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (usage & buffer_usage_index) u |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (usage & buffer_usage_graphics_storage_read) u |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    return u;
}

// ---- instances ----------------------------------------------------------------------------------

void TextureInstance::destroy(Device* d) {
    // Level views exist only where level_view was asked for one, so null entries are normal. The
    // comma keeps the count inside the if: live_objects drops only for a handle that was really
    // destroyed, matching the increment made when it was created.
    for (auto v : level_views)
        if (v) vkDestroyImageView(d->device, v, nullptr), d->live_objects--;
    if (view) vkDestroyImageView(d->device, view, nullptr), d->live_objects--;
    // A swapchain image belongs to its VkSwapchainKHR and goes away with it, so only the views
    // made on top of it are destroyed here. Destroying the image or freeing memory for it would be
    // invalid.
    if (owned && image) vkDestroyImage(d->device, image, nullptr), d->live_objects--;
    if (owned) free_memory(d, memory, memory_size);
}

void BufferInstance::destroy(Device* d) {
    // mapped is set only when vkMapMemory succeeded, so device-local buffers and half-built ones
    // skip the unmap. It has to come before free_memory, as unmapping needs memory that still
    // exists.
    if (mapped) vkUnmapMemory(d->device, memory);
    if (buffer) vkDestroyBuffer(d->device, buffer, nullptr), d->live_objects--;
    free_memory(d, memory, memory_size);
}

void Sampler::destroy(Device* d) {
    if (sampler) vkDestroySampler(d->device, sampler, nullptr), d->live_objects--;
}

void GraphicsPipeline::destroy(Device* d) {
    // Also serves the failure paths of create_graphics_pipeline, where the layout may exist
    // without a pipeline. The set layouts are left alone: they are handed out by set_layout and
    // the pipeline doesn't own them.
    if (pipeline) vkDestroyPipeline(d->device, pipeline, nullptr), d->live_objects--;
    if (layout) vkDestroyPipelineLayout(d->device, layout, nullptr), d->live_objects--;
}

// Returns a new instance that belongs to the caller, or null with nothing left behind. It isn't
// added to any list here; cycle_buffer and the create functions do that. With host set the buffer
// is mapped once and stays so for its whole life.
BufferInstance* make_buffer_instance(Device* d, VkDeviceSize size, VkBufferUsageFlags usage, bool host) {
    auto* b = new BufferInstance;
    VkBufferCreateInfo ci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    // Vulkan refuses a buffer of size 0, so small sizes are raised: 0 and 1 both become 4. The
    // error text below still reports the size that was asked for.
    ci.size = std::max<VkDeviceSize>(size, 4);
    ci.usage = usage;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkResult r = vkCreateBuffer(d->device, &ci, nullptr, &b->buffer);
    if (r != VK_SUCCESS) {
        set_error("couldn't make a GPU buffer of %llu bytes (%s)", (unsigned long long)size, vk_result_text(r));
        delete b;
        return nullptr;
    }
    d->live_objects++;
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(d->device, b->buffer, &req);
    VkMemoryPropertyFlags cached = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    VkMemoryPropertyFlags wanted = host ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT
                                        : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    // For host buffers visible and coherent memory is a requirement and cached memory a
    // preference, since the CPU writes through the mapping without flushing. For the others
    // nothing is required and device-local is only preferred, which lets the allocation fall back
    // to another memory type.
    if (!allocate_memory(d, req, host ? wanted : 0, host ? cached : wanted, &b->memory)) {
        b->destroy(d);
        delete b;
        return nullptr;
    }
    // Recorded only once the allocation has succeeded, so that destroy on the failure path above
    // hands free_memory a size of 0. It is the size Vulkan required, which can be larger than the
    // size asked for.
    b->memory_size = req.size;
    vkBindBufferMemory(d->device, b->buffer, b->memory, 0);
    // The && keeps device-local buffers away from vkMapMemory, which is invalid on memory that
    // isn't host-visible. On failure mapped is put back to null so that destroy doesn't unmap what
    // was never mapped.
    if (host && vkMapMemory(d->device, b->memory, 0, VK_WHOLE_SIZE, 0, &b->mapped) != VK_SUCCESS) {
        set_error("couldn't map GPU memory");
        b->mapped = nullptr;
        b->destroy(d);
        delete b;
        return nullptr;
    }
    return b;
}

// Picks an instance no command buffer holds, so new contents can't disturb work still in flight:
// the current one if idle, else the first idle one in the list, else a new one. With instances A
// and B held and C idle, C becomes current. Size, usage and host must be those of the first
// instance, since reused ones aren't checked. Contents aren't carried over. On failure it returns
// null and current stays as it was.
BufferInstance* cycle_buffer(Device* d, std::vector<BufferInstance*>& instances, BufferInstance*& current,
                             VkDeviceSize size, VkBufferUsageFlags usage, bool host) {
    if (current && current->refs == 0) return current;
    for (auto* b : instances)
        if (b->refs == 0) return current = b;
    BufferInstance* b = make_buffer_instance(d, size, usage, host);
    if (!b) return nullptr;
    instances.push_back(b);
    return current = b;
}

// Builds the image, its memory and a view of all levels from t's info, format and aspect, which
// must be set beforehand. The caller owns the result and must add it to t->instances itself.
// Returns null on failure, with the partly built instance destroyed.
TextureInstance* make_texture_instance(Device* d, Texture* t) {
    auto* inst = new TextureInstance;
    inst->owner = t;
    VkImageCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = t->format;
    ci.extent = {t->info.width, t->info.height, 1};
    ci.mipLevels = t->info.num_levels;
    ci.arrayLayers = 1;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    // The transfer bits are always on, so a texture can be copied to and from without its usage
    // flags saying so. The remaining bits follow the flags, and Vulkan rejects views or layouts
    // that need a bit left out here.
    ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (t->info.usage & texture_usage_sampler) ci.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (t->info.usage & texture_usage_color_target) ci.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (t->info.usage & texture_usage_depth_stencil_target) ci.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkResult r = vkCreateImage(d->device, &ci, nullptr, &inst->image);
    if (r != VK_SUCCESS) {
        set_error("couldn't make a %ux%u texture (%s)", t->info.width, t->info.height, vk_result_text(r));
        delete inst;
        return nullptr;
    }
    d->live_objects++;
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(d->device, inst->image, &req);
    // Nothing is required of the memory, device-local is only preferred. From here on failures go
    // through destroy, because the image already exists and has been counted.
    if (!allocate_memory(d, req, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, &inst->memory)) {
        inst->destroy(d);
        delete inst;
        return nullptr;
    }
    inst->memory_size = req.size;
    vkBindImageMemory(d->device, inst->image, inst->memory, 0);
    VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vi.image = inst->image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = t->format;
    // Sampling a depth-stencil texture reads its depth.
    vi.subresourceRange = {is_depth_format(t->info.format) ? VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT) : t->aspect,
                           0, t->info.num_levels, 0, 1};
    if (vkCreateImageView(d->device, &vi, nullptr, &inst->view) != VK_SUCCESS) {
        set_error("couldn't make a texture view");
        inst->destroy(d);
        delete inst;
        return nullptr;
    }
    d->live_objects++;
    // Level views start out null and are made on demand by level_view. The access state is kept
    // per level, because one level can be written while another is read, each in its own layout.
    inst->level_views.assign(t->info.num_levels, VK_NULL_HANDLE);
    inst->levels.assign(t->info.num_levels, AccessState{});

    // Sampled textures rest in the shader-read layout, so a pass can sample one it never wrote.
    if (t->info.usage & texture_usage_sampler) {
        // If no command buffer can be had, the instance is still returned, and its levels keep the
        // UNDEFINED layout of AccessState, which is what the image is really in.
        VkCommandBuffer cb = init_commands(d);
        if (cb) {
            // The barrier recorded below names this image, so the init record has to hold the
            // instance: releasing the texture early must not destroy the image before the GPU has
            // run the barrier.
            reference(d->init_record, inst);
            VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
            // No access needs to be waited for, as nothing has used the new image yet. Going from
            // UNDEFINED lets the driver discard the contents, which is fine only because there are
            // none.
            b.srcAccessMask = 0;
            b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
            b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
            b.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
            b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            b.image = inst->image;
            // This takes the whole aspect, unlike the sampling view: for a combined depth-stencil
            // image the layout change has to cover both aspects, not just the depth that is
            // sampled.
            b.subresourceRange = {t->aspect, 0, t->info.num_levels, 0, 1};
            vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                                 nullptr, 0, nullptr, 1, &b);
            // The tracked state must say what the barrier did, as later barriers are worked out
            // from it. The layout change counts as the last write, already visible to shader reads
            // at all stages. write_access stays 0 because no data was written that would need
            // flushing.
            for (auto& level : inst->levels) {
                level.layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
                level.write_stages = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
                level.visible_stages = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
                level.visible_access = VK_ACCESS_SHADER_READ_BIT;
            }
        }
    }
    return inst;
}

// Gives the view of a single level, made on first use and then kept in the instance, which
// destroys it; callers must not. A level past the end gives null, as does a failed creation, and
// neither sets an error text here.
VkImageView level_view(Device* d, Texture* t, TextureInstance* inst, uint32_t level) {
    if (level >= inst->level_views.size()) return VK_NULL_HANDLE;
    if (!inst->level_views[level]) {
        VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        vi.image = inst->image;
        vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vi.format = t->format;
        // The full aspect is used, so a depth-stencil attachment view covers stencil too. The
        // instance's own view can't serve as one, since it sees depth only and spans all the
        // levels.
        vi.subresourceRange = {t->aspect, level, 1, 0, 1};
        if (vkCreateImageView(d->device, &vi, nullptr, &inst->level_views[level]) != VK_SUCCESS) return VK_NULL_HANDLE;
        d->live_objects++;
    }
    return inst->level_views[level];
}

// Works like cycle_buffer, with two differences: swapchain textures keep their current image,
// which the presentation engine decides, and a failed creation gives back the busy instance
// instead of null. What the earlier instance held isn't copied, so a caller has to redraw or
// upload what it needs.
TextureInstance* cycle_texture(Device* d, Texture* t) {
    if (t->swapchain) return t->current;
    if (t->current && t->current->refs == 0) return t->current;
    for (auto* inst : t->instances)
        if (inst->refs == 0) return t->current = inst;
    TextureInstance* inst = make_texture_instance(d, t);
    if (!inst) return t->current;  // keep drawing into the old one rather than nothing
    t->instances.push_back(inst);
    return t->current = inst;
}

// ---- textures -----------------------------------------------------------------------------------

Texture* create_texture(Device* d, const TextureCreateInfo& info) {
    // The checks all come before the first allocation, so a refusal leaves nothing to undo.
    // sample_count 0 and 1 both pass and mean one sample, since make_texture_instance asks for
    // just that.
    VkFormat f = vk_format(info.format);
    if (f == VK_FORMAT_UNDEFINED) {
        set_error("this texture format is not supported");
        return nullptr;
    }
    if (info.width == 0 || info.height == 0 || info.num_levels == 0 || info.layer_count_or_depth != 1 ||
        info.sample_count > 1) {
        set_error("texture size, levels, layers or samples not supported (%ux%u, %u levels)", info.width, info.height,
                  info.num_levels);
        return nullptr;
    }
    // Vulkan leaves an image beyond the device's limits undefined rather than refusing it.
    const uint32_t max_side = d->properties.limits.maxImageDimension2D;
    // Counts the levels of a full mip chain down to 1x1, from the longer side. For 256x64 the
    // shift gives 1 at 8 and 0 at 9, so most_levels ends at 9: sides 256, 128, 64, 32, 16, 8, 4, 2
    // and 1.
    uint32_t most_levels = 1;
    while ((std::max(info.width, info.height) >> most_levels) != 0) most_levels++;
    if (info.width > max_side || info.height > max_side || info.num_levels > most_levels) {
        set_error("texture too large or with too many levels for this GPU (%ux%u, %u levels; at most %u a side)",
                  info.width, info.height, info.num_levels, max_side);
        return nullptr;
    }
    if (!texture_supports_format(d, info.format, info.type, info.usage)) {
        set_error("the GPU can't use this texture format that way");
        return nullptr;
    }
    auto* t = new Texture;
    t->info = info;
    t->format = f;
    t->aspect = is_depth_format(info.format) ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT
                                             : VK_IMAGE_ASPECT_COLOR_BIT;
    // info, format and aspect are filled in above because make_texture_instance reads them. After
    // this a live texture always has a non-null current that is also in instances, which
    // release_texture depends on to reach each image.
    t->current = make_texture_instance(d, t);
    if (!t->current) {
        delete t;
        return nullptr;
    }
    t->instances.push_back(t->current);
    d->textures.insert(t);
    return t;
}

void release_texture(Device* d, Texture* t) {
    if (!t) return;
    // A pass still open on it must not return it to rest at its end: nothing will read it again.
    for (auto& r : d->records)
        std::erase_if(r->pass_textures, [t](const auto& entry) { return entry.first == t; });
    // The Texture itself is deleted at once, but its instances go through release_tracked, as
    // command buffers may still hold them. Those images can outlive the handle until the last
    // reference is dropped.
    for (auto* inst : t->instances) release_tracked(d, inst);
    d->textures.erase(t);
    delete t;
}

// ---- buffers ------------------------------------------------------------------------------------

Buffer* create_buffer(Device* d, const BufferCreateInfo& info) {
    if (info.size == 0) {
        set_error("a GPU buffer needs a size");
        return nullptr;
    }
    auto* b = new Buffer;
    // info is kept for the life of the handle, because a later cycle must make instances of the
    // same size and usage as this first one.
    b->info = info;
    b->current = make_buffer_instance(d, info.size, vk_buffer_usage(info.usage), false);
    if (!b->current) {
        delete b;
        return nullptr;
    }
    b->instances.push_back(b->current);
    d->buffers.insert(b);
    return b;
}

void release_buffer(Device* d, Buffer* b) {
    if (!b) return;
    // As with textures, the handle goes now while an instance still held by a command buffer waits
    // for its last reference.
    for (auto* inst : b->instances) release_tracked(d, inst);
    d->buffers.erase(b);
    delete b;
}

TransferBuffer* create_transfer_buffer(Device* d, const TransferBufferCreateInfo& info) {
    if (info.size == 0) {
        set_error("a transfer buffer needs a size");
        return nullptr;
    }
    auto* b = new TransferBuffer;
    b->info = info;
    // Both transfer directions are allowed, so one kind of buffer serves uploads and downloads.
    // map_transfer_buffer repeats this usage and the host flag when it cycles; the two must agree,
    // since idle instances are reused without a check.
    b->current = make_buffer_instance(d, info.size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                      true);
    if (!b->current) {
        delete b;
        return nullptr;
    }
    b->instances.push_back(b->current);
    d->transfer_buffers.insert(b);
    return b;
}

void release_transfer_buffer(Device* d, TransferBuffer* b) {
    if (!b) return;
    for (auto* inst : b->instances) release_tracked(d, inst);
    d->transfer_buffers.erase(b);
    delete b;
}

// Returns the address of the mapping made when the instance was created; no Vulkan call maps
// anything here. Without cycle the pointer leads to the current instance even if command buffers
// still hold it, so the caller must know that the GPU is done with that range.
void* map_transfer_buffer(Device* d, TransferBuffer* b, bool cycle) {
    if (!b) {
        set_error("no transfer buffer to map");
        return nullptr;
    }
    if (cycle) {
        // Polling comes first because cycle_buffer goes by the reference counts of the moment: an
        // instance given back in time is reused and saves a new allocation.
        poll_completed(d);
        if (!cycle_buffer(d, b->instances, b->current, b->info.size,
                          VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, true))
            return nullptr;
    }
    b->mapped = true;
    return b->current->mapped;
}

void unmap_transfer_buffer(Device*, TransferBuffer* b) {
    if (b) b->mapped = false;  // host-coherent memory stays mapped underneath
}

// ---- samplers and shaders -----------------------------------------------------------------------

namespace {

// These helpers translate enums one to one and let the default case stand for the remaining value,
// here plain repeat. An enumerator added later would silently take that default until it gets a
// case of its own.
VkSamplerAddressMode vk_address(SamplerAddressMode m) {
    switch (m) {
        case SamplerAddressMode::mirrored_repeat: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
        case SamplerAddressMode::clamp_to_edge: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        default: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    }
}

// The default is ALWAYS, so a value without a case makes the depth, stencil or sampler comparison
// pass.
VkCompareOp vk_compare(CompareOp op) {
    switch (op) {
        case CompareOp::never: return VK_COMPARE_OP_NEVER;
        case CompareOp::less: return VK_COMPARE_OP_LESS;
        case CompareOp::equal: return VK_COMPARE_OP_EQUAL;
        case CompareOp::less_or_equal: return VK_COMPARE_OP_LESS_OR_EQUAL;
        case CompareOp::greater: return VK_COMPARE_OP_GREATER;
        case CompareOp::not_equal: return VK_COMPARE_OP_NOT_EQUAL;
        case CompareOp::greater_or_equal: return VK_COMPARE_OP_GREATER_OR_EQUAL;
        default: return VK_COMPARE_OP_ALWAYS;
    }
}

VkStencilOp vk_stencil(StencilOp op) {
    switch (op) {
        case StencilOp::zero: return VK_STENCIL_OP_ZERO;
        case StencilOp::replace: return VK_STENCIL_OP_REPLACE;
        case StencilOp::increment_and_clamp: return VK_STENCIL_OP_INCREMENT_AND_CLAMP;
        case StencilOp::decrement_and_clamp: return VK_STENCIL_OP_DECREMENT_AND_CLAMP;
        case StencilOp::invert: return VK_STENCIL_OP_INVERT;
        case StencilOp::increment_and_wrap: return VK_STENCIL_OP_INCREMENT_AND_WRAP;
        case StencilOp::decrement_and_wrap: return VK_STENCIL_OP_DECREMENT_AND_WRAP;
        default: return VK_STENCIL_OP_KEEP;
    }
}

VkBlendFactor vk_blend_factor(BlendFactor f) {
    switch (f) {
        case BlendFactor::zero: return VK_BLEND_FACTOR_ZERO;
        case BlendFactor::src_color: return VK_BLEND_FACTOR_SRC_COLOR;
        case BlendFactor::one_minus_src_color: return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
        case BlendFactor::dst_color: return VK_BLEND_FACTOR_DST_COLOR;
        case BlendFactor::one_minus_dst_color: return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
        case BlendFactor::src_alpha: return VK_BLEND_FACTOR_SRC_ALPHA;
        case BlendFactor::one_minus_src_alpha: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        case BlendFactor::dst_alpha: return VK_BLEND_FACTOR_DST_ALPHA;
        case BlendFactor::one_minus_dst_alpha: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
        case BlendFactor::constant_color: return VK_BLEND_FACTOR_CONSTANT_COLOR;
        case BlendFactor::one_minus_constant_color: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
        case BlendFactor::src_alpha_saturate: return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
        default: return VK_BLEND_FACTOR_ONE;
    }
}

VkBlendOp vk_blend_op(BlendOp op) {
    switch (op) {
        case BlendOp::subtract: return VK_BLEND_OP_SUBTRACT;
        case BlendOp::reverse_subtract: return VK_BLEND_OP_REVERSE_SUBTRACT;
        case BlendOp::min: return VK_BLEND_OP_MIN;
        case BlendOp::max: return VK_BLEND_OP_MAX;
        default: return VK_BLEND_OP_ADD;
    }
}

// ubyte4 reaches the shader as whole numbers and ubyte4_norm as floats scaled to 0..1: a byte of
// 255 reads as 255 in the first and as 1.0 in the second. The shader input has to be declared to
// match.
VkFormat vk_vertex_format(VertexElementFormat f) {
    switch (f) {
        case VertexElementFormat::int1: return VK_FORMAT_R32_SINT;
        case VertexElementFormat::int2: return VK_FORMAT_R32G32_SINT;
        case VertexElementFormat::int3: return VK_FORMAT_R32G32B32_SINT;
        case VertexElementFormat::int4: return VK_FORMAT_R32G32B32A32_SINT;
        case VertexElementFormat::uint1: return VK_FORMAT_R32_UINT;
        case VertexElementFormat::uint2: return VK_FORMAT_R32G32_UINT;
        case VertexElementFormat::uint3: return VK_FORMAT_R32G32B32_UINT;
        case VertexElementFormat::uint4: return VK_FORMAT_R32G32B32A32_UINT;
        case VertexElementFormat::float1: return VK_FORMAT_R32_SFLOAT;
        case VertexElementFormat::float2: return VK_FORMAT_R32G32_SFLOAT;
        case VertexElementFormat::float3: return VK_FORMAT_R32G32B32_SFLOAT;
        case VertexElementFormat::float4: return VK_FORMAT_R32G32B32A32_SFLOAT;
        case VertexElementFormat::ubyte4: return VK_FORMAT_R8G8B8A8_UINT;
        case VertexElementFormat::ubyte4_norm: return VK_FORMAT_R8G8B8A8_UNORM;
        default: return VK_FORMAT_UNDEFINED;
    }
}

}  // namespace

Sampler* create_sampler(Device* d, const SamplerCreateInfo& info) {
    VkSamplerCreateInfo ci{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    ci.magFilter = info.mag_filter == Filter::linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    ci.minFilter = info.min_filter == Filter::linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    ci.mipmapMode = info.mipmap_mode == SamplerMipmapMode::linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                                                                  : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    ci.addressModeU = vk_address(info.address_mode_u);
    ci.addressModeV = vk_address(info.address_mode_v);
    ci.addressModeW = vk_address(info.address_mode_w);
    ci.mipLodBias = info.mip_lod_bias;
    ci.anisotropyEnable = info.enable_anisotropy ? VK_TRUE : VK_FALSE;
    // Kept between 1 and the device's limit. On a device that allows 16, a request of 0 becomes 1
    // and one of 32 becomes 16.
    ci.maxAnisotropy = std::clamp(info.max_anisotropy, 1.0f, d->properties.limits.maxSamplerAnisotropy);
    ci.compareEnable = info.enable_compare ? VK_TRUE : VK_FALSE;
    ci.compareOp = vk_compare(info.compare_op);
    ci.minLod = info.min_lod;
    ci.maxLod = info.max_lod;
    // Has no effect with the address modes vk_address can return, since none of them samples the
    // border.
    ci.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    auto* s = new Sampler;
    VkResult r = vkCreateSampler(d->device, &ci, nullptr, &s->sampler);
    if (r != VK_SUCCESS) {
        set_error("couldn't make a sampler (%s)", vk_result_text(r));
        delete s;
        return nullptr;
    }
    d->live_objects++;
    return s;
}

void release_sampler(Device* d, Sampler* s) { release_tracked(d, s); }

Shader* create_shader(Device* d, const ShaderCreateInfo& info) {
    if (info.format != shader_format_spirv) {
        set_error("this device takes SPIR-V shaders only");
        return nullptr;
    }
    // A SPIR-V module is a stream of 32-bit words that starts with a five-word header, hence at
    // least 20 bytes and a multiple of 4; 22 bytes would be refused. The size is tested before the
    // first word is read, so short code is never read past its end.
    if (!info.code || info.code_size < 20 || info.code_size % 4 != 0 ||
        *reinterpret_cast<const uint32_t*>(info.code) != 0x07230203u) {
        set_error("the shader code is not SPIR-V");
        return nullptr;
    }
    if (info.num_storage_textures) {
        set_error("storage textures are not supported");
        return nullptr;
    }
    // The limits are the sizes of the fixed arrays in StageBindings and CommandRecord. 16 samplers
    // fit, while a shader with 17 would index past them when its resources are bound.
    if (info.num_samplers > max_sampler_slots || info.num_storage_buffers > max_storage_slots ||
        info.num_uniform_buffers > max_uniform_slots) {
        set_error("the shader needs more resources than the layer binds");
        return nullptr;
    }
    VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    ci.codeSize = info.code_size;
    ci.pCode = reinterpret_cast<const uint32_t*>(info.code);
    auto* s = new Shader;
    VkResult r = vkCreateShaderModule(d->device, &ci, nullptr, &s->module);
    if (r != VK_SUCCESS) {
        set_error("couldn't make a shader (%s)", vk_result_text(r));
        delete s;
        return nullptr;
    }
    d->live_objects++;
    s->stage = info.stage;
    // The name is copied, so the caller's string may go away. Pipeline creation points into this
    // copy.
    s->entrypoint = info.entrypoint ? info.entrypoint : "main";
    s->num_samplers = info.num_samplers;
    s->num_storage_textures = info.num_storage_textures;
    s->num_storage_buffers = info.num_storage_buffers;
    s->num_uniform_buffers = info.num_uniform_buffers;
    return s;
}

void release_shader(Device* d, Shader* s) {
    if (!s) return;
    // Destroyed directly, without reference tracking: Vulkan needs a module only while a pipeline
    // is being created from it, so pipelines already made keep working.
    vkDestroyShaderModule(d->device, s->module, nullptr);
    d->live_objects--;
    delete s;
}

// Turns both shaders and the fixed state into one Vulkan pipeline. The state structures are locals
// that ci points to, so they must all live until vkCreateGraphicsPipelines returns. The caller
// gets a pipeline to give back through release_graphics_pipeline, or null.
GraphicsPipeline* create_graphics_pipeline(Device* d, const GraphicsPipelineCreateInfo& info) {
    const Shader* vs = info.vertex_shader;
    const Shader* fs = info.fragment_shader;
    if (!vs || !fs || vs->stage != ShaderStage::vertex || fs->stage != ShaderStage::fragment) {
        set_error("a pipeline needs a vertex and a fragment shader");
        return nullptr;
    }
    const auto& targets = info.target_info;
    if (targets.num_color_targets > max_color_targets) {
        set_error("at most %u colour targets", max_color_targets);
        return nullptr;
    }
    auto* p = new GraphicsPipeline;
    // The counts are copied because the shaders may be released as soon as the pipeline exists,
    // while binding still needs to know how much each stage reads.
    p->vertex_samplers = vs->num_samplers;
    p->vertex_storage_buffers = vs->num_storage_buffers;
    p->vertex_uniforms = vs->num_uniform_buffers;
    p->fragment_samplers = fs->num_samplers;
    p->fragment_storage_buffers = fs->num_storage_buffers;
    p->fragment_uniforms = fs->num_uniform_buffers;
    // The set numbers are fixed, and shaders must declare their resources to match: 0 holds vertex
    // samplers and storage buffers, 1 vertex uniforms, 2 and 3 the same for the fragment stage. A
    // fragment shader with two samplers and one uniform buffer gives (2, 2, 0, 0) and (3, 0, 0,
    // 1). Stages without resources still get their sets, so the numbering never shifts.
    p->set_layouts[0] = set_layout(d, 0, vs->num_samplers, vs->num_storage_buffers, 0);
    p->set_layouts[1] = set_layout(d, 1, 0, 0, vs->num_uniform_buffers);
    p->set_layouts[2] = set_layout(d, 2, fs->num_samplers, fs->num_storage_buffers, 0);
    p->set_layouts[3] = set_layout(d, 3, 0, 0, fs->num_uniform_buffers);
    for (auto l : p->set_layouts)
        if (!l) {
            // A plain delete is enough here, as neither the pipeline nor its layout has been
            // created yet.
            delete p;
            return nullptr;
        }
    VkPipelineLayoutCreateInfo lci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    lci.setLayoutCount = 4;
    lci.pSetLayouts = p->set_layouts;
    if (vkCreatePipelineLayout(d->device, &lci, nullptr, &p->layout) != VK_SUCCESS) {
        set_error("couldn't make a pipeline layout");
        delete p;
        return nullptr;
    }
    d->live_objects++;

    VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                                 {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vs->module;
    stages[0].pName = vs->entrypoint.c_str();
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = fs->module;
    stages[1].pName = fs->entrypoint.c_str();

    std::vector<VkVertexInputBindingDescription> vbind;
    std::vector<VkVertexInputAttributeDescription> vattr;
    const auto& vin = info.vertex_input_state;
    // Bindings are numbered by slot, not by position in the array, so slots may have gaps. Each
    // attribute's buffer_slot has to name one of these slots. With no buffers at all both counts
    // are 0 and the vertex shader must make its own positions.
    for (uint32_t i = 0; i < vin.num_vertex_buffers; i++) {
        const auto& b = vin.vertex_buffer_descriptions[i];
        vbind.push_back({b.slot, b.pitch,
                         b.input_rate == VertexInputRate::instance ? VK_VERTEX_INPUT_RATE_INSTANCE
                                                                   : VK_VERTEX_INPUT_RATE_VERTEX});
    }
    for (uint32_t i = 0; i < vin.num_vertex_attributes; i++) {
        const auto& a = vin.vertex_attributes[i];
        vattr.push_back({a.location, a.buffer_slot, vk_vertex_format(a.format), a.offset});
    }
    VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vi.vertexBindingDescriptionCount = uint32_t(vbind.size());
    vi.pVertexBindingDescriptions = vbind.data();
    vi.vertexAttributeDescriptionCount = uint32_t(vattr.size());
    vi.pVertexAttributeDescriptions = vattr.data();

    // Indexed by the value of primitive_type, so the order has to follow that enum: value 1 picks
    // the triangle strip.
    static const VkPrimitiveTopology topologies[] = {
        VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
        VK_PRIMITIVE_TOPOLOGY_LINE_STRIP, VK_PRIMITIVE_TOPOLOGY_POINT_LIST};
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    ia.topology = topologies[int(info.primitive_type)];

    // Only the counts are given; the rectangles themselves are dynamic state.
    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    vp.viewportCount = 1;
    vp.scissorCount = 1;

    const auto& rs_in = info.rasterizer_state;
    VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    // Turning depth clipping off is done by clamping depth instead, which needs a device feature.
    // Where that is absent, clipping stays on without an error.
    rs.depthClampEnable = (!rs_in.enable_depth_clip && d->depth_clamp) ? VK_TRUE : VK_FALSE;
    rs.polygonMode = rs_in.fill_mode == FillMode::line ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
    rs.cullMode = rs_in.cull_mode == CullMode::front  ? VK_CULL_MODE_FRONT_BIT
                  : rs_in.cull_mode == CullMode::back ? VK_CULL_MODE_BACK_BIT
                                                      : VK_CULL_MODE_NONE;
    // The flipped viewport mirrors the winding seen by Vulkan.
    rs.frontFace = rs_in.front_face == FrontFace::clockwise ? VK_FRONT_FACE_CLOCKWISE : VK_FRONT_FACE_COUNTER_CLOCKWISE;
    rs.depthBiasEnable = rs_in.enable_depth_bias ? VK_TRUE : VK_FALSE;
    rs.depthBiasConstantFactor = rs_in.depth_bias_constant_factor;
    rs.depthBiasClamp = rs_in.depth_bias_clamp;
    rs.depthBiasSlopeFactor = rs_in.depth_bias_slope_factor;
    rs.lineWidth = 1.0f;

    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;

    const auto& ds_in = info.depth_stencil_state;
    // The operations differ per face, but both faces share one compare mask and one write mask.
    // The reference value is left out because it is dynamic.
    auto stencil = [&](const StencilOpState& s) {
        VkStencilOpState o{};
        o.failOp = vk_stencil(s.fail_op);
        o.passOp = vk_stencil(s.pass_op);
        o.depthFailOp = vk_stencil(s.depth_fail_op);
        o.compareOp = vk_compare(s.compare_op);
        o.compareMask = ds_in.compare_mask;
        o.writeMask = ds_in.write_mask;
        return o;
    };
    VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    ds.depthTestEnable = ds_in.enable_depth_test ? VK_TRUE : VK_FALSE;
    ds.depthWriteEnable = ds_in.enable_depth_write ? VK_TRUE : VK_FALSE;
    ds.depthCompareOp = vk_compare(ds_in.compare_op);
    ds.stencilTestEnable = ds_in.enable_stencil_test ? VK_TRUE : VK_FALSE;
    ds.front = stencil(ds_in.front_stencil_state);
    ds.back = stencil(ds_in.back_stencil_state);
    ds.maxDepthBounds = 1.0f;

    VkPipelineColorBlendAttachmentState blends[max_color_targets] = {};
    // The key describes a render pass for the pipeline to be created against. Its load and store
    // values are the same for all pipelines, so those with equal formats share a key. Vulkan
    // ignores these values when it checks compatibility, so the pipeline also works in passes that
    // load or store differently.
    RenderPassKey key;
    key.count = targets.num_color_targets;
    for (uint32_t i = 0; i < targets.num_color_targets; i++) {
        const auto& t = targets.color_target_descriptions[i];
        const auto& b = t.blend_state;
        key.formats[i] = vk_format(t.format);
        key.load[i] = 2;
        key.store[i] = 1;
        blends[i].blendEnable = b.enable_blend ? VK_TRUE : VK_FALSE;
        blends[i].srcColorBlendFactor = vk_blend_factor(b.src_color_blendfactor);
        blends[i].dstColorBlendFactor = vk_blend_factor(b.dst_color_blendfactor);
        blends[i].colorBlendOp = vk_blend_op(b.color_blend_op);
        blends[i].srcAlphaBlendFactor = vk_blend_factor(b.src_alpha_blendfactor);
        blends[i].dstAlphaBlendFactor = vk_blend_factor(b.dst_alpha_blendfactor);
        blends[i].alphaBlendOp = vk_blend_op(b.alpha_blend_op);
        // With the mask disabled all four channels are written. Otherwise only the low four bits
        // count: 0x17 becomes 0x7, which writes red, green and blue and leaves alpha alone.
        blends[i].colorWriteMask = b.enable_color_write_mask ? VkColorComponentFlags(b.color_write_mask & 0xF) : 0xFu;
    }
    if (targets.has_depth_stencil_target) {
        key.depth = true;
        // Depth takes the slot right after the last colour target: index 2 with two colours, index
        // 4 with the full four. That is why the key's arrays have max_color_targets + 1 entries.
        key.formats[key.count] = vk_format(targets.depth_stencil_format);
        key.load[key.count] = 2;
        key.store[key.count] = 1;
        key.stencil_load = 2;
        key.stencil_store = 1;
    }
    VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = targets.num_color_targets;
    cb.pAttachments = blends;

    // The command buffer must set these three before it draws; in return one pipeline serves any
    // target size and stencil reference.
    VkDynamicState dyn[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR, VK_DYNAMIC_STATE_STENCIL_REFERENCE};
    VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dy.dynamicStateCount = 3;
    dy.pDynamicStates = dyn;

    VkRenderPass pass = render_pass_for(d, key);
    if (!pass) {
        // The pipeline layout exists by now, so destroy has to run before the delete, or the
        // layout would leak.
        p->destroy(d);
        delete p;
        return nullptr;
    }
    VkGraphicsPipelineCreateInfo ci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    ci.stageCount = 2;
    ci.pStages = stages;
    ci.pVertexInputState = &vi;
    ci.pInputAssemblyState = &ia;
    ci.pViewportState = &vp;
    ci.pRasterizationState = &rs;
    ci.pMultisampleState = &ms;
    // Null is valid only when the render pass has no depth attachment, which the same flag decided
    // in the key above.
    ci.pDepthStencilState = targets.has_depth_stencil_target ? &ds : nullptr;
    ci.pColorBlendState = &cb;
    ci.pDynamicState = &dy;
    ci.layout = p->layout;
    ci.renderPass = pass;
    VkResult r = vkCreateGraphicsPipelines(d->device, VK_NULL_HANDLE, 1, &ci, nullptr, &p->pipeline);
    if (r != VK_SUCCESS) {
        set_error("couldn't make a graphics pipeline (%s)", vk_result_text(r));
        // With the handle null, destroy skips the pipeline and frees just the layout, so
        // live_objects drops only by what was counted.
        p->pipeline = VK_NULL_HANDLE;
        p->destroy(d);
        delete p;
        return nullptr;
    }
    d->live_objects++;
    return p;
}

// Released through release_tracked because a submitted command buffer may still be drawing with
// it.
void release_graphics_pipeline(Device* d, GraphicsPipeline* p) { release_tracked(d, p); }

}  // namespace gpu
