// The GPU layer's command buffers: copy passes, render passes, uniforms, draws, mip generation,
// submission and fences. Barriers come from each object's access state: an operation waits for the
// last write (and, when it writes, for the reads since). Sampled textures and buffers go back to a
// resting state readable by shaders after every copy or render pass, so draws never need a barrier
// inside a render pass.
#include "render/gpu/internal.hpp"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace gpu {

namespace {

// Stands in when there is nothing earlier to wait for, because vkCmdPipelineBarrier does not take
// an empty stage mask unless an extension allows it. bottom_stage does the same on the other side,
// when nothing later has to wait.
constexpr VkPipelineStageFlags top_stage = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
constexpr VkPipelineStageFlags bottom_stage = VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;

// Only these bits are kept as the source of a later barrier: making memory available concerns
// writes, so read bits have no use there. A colour target that is loaded asks for read and write
// access, and update_state stores just the write part.
constexpr VkAccessFlags write_bits = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT |
                                     VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT |
                                     VK_ACCESS_HOST_WRITE_BIT | VK_ACCESS_MEMORY_WRITE_BIT;

// Updates the state for one access; gives whether a barrier must come first, and its first scope.
bool update_state(AccessState& s, VkImageLayout layout, VkPipelineStageFlags stages, VkAccessFlags access, bool write,
                  VkPipelineStageFlags& src_stages, VkAccessFlags& src_access) {
    // Buffers pass the same layout on every call, so this test matters to images. For them a new
    // layout counts as a write, even when the access itself only reads, because the transition may
    // rewrite the image's memory.
    bool layout_change = layout != s.layout;
    if (write || layout_change) {
        // A write waits for the last write and for the reads since, but only the write's access
        // bits go into the barrier: a read leaves nothing to flush, so waiting for its stage is
        // enough.
        src_stages = s.write_stages | s.read_stages;
        src_access = s.write_access;
        bool need = src_stages != 0 || layout_change;
        s.layout = layout;
        // After a plain layout change the reader's own stage is stored as the write stage with no
        // write access. The barrier has already made the transition visible to that reader, and a
        // later reader in another stage chains from this stage. Example: a level moved to
        // TRANSFER_SRC for a copy gets write_stages = TRANSFER, write_access = 0 and
        // visible_stages = TRANSFER.
        s.write_stages = stages;
        s.write_access = write ? (access & write_bits) : 0;
        s.visible_stages = write ? 0 : stages;
        s.visible_access = write ? 0 : access;
        s.read_stages = write ? 0 : stages;
        return need;
    }
    // A read needs a barrier only if there was a write that its stage or access has not yet been
    // shown. The visible masks grow with each such barrier, so a second identical read falls
    // through and costs nothing. With no write on record there is nothing to wait for.
    if (s.write_stages && ((s.visible_stages & stages) != stages || (s.visible_access & access) != access)) {
        src_stages = s.write_stages;
        src_access = s.write_access;
        s.visible_stages |= stages;
        s.visible_access |= access;
        s.read_stages |= stages;
        return true;
    }
    // Reads that need no barrier are still noted, since the next write has to wait for them.
    s.read_stages |= stages;
    return false;
}

// Queues the barrier that one buffer access needs; nothing reaches the command buffer until
// flush_barriers. The barrier covers the whole buffer because the state is kept per instance and
// not per byte range, so two copies into separate parts of one buffer are still put in order.
void access_buffer(CommandRecord* r, BufferInstance* b, VkPipelineStageFlags stages, VkAccessFlags access, bool write) {
    VkPipelineStageFlags src = 0;
    VkAccessFlags src_access = 0;
    // The old state is saved before update_state changes it, so that cancel_command_buffer can put
    // it back. The entry holds a pointer to the state, which therefore has to stay at its address
    // while the record is being made.
    r->journal.emplace_back(&b->state, b->state);
    if (!update_state(b->state, VK_IMAGE_LAYOUT_UNDEFINED, stages, access, write, src, src_access)) return;
    VkBufferMemoryBarrier bb{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
    bb.srcAccessMask = src_access;
    bb.dstAccessMask = access;
    bb.srcQueueFamilyIndex = bb.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    bb.buffer = b->buffer;
    bb.offset = 0;
    bb.size = VK_WHOLE_SIZE;
    r->barriers.buffers.push_back(bb);
    r->barriers.src |= src ? src : top_stage;
    r->barriers.dst |= stages;
}

// Lets the public functions take a null command buffer: they get a null record and test for that
// alone.
CommandRecord* rec(CommandBuffer* cb) { return cb ? cb->record : nullptr; }

// Works for any non-zero step, not only powers of two. align_up(100, 64) is 163 / 64 * 64 = 128,
// and a value already on a step stays where it is.
uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// Takes a set from the record's current pool and moves on to the next when that one is full,
// making a new pool only at the end of the list. Sets are not freed one by one here; they belong
// to the record's pools. A null result means the error is already set and the draw must be given
// up.
VkDescriptorSet allocate_set(CommandRecord* r, VkDescriptorSetLayout layout) {
    Device* d = r->device;
    for (;;) {
        if (r->pool_index >= r->pools.size()) {
            VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1024},
                                            {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1024},
                                            {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 512}};
            VkDescriptorPoolCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
            ci.maxSets = 512;
            ci.poolSizeCount = 3;
            ci.pPoolSizes = sizes;
            VkDescriptorPool pool = VK_NULL_HANDLE;
            if (vkCreateDescriptorPool(d->device, &ci, nullptr, &pool) != VK_SUCCESS) {
                set_error("couldn't make a descriptor pool");
                return VK_NULL_HANDLE;
            }
            d->live_objects++;
            r->pools.push_back(pool);
        }
        VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
        ai.descriptorPool = r->pools[r->pool_index];
        ai.descriptorSetCount = 1;
        ai.pSetLayouts = &layout;
        VkDescriptorSet set = VK_NULL_HANDLE;
        VkResult res = vkAllocateDescriptorSets(d->device, &ai, &set);
        if (res == VK_SUCCESS) return set;
        // Only these two results mean that the pool has run out, which another pool can cure. Any
        // other failure would come back with each new pool, so it ends the loop.
        if (res != VK_ERROR_OUT_OF_POOL_MEMORY && res != VK_ERROR_FRAGMENTED_POOL) {
            set_error("couldn't allocate a descriptor set (%s)", vk_result_text(res));
            return VK_NULL_HANDLE;
        }
        r->pool_index++;
    }
}

// Copies the data into the record's current uniform block at once, so the caller's memory is free
// again on return. Each push takes new space and never overwrites an older one, because draws
// already recorded still read the old bytes when the GPU runs them.
void push_uniform(CommandRecord* r, int stage, uint32_t slot, const void* data, uint32_t length) {
    if (!r || r->phase != CommandRecord::Phase::recording) return;
    if (slot >= max_uniform_slots || length > uniform_range) {
        set_error("uniform slot %u or length %u out of range", slot, length);
        return;
    }
    Device* d = r->device;
    // The device's limit is needed for dynamic offsets, and 16 is the floor when the device would
    // accept less. With a limit of 256, a first push of 20 bytes lies at 0 and leaves used = 20,
    // and the next one goes to 256.
    uint32_t align = std::max<uint32_t>(uint32_t(d->properties.limits.minUniformBufferOffsetAlignment), 16);
    // Room is asked for a full uniform_range whatever the length of the push, since the descriptor
    // covers that many bytes from the offset and must not reach past the end of the buffer.
    auto fits = [&](const UniformBlock& b) { return align_up(b.used, align) + uniform_range <= uniform_block_size; };
    if (r->uniform_index >= r->uniform_blocks.size() || !fits(r->uniform_blocks[r->uniform_index])) {
        // With no block yet the index equals the list's size, and the first block goes there.
        // Otherwise the next block is taken, which may already exist in the list.
        size_t next = r->uniform_index < r->uniform_blocks.size() ? r->uniform_index + 1 : r->uniform_index;
        if (next >= r->uniform_blocks.size()) {
            BufferInstance* b = make_buffer_instance(d, uniform_block_size, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, true);
            if (!b) {
                r->uniforms[stage][slot].block = CommandRecord::lost_uniform;  // draws that read it are skipped
                return;
            }
            r->uniform_blocks.push_back(UniformBlock{});
            r->uniform_blocks.back().buffer = b;
        }
        // Every live slot moves along, so one descriptor set per block serves a draw.
        UniformBlock& nb = r->uniform_blocks[next];
        // Filling starts again at the front, so whatever the block held before is given up. The
        // reference to the block is taken after the push_back above, which may have moved the
        // list's elements.
        nb.used = 0;
        for (auto& st : r->uniforms)
            for (auto& u : st)
                if (u.block >= 0) {
                    // Slots of both stages that hold data are copied, a full uniform_range each,
                    // because the length of the original push is not kept. The old block stays as
                    // it was, so draws recorded earlier still read the right values. A new block
                    // must have room for all live slots and for the push that caused the move.
                    const UniformBlock& ob = r->uniform_blocks[size_t(u.block)];
                    uint32_t off = align_up(nb.used, align);
                    std::memcpy(static_cast<char*>(nb.buffer->mapped) + off,
                                static_cast<const char*>(ob.buffer->mapped) + u.offset, uniform_range);
                    u.block = int(next);
                    u.offset = off;
                    nb.used = off + uniform_range;
                }
        r->uniform_index = next;
        // Both stages need a new bind: the buffer behind their descriptor set has changed, and so
        // have their offsets.
        r->uniforms_dirty[0] = r->uniforms_dirty[1] = true;
    }
    // Pushes sit back to back; a descriptor reads uniform_range bytes from each, which `fits` keeps
    // inside the block (the bytes past a push belong to later ones and go unread).
    UniformBlock& b = r->uniform_blocks[r->uniform_index];
    uint32_t off = align_up(b.used, align);
    std::memcpy(static_cast<char*>(b.buffer->mapped) + off, data, length);
    // An empty push still takes one byte, so the next push gets an offset of its own.
    b.used = off + std::max(length, 1u);
    r->uniforms[stage][slot] = {int(r->uniform_index), off};
    r->uniforms_dirty[stage] = true;
}

// Ends a copy or render pass by bringing what it touched back to the resting state. It has to run
// outside a Vulkan render pass, because it flushes barriers. A texture listed twice does no harm:
// its second turn finds the state already right and adds no barrier. Textures that can't be
// sampled keep their last layout, and their next use moves them on from there.
void end_pass_textures(CommandRecord* r) {
    for (auto& [tex, inst] : r->pass_textures)
        if (tex->info.usage & texture_usage_sampler)
            access_image(r, tex, inst, 0, tex->info.num_levels, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                         shader_read_stages, VK_ACCESS_SHADER_READ_BIT, false);
    for (auto* b : r->pass_buffers) access_buffer(r, b, buffer_read_stages, buffer_read_access, false);
    // A download is meant for the CPU, and a fence alone does not make the GPU's writes visible to
    // host reads. One memory barrier for the whole pass covers all the transfer buffers written in
    // it.
    if (r->pass_downloads) {
        r->barriers.memory_src |= VK_ACCESS_TRANSFER_WRITE_BIT;
        r->barriers.memory_dst |= VK_ACCESS_HOST_READ_BIT;
        r->barriers.src |= VK_PIPELINE_STAGE_TRANSFER_BIT;
        r->barriers.dst |= VK_PIPELINE_STAGE_HOST_BIT;
    }
    flush_barriers(r);
    r->pass_textures.clear();
    r->pass_buffers.clear();
    r->pass_downloads = false;
}

// Accepts only a non-empty rectangle of layer 0 and slice 0 that lies within its mip level. The
// sums are made in 64 bits: with x = 4294967295 and w = 2, a 32-bit sum would wrap round to 1 and
// pass.
bool region_ok(const TextureRegion& region) {
    const Texture* t = region.texture;
    if (!t || region.mip_level >= t->info.num_levels || region.layer != 0 || region.z != 0 || region.d > 1) return false;
    // Levels halve and round down but never go below 1, so a texture 5 wide has levels of 5, 2, 1.
    uint32_t w = std::max(1u, t->info.width >> region.mip_level), h = std::max(1u, t->info.height >> region.mip_level);
    return region.w > 0 && region.h > 0 && uint64_t(region.x) + region.w <= w && uint64_t(region.y) + region.h <= h;
}

// Transfers use this for colour formats only, since both texture copies refuse depth formats
// before they ask. A format whose texel is neither 2 nor 4 bytes needs a case of its own here.
uint32_t texel_bytes(TextureFormat f) { return f == TextureFormat::r16_uint ? 2 : 4; }

// The transfer buffer holds every texel the region's rows reach, at a texel-aligned offset.
bool transfer_fits(const TextureTransferInfo& transfer, const TextureRegion& region) {
    // region_ok must have passed first: the texture is read without a test, and a height of 0
    // would wrap in the sum below. A row length or row count of 0 means tightly packed, just as
    // Vulkan reads those fields.
    uint64_t texel = texel_bytes(region.texture->info.format);
    uint64_t row = transfer.pixels_per_row ? transfer.pixels_per_row : region.w;
    uint64_t rows = transfer.rows_per_layer ? transfer.rows_per_layer : region.h;
    if (row < region.w || rows < region.h || transfer.offset % texel != 0) return false;
    // The last row needs only its own texels and not the whole pitch. A region of 10 x 3 with 16
    // pixels per row and 4-byte texels ends at (2 * 16 + 10) * 4 = 168 bytes past the offset, not
    // at 192.
    uint64_t end = transfer.offset + ((uint64_t(region.h) - 1) * row + region.w) * texel;
    return end <= transfer.transfer_buffer->info.size;
}

}  // namespace

void access_image(CommandRecord* r, Texture* t, TextureInstance* inst, uint32_t level, uint32_t count,
                  VkImageLayout layout, VkPipelineStageFlags stages, VkAccessFlags access, bool write) {
    // Each mip level has its own state and gets its own barrier, because levels of one image can
    // be in different layouts, as they are while mip levels are being made. Levels already in the
    // wanted state are passed over.
    for (uint32_t l = level; l < level + count; l++) {
        VkPipelineStageFlags src = 0;
        VkAccessFlags src_access = 0;
        // Read before update_state overwrites it, since the barrier has to name the layout that
        // the level is leaving.
        VkImageLayout old = inst->levels[l].layout;
        r->journal.emplace_back(&inst->levels[l], inst->levels[l]);
        if (!update_state(inst->levels[l], layout, stages, access, write, src, src_access)) continue;
        VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        b.srcAccessMask = src_access;
        b.dstAccessMask = access;
        b.oldLayout = old;
        b.newLayout = layout;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = inst->image;
        b.subresourceRange = {t->aspect, l, 1, 0, 1};
        r->barriers.images.push_back(b);
        // A level's first use has no earlier stage but still needs its layout changed, so the
        // barrier is queued with top_stage as its source.
        r->barriers.src |= src ? src : top_stage;
        r->barriers.dst |= stages ? stages : bottom_stage;
    }
}

// Records all queued barriers as one vkCmdPipelineBarrier with the union of their stages, then
// empties the queue. It must come before the command that relies on them and outside a render
// pass. With nothing queued it records nothing.
void flush_barriers(CommandRecord* r) {
    auto& b = r->barriers;
    if (!b.any()) return;
    VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    mb.srcAccessMask = b.memory_src;
    mb.dstAccessMask = b.memory_dst;
    vkCmdPipelineBarrier(r->cb, b.src ? b.src : top_stage,
                         b.dst ? b.dst : bottom_stage, 0, (b.memory_src || b.memory_dst) ? 1 : 0,
                         &mb, uint32_t(b.buffers.size()), b.buffers.data(), uint32_t(b.images.size()), b.images.data());
    b.clear();
}

// ---- command buffers ----------------------------------------------------------------------------

CommandBuffer* acquire_command_buffer(Device* d) {
    // The public handles are thin: the pass and fence handles sit inside the record and the
    // command buffer handle is made only if the record has none yet. Callers must not free any of
    // them. Each points back to the record, which is how later calls find their state.
    CommandRecord* r = take_record(d);
    if (!r) return nullptr;
    if (!r->handle) r->handle = new CommandBuffer{r};
    r->render_pass.record = r;
    r->copy_pass.record = r;
    r->fence_handle.record = r;
    return r->handle;
}

bool cancel_command_buffer(CommandBuffer* cb) {
    CommandRecord* r = rec(cb);
    if (!r || r->phase != CommandRecord::Phase::recording) {
        set_error("this command buffer is not being recorded");
        return false;
    }
    // This holds for the windowless texture as well as a window's image, so callers meet the same
    // rule with either one. Such a command buffer has to be submitted.
    if (r->swapchain || r->offscreen_present) {
        set_error("a command buffer that acquired a swapchain texture can't be cancelled");
        return false;
    }
    // Reset rather than ended: a pass may still be open in it, and ending it there is not allowed.
    vkResetCommandBuffer(r->cb, 0);
    // Nothing ran: the layouts and accesses it recorded are undone, newest first, and its objects go
    // back as if it had finished.
    for (auto it = r->journal.rbegin(); it != r->journal.rend(); ++it) *it->first = it->second;
    finish_record(r->device, r);
    return true;
}

bool submit_command_buffer(CommandBuffer* cb) {
    CommandRecord* r = rec(cb);
    if (!r || r->phase != CommandRecord::Phase::recording) {
        set_error("this command buffer is not being recorded");
        return false;
    }
    if (r->in_render_pass || r->in_copy_pass) {
        set_error("a pass is still open in the command buffer");
        return false;
    }
    // The last argument is true only when a window's image was acquired; a windowless frame sets
    // offscreen_present instead and passes false.
    return submit_record(r->device, r, r->swapchain != nullptr);
}

Fence* submit_command_buffer_and_acquire_fence(CommandBuffer* cb) {
    CommandRecord* r = rec(cb);
    if (!r) return nullptr;
    // These cases are tested before fence_held is set, so a refused call does not mark a record
    // that is still being recorded or is already under way. The inner call fails for the same
    // reason and sets the error text.
    if (r->phase != CommandRecord::Phase::recording || r->in_render_pass || r->in_copy_pass)
        return submit_command_buffer(cb), nullptr;  // refused, with its reason
    // Set before the submit, so that the record is already marked as held whenever its completion
    // is noticed. The returned fence lives inside the record and stays the caller's until
    // release_fence.
    r->fence_held = true;
    if (!submit_command_buffer(cb)) return nullptr;  // a failed submit gave the record back
    return &r->fence_handle;
}

// Never blocks: it polls for finished work and then reads the flag. A null fence gives false.
bool query_fence(Device* d, Fence* f) {
    if (!f || !f->record) return false;
    poll_completed(d);
    return f->record->done;
}

// Null fences are skipped, and those already done are settled without asking Vulkan. When any one
// is enough, the first finished fence found ends the call at once. When nothing is left to wait
// for, the result is true. Otherwise the wait has no time limit.
bool wait_for_fences(Device* d, bool wait_all, Fence* const* fences, uint32_t n) {
    std::vector<VkFence> vk;
    for (uint32_t i = 0; i < n; i++) {
        if (!fences[i] || !fences[i]->record) continue;
        if (fences[i]->record->done) {
            if (!wait_all) return true;
            continue;
        }
        vk.push_back(fences[i]->record->fence);
    }
    if (!vk.empty()) {
        VkResult res = vkWaitForFences(d->device, uint32_t(vk.size()), vk.data(), wait_all ? VK_TRUE : VK_FALSE, UINT64_MAX);
        if (res != VK_SUCCESS) {
            set_error("waiting for a fence failed (%s)", vk_result_text(res));
            return false;
        }
    }
    // The wait only tells that the fences have signalled; this brings the records' own done flags
    // up to date.
    poll_completed(d);
    return true;
}

void release_fence(Device* d, Fence* f) {
    if (!f || !f->record) return;
    CommandRecord* r = f->record;
    // Two cases follow. If the work has finished, the record was being kept only for this fence
    // and is freed here. If not, dropping the flag is enough, and the record goes back once its
    // work is seen to be done. The fence must not be used after this call, since its record may
    // then serve another command buffer.
    r->fence_held = false;
    if (r->done) {
        r->done = false;
        r->phase = CommandRecord::Phase::free;
    }
    poll_completed(d);
}

// Stage 0 is vertex and stage 1 is fragment everywhere here: the number indexes uniforms,
// uniforms_dirty and stages, and it also gives the descriptor set numbers in prepare_draw.
void push_vertex_uniform_data(CommandBuffer* cb, uint32_t slot, const void* data, uint32_t length) {
    push_uniform(rec(cb), 0, slot, data, length);
}

void push_fragment_uniform_data(CommandBuffer* cb, uint32_t slot, const void* data, uint32_t length) {
    push_uniform(rec(cb), 1, slot, data, length);
}

// ---- copy passes --------------------------------------------------------------------------------

CopyPass* begin_copy_pass(CommandBuffer* cb) {
    CommandRecord* r = rec(cb);
    if (!r || r->phase != CommandRecord::Phase::recording || r->in_render_pass || r->in_copy_pass) {
        set_error("a copy pass can't begin here (another pass is open)");
        return nullptr;
    }
    // Vulkan has no copy pass of its own, so this records no command. The flag keeps passes from
    // nesting and marks the stretch whose textures and buffers end_copy_pass brings back to rest.
    r->in_copy_pass = true;
    return &r->copy_pass;
}

void upload_to_texture(CopyPass* pass, const TextureTransferInfo& src, const TextureRegion& dst, bool cycle) {
    CommandRecord* r = pass ? pass->record : nullptr;
    // All checks come before the cycle, so a refused upload leaves the texture's current instance
    // alone. The order within the test counts too: region_ok proves the texture is there before
    // its format is read, and transfer_fits relies on both.
    if (!r || !r->in_copy_pass || !src.transfer_buffer || !region_ok(dst) || is_depth_format(dst.texture->info.format) ||
        !transfer_fits(src, dst)) {
        set_error("bad texture upload");
        return;
    }
    Device* d = r->device;
    Texture* t = dst.texture;
    if (cycle) {
        // Finished work is collected before the cycle. The current instance is read only
        // afterwards, because cycling may put another one in its place.
        poll_completed(d);
        cycle_texture(d, t);
    }
    TextureInstance* inst = t->current;
    BufferInstance* tb = src.transfer_buffer->current;
    reference(r, inst);
    reference(r, tb);
    access_buffer(r, tb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT, false);
    // Counted as a write even when the level is already in this layout. Two uploads to one level
    // in the same pass therefore get a barrier between them, from transfer write to transfer
    // write, and the later one wins where they overlap.
    access_image(r, t, inst, dst.mip_level, 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
                 VK_ACCESS_TRANSFER_WRITE_BIT, true);
    flush_barriers(r);
    VkBufferImageCopy c{};
    c.bufferOffset = src.offset;
    // Passed on unchanged, zeros included: transfer_fits measured the buffer by the same rule that
    // Vulkan uses for them.
    c.bufferRowLength = src.pixels_per_row;
    c.bufferImageHeight = src.rows_per_layer;
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, dst.mip_level, 0, 1};
    c.imageOffset = {int32_t(dst.x), int32_t(dst.y), 0};
    c.imageExtent = {dst.w, dst.h, 1};
    vkCmdCopyBufferToImage(r->cb, tb->buffer, inst->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
    r->pass_textures.emplace_back(t, inst);
}

// Follows the same steps as the texture upload: check, cycle if asked, read the current instances,
// queue the accesses, flush, copy. Both ranges are summed in 64 bits so that a large offset can't
// wrap round and pass. An empty copy is refused, as Vulkan does not allow one.
void upload_to_buffer(CopyPass* pass, const TransferBufferLocation& src, const BufferRegion& dst, bool cycle) {
    CommandRecord* r = pass ? pass->record : nullptr;
    if (!r || !r->in_copy_pass || !src.transfer_buffer || !dst.buffer || dst.size == 0 ||
        uint64_t(dst.offset) + dst.size > dst.buffer->info.size ||
        uint64_t(src.offset) + dst.size > src.transfer_buffer->info.size) {
        set_error("bad buffer upload");
        return;
    }
    Device* d = r->device;
    Buffer* b = dst.buffer;
    if (cycle) {
        poll_completed(d);
        cycle_buffer(d, b->instances, b->current, b->info.size, vk_buffer_usage(b->info.usage), false);
    }
    BufferInstance* inst = b->current;
    BufferInstance* tb = src.transfer_buffer->current;
    reference(r, inst);
    reference(r, tb);
    access_buffer(r, tb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT, false);
    access_buffer(r, inst, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, true);
    flush_barriers(r);
    VkBufferCopy c{src.offset, dst.offset, dst.size};
    vkCmdCopyBuffer(r->cb, tb->buffer, inst->buffer, 1, &c);
    // Remembered so that the end of the pass makes the new bytes visible to the stages that read
    // buffers. Without it a draw would need a barrier inside its render pass.
    r->pass_buffers.push_back(inst);
}

// Records a copy from one mip level to the transfer buffer's current instance. The bytes are there
// for the CPU only once the command buffer has been submitted and has finished, for instance after
// waiting on its fence.
void download_from_texture(CopyPass* pass, const TextureRegion& src, const TextureTransferInfo& dst) {
    CommandRecord* r = pass ? pass->record : nullptr;
    if (!r || !r->in_copy_pass || !dst.transfer_buffer || !region_ok(src) || is_depth_format(src.texture->info.format) ||
        !transfer_fits(dst, src)) {
        set_error("bad texture download");
        return;
    }
    Texture* t = src.texture;
    TextureInstance* inst = t->current;
    BufferInstance* tb = dst.transfer_buffer->current;
    reference(r, inst);
    reference(r, tb);
    access_image(r, t, inst, src.mip_level, 1, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
                 VK_ACCESS_TRANSFER_READ_BIT, false);
    access_buffer(r, tb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, true);
    flush_barriers(r);
    VkBufferImageCopy c{};
    c.bufferOffset = dst.offset;
    c.bufferRowLength = dst.pixels_per_row;
    c.bufferImageHeight = dst.rows_per_layer;
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, src.mip_level, 0, 1};
    c.imageOffset = {int32_t(src.x), int32_t(src.y), 0};
    c.imageExtent = {src.w, src.h, 1};
    vkCmdCopyImageToBuffer(r->cb, inst->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, tb->buffer, 1, &c);
    // A download only reads the texture but leaves the level in the transfer source layout, so it
    // too has to go back to rest before a shader may sample it.
    r->pass_textures.emplace_back(t, inst);
    r->pass_downloads = true;
}

void download_from_buffer(CopyPass* pass, const BufferRegion& src, const TransferBufferLocation& dst) {
    CommandRecord* r = pass ? pass->record : nullptr;
    if (!r || !r->in_copy_pass || !src.buffer || !dst.transfer_buffer || src.size == 0 ||
        uint64_t(src.offset) + src.size > src.buffer->info.size ||
        uint64_t(dst.offset) + src.size > dst.transfer_buffer->info.size) {
        set_error("bad buffer download");
        return;
    }
    BufferInstance* inst = src.buffer->current;
    BufferInstance* tb = dst.transfer_buffer->current;
    reference(r, inst);
    reference(r, tb);
    access_buffer(r, inst, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT, false);
    access_buffer(r, tb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, true);
    flush_barriers(r);
    VkBufferCopy c{src.offset, dst.offset, src.size};
    vkCmdCopyBuffer(r->cb, inst->buffer, tb->buffer, 1, &c);
    // The source buffer is not added to pass_buffers: buffers have no layout, so reading one
    // leaves nothing to bring back. Only the flag for the CPU's read is needed.
    r->pass_downloads = true;
}

void end_copy_pass(CopyPass* pass) {
    CommandRecord* r = pass ? pass->record : nullptr;
    if (!r || !r->in_copy_pass) return;
    r->in_copy_pass = false;
    end_pass_textures(r);
}

// Fills each level from the one above it, overwriting levels 1 and up, so level 0 must hold its
// picture first. It can't run inside an open pass because it records transfers and barriers of its
// own. A texture with one level is left untouched.
void generate_mipmaps_for_texture(CommandBuffer* cb, Texture* t) {
    CommandRecord* r = rec(cb);
    if (!r || !t || r->in_render_pass || r->in_copy_pass) {
        set_error("mip levels can't be made here");
        return;
    }
    if (t->info.num_levels < 2) return;
    TextureInstance* inst = t->current;
    reference(r, inst);
    for (uint32_t l = 1; l < t->info.num_levels; l++) {
        // The level written in the last round becomes the source of this one, so its write has to
        // finish and its layout has to change before the blit reads it. This is why the barriers
        // are flushed in every round and can't be gathered before the loop.
        access_image(r, t, inst, l - 1, 1, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
                     VK_ACCESS_TRANSFER_READ_BIT, false);
        access_image(r, t, inst, l, 1, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
                     VK_ACCESS_TRANSFER_WRITE_BIT, true);
        flush_barriers(r);
        VkImageBlit blit{};
        blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, l - 1, 0, 1};
        // The near corner stays at zero from the initialisation, so the whole level is read. For a
        // texture of 992 x 768, the first round scales that to 496 x 384 and the second scales the
        // result to 248 x 192.
        blit.srcOffsets[1] = {int32_t(std::max(1u, t->info.width >> (l - 1))),
                              int32_t(std::max(1u, t->info.height >> (l - 1))), 1};
        blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, l, 0, 1};
        blit.dstOffsets[1] = {int32_t(std::max(1u, t->info.width >> l)), int32_t(std::max(1u, t->info.height >> l)), 1};
        vkCmdBlitImage(r->cb, inst->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, inst->image,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
    }
    // By now the last level is in the destination layout and the others are in the source layout.
    // Closing as a pass does brings them all to one layout for sampling.
    r->pass_textures.emplace_back(t, inst);
    end_pass_textures(r);
}

// ---- render passes ------------------------------------------------------------------------------

RenderPass* begin_render_pass(CommandBuffer* cb, const ColorTargetInfo* colours, uint32_t n,
                              const DepthStencilTargetInfo* depth) {
    CommandRecord* r = rec(cb);
    if (!r || r->phase != CommandRecord::Phase::recording || r->in_render_pass || r->in_copy_pass) {
        set_error("a render pass can't begin here (another pass is open)");
        return nullptr;
    }
    if (n > max_color_targets || (n == 0 && !(depth && depth->texture))) {
        set_error("a render pass needs 1 to %u colour targets or a depth target", max_color_targets);
        return nullptr;
    }
    Device* d = r->device;
    // A pass that is refused part way leaves no layout, access or target behind: what was recorded
    // for its targets so far is undone (nothing has been flushed yet).
    const size_t journal_at = r->journal.size(), textures_at = r->pass_textures.size();
    // A full copy and not just a clear, so barriers that were already waiting before this call
    // would survive a refusal.
    const PendingBarriers barriers_before = r->barriers;
    auto refuse = [&]() -> RenderPass* {
        for (size_t i = r->journal.size(); i-- > journal_at;) *r->journal[i].first = r->journal[i].second;
        r->journal.resize(journal_at);
        r->pass_textures.resize(textures_at);
        r->barriers = barriers_before;
        return nullptr;
    };
    // Describes the pass by its formats and its load and store choices; render_pass_for turns that
    // into a Vulkan render pass. Sizes and clear colours are not part of it, as they go into the
    // framebuffer and the begin call.
    RenderPassKey key;
    key.count = n;
    VkImageView views[max_color_targets + 1];
    VkClearValue clears[max_color_targets + 1] = {};
    // Starts at the largest value and shrinks to the smallest target, since a framebuffer may not
    // be larger than any of its attachments. Targets of 1920 x 1080 and 992 x 768 give a drawing
    // area of 992 x 768.
    uint32_t fw = UINT32_MAX, fh = UINT32_MAX;
    // The numbers match Vulkan's own load operations: 0 loads, 1 clears, 2 doesn't care. The store
    // fields follow the same plan, with 0 for store and 1 for doesn't care.
    auto load_index = [](LoadOp op) { return uint8_t(op == LoadOp::load ? 0 : op == LoadOp::clear ? 1 : 2); };
    for (uint32_t i = 0; i < n; i++) {
        const ColorTargetInfo& c = colours[i];
        Texture* t = c.texture;
        if (!t || !(t->info.usage & texture_usage_color_target) || c.mip_level >= t->info.num_levels) {
            set_error("colour target %u is not a colour-target texture", i);
            return refuse();
        }
        // Cycling is ignored when the old contents are to be loaded, since a different instance
        // would not hold them.
        if (c.cycle && c.load_op != LoadOp::load) {
            poll_completed(d);
            cycle_texture(d, t);
        }
        TextureInstance* inst = t->current;
        views[i] = level_view(d, t, inst, c.mip_level);
        if (!views[i]) {
            set_error("couldn't make a view of colour target %u", i);
            return refuse();
        }
        reference(r, inst);
        // Always a write, so the pass waits for whatever used this level before, even if it was a
        // target in the same layout. Read access is added only for a load, which is when the old
        // pixels are fetched.
        access_image(r, t, inst, c.mip_level, 1, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                     VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                     VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                         (c.load_op == LoadOp::load ? VK_ACCESS_COLOR_ATTACHMENT_READ_BIT : 0),
                     true);
        r->pass_textures.emplace_back(t, inst);
        key.formats[i] = t->format;
        key.load[i] = load_index(c.load_op);
        key.store[i] = c.store_op == StoreOp::store ? 0 : 1;
        clears[i].color = {{c.clear_color.r, c.clear_color.g, c.clear_color.b, c.clear_color.a}};
        fw = std::min(fw, std::max(1u, t->info.width >> c.mip_level));
        fh = std::min(fh, std::max(1u, t->info.height >> c.mip_level));
    }
    uint32_t count = n;
    if (depth && depth->texture) {
        Texture* t = depth->texture;
        if (!(t->info.usage & texture_usage_depth_stencil_target)) {
            set_error("the depth target is not a depth-stencil texture");
            return refuse();
        }
        // Depth and stencil share one image, so it may be cycled only when neither part is to be
        // kept.
        if (depth->cycle && depth->load_op != LoadOp::load && depth->stencil_load_op != LoadOp::load) {
            poll_completed(d);
            cycle_texture(d, t);
        }
        TextureInstance* inst = t->current;
        views[count] = level_view(d, t, inst, 0);
        reference(r, inst);
        // Both test stages are named because depth can be tested and written before or after the
        // fragment shader. Reading is included whatever the load choice, as the test itself reads
        // the stored depth.
        access_image(r, t, inst, 0, 1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                     VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                     VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, true);
        r->pass_textures.emplace_back(t, inst);
        key.depth = true;
        key.formats[count] = t->format;
        key.load[count] = load_index(depth->load_op);
        key.store[count] = depth->store_op == StoreOp::store ? 0 : 1;
        key.stencil_load = load_index(depth->stencil_load_op);
        key.stencil_store = depth->stencil_store_op == StoreOp::store ? 0 : 1;
        clears[count].depthStencil = {depth->clear_depth, depth->clear_stencil};
        fw = std::min(fw, t->info.width);
        fh = std::min(fh, t->info.height);
        count++;
    }
    VkRenderPass pass = render_pass_for(d, key);
    if (!pass) return refuse();
    VkFramebufferCreateInfo fci{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fci.renderPass = pass;
    fci.attachmentCount = count;
    fci.pAttachments = views;
    fci.width = fw;
    fci.height = fh;
    fci.layers = 1;
    VkFramebuffer fb = VK_NULL_HANDLE;
    if (vkCreateFramebuffer(d->device, &fci, nullptr, &fb) != VK_SUCCESS) {
        set_error("couldn't make a framebuffer");
        return refuse();
    }
    d->live_objects++;
    // The framebuffer has to outlive the recorded commands, so it is kept with the record and not
    // destroyed here.
    r->framebuffers.push_back(fb);
    // This is the last moment for the barriers, which can't be recorded this way once the render
    // pass has begun. It is also the point of no return: refuse can only undo what is still in the
    // queue, so every check stands above this line.
    flush_barriers(r);
    VkRenderPassBeginInfo bi{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    bi.renderPass = pass;
    bi.framebuffer = fb;
    bi.renderArea = {{0, 0}, {fw, fh}};
    bi.clearValueCount = count;
    bi.pClearValues = clears;
    vkCmdBeginRenderPass(r->cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
    // Must be set before the viewport, scissor and stencil calls below, as each of them does
    // nothing outside a render pass.
    r->in_render_pass = true;
    r->target_width = fw;
    r->target_height = fh;
    r->pipeline = nullptr;
    // Sampler and storage bindings do not carry over from one pass to the next, and neither does
    // the pipeline. Uniform values do: they stay in their slots and are only marked to be bound
    // again.
    for (auto& st : r->stages) st = StageBindings{};
    r->uniforms_dirty[0] = r->uniforms_dirty[1] = true;
    set_viewport(&r->render_pass, Viewport{0, 0, float(fw), float(fh), 0, 1});
    set_scissor(&r->render_pass, Rect{0, 0, int32_t(fw), int32_t(fh)});
    // Every pipeline takes its stencil reference from the command buffer, which starts with none.
    set_stencil_reference(&r->render_pass, 0);
    return &r->render_pass;
}

void end_render_pass(RenderPass* pass) {
    CommandRecord* r = pass ? pass->record : nullptr;
    if (!r || !r->in_render_pass) return;
    // The Vulkan pass is closed first because end_pass_textures records barriers, including layout
    // changes for the targets that have just been drawn.
    vkCmdEndRenderPass(r->cb);
    r->in_render_pass = false;
    r->pipeline = nullptr;
    end_pass_textures(r);
}

void bind_graphics_pipeline(RenderPass* pass, GraphicsPipeline* p) {
    CommandRecord* r = pass ? pass->record : nullptr;
    if (!r || !r->in_render_pass || !p) return;
    if (r->pipeline == p) return;
    vkCmdBindPipeline(r->cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p->pipeline);
    reference(r, p);
    r->pipeline = p;
    // Another pipeline may have a different layout and other slot counts, which can disturb the
    // sets bound before. Everything is therefore bound again at the next draw. Binding the same
    // pipeline twice returns above and keeps the sets.
    r->stages[0].dirty = r->stages[1].dirty = true;
    r->uniforms_dirty[0] = r->uniforms_dirty[1] = true;
}

bool viewport_fits(Device* d, const Viewport& v) {
    if (!d) return false;
    const VkPhysicalDeviceLimits& l = d->properties.limits;
    const float lo = l.viewportBoundsRange[0], hi = l.viewportBoundsRange[1];
    // Written as two comparisons that must both hold, so a NaN fails. The far edges are tested as
    // well as the near ones, because a corner inside the bounds does not keep x + w inside them.
    auto within = [&](float a) { return a >= lo && a <= hi; };  // false for NaN
    return v.w > 0 && v.h > 0 && v.w <= float(l.maxViewportDimensions[0]) && v.h <= float(l.maxViewportDimensions[1]) &&
           within(v.x) && within(v.y) && within(v.x + v.w) && within(v.y + v.h) && v.min_depth >= 0 &&
           v.min_depth <= 1 && v.max_depth >= 0 && v.max_depth <= 1;
}

void set_viewport(RenderPass* pass, const Viewport& v) {
    CommandRecord* r = pass ? pass->record : nullptr;
    if (!r || !r->in_render_pass) return;
    // A refused viewport leaves the one set before in force, so later draws in the pass still have
    // a valid one.
    if (!viewport_fits(r->device, v)) {
        set_error("viewport %g %g %g x %g is beyond the device's limits", double(v.x), double(v.y), double(v.w),
                  double(v.h));
        return;
    }
    // y up in clip space, as SDL has it: Vulkan's y runs down, so the viewport is flipped.
    VkViewport vp{v.x, v.y + v.h, v.w, -v.h, v.min_depth, v.max_depth};
    // For y = 0 and h = 1080 Vulkan gets y = 1080 and height -1080: clip y = 1 then lands on row 0
    // at the top, and clip y = -1 on row 1080.
    vkCmdSetViewport(r->cb, 0, 1, &vp);
}

void set_scissor(RenderPass* pass, const Rect& s) {
    CommandRecord* r = pass ? pass->record : nullptr;
    if (!r || !r->in_render_pass) return;
    // Vulkan allows no negative scissor offset, so the rectangle is cut to the target. With x =
    // -10 and w = 50, the edges become 0 and 40 and the width is 40. The sums are 64-bit, a
    // negative size counts as 0, and a rectangle wholly outside becomes empty and draws nothing.
    int64_t x0 = std::clamp<int64_t>(s.x, 0, r->target_width), y0 = std::clamp<int64_t>(s.y, 0, r->target_height);
    int64_t x1 = std::clamp<int64_t>(int64_t(s.x) + std::max(0, s.w), 0, r->target_width);
    int64_t y1 = std::clamp<int64_t>(int64_t(s.y) + std::max(0, s.h), 0, r->target_height);
    VkRect2D rect{{int32_t(x0), int32_t(y0)}, {uint32_t(std::max<int64_t>(0, x1 - x0)), uint32_t(std::max<int64_t>(0, y1 - y0))}};
    vkCmdSetScissor(r->cb, 0, 1, &rect);
}

void set_stencil_reference(RenderPass* pass, uint8_t reference_value) {
    CommandRecord* r = pass ? pass->record : nullptr;
    if (!r || !r->in_render_pass) return;
    vkCmdSetStencilReference(r->cb, VK_STENCIL_FACE_FRONT_AND_BACK, reference_value);
}

// All or nothing: a slot without a buffer ends the call before anything is bound. The buffers'
// current instances are taken now, so a buffer cycled later has to be bound again for its new
// instance to be used.
void bind_vertex_buffers(RenderPass* pass, uint32_t first, const BufferBinding* bindings, uint32_t n) {
    CommandRecord* r = pass ? pass->record : nullptr;
    if (!r || !r->in_render_pass || first + n > max_vertex_buffers) return;
    VkBuffer bufs[max_vertex_buffers];
    VkDeviceSize offs[max_vertex_buffers];
    for (uint32_t i = 0; i < n; i++) {
        if (!bindings[i].buffer) {
            set_error("no vertex buffer in slot %u", first + i);
            return;
        }
        BufferInstance* inst = bindings[i].buffer->current;
        reference(r, inst);
        // No barrier is needed, as uploads leave buffers readable by draws when their pass ends.
        // The read is noted so that a later write to this instance waits for the vertex fetch.
        inst->state.read_stages |= VK_PIPELINE_STAGE_VERTEX_INPUT_BIT;
        bufs[i] = inst->buffer;
        offs[i] = bindings[i].offset;
    }
    vkCmdBindVertexBuffers(r->cb, first, n, bufs, offs);
}

void bind_index_buffer(RenderPass* pass, const BufferBinding& binding, IndexElementSize size) {
    CommandRecord* r = pass ? pass->record : nullptr;
    if (!r || !r->in_render_pass || !binding.buffer) return;
    BufferInstance* inst = binding.buffer->current;
    reference(r, inst);
    // Index fetching belongs to the same Vulkan stage as vertex fetching, so the same bit is noted
    // here.
    inst->state.read_stages |= VK_PIPELINE_STAGE_VERTEX_INPUT_BIT;
    vkCmdBindIndexBuffer(r->cb, inst->buffer, binding.offset,
                         size == IndexElementSize::bits32 ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16);
}

namespace {

// Only stores the bindings; prepare_draw turns them into descriptors at the next draw, so several
// binds in a row cost one set. The textures and samplers must still exist at that draw. A range
// beyond the last slot changes nothing.
void bind_samplers(RenderPass* pass, int stage, uint32_t first, const TextureSamplerBinding* b, uint32_t n) {
    CommandRecord* r = pass ? pass->record : nullptr;
    if (!r || !r->in_render_pass || first + n > max_sampler_slots) return;
    for (uint32_t i = 0; i < n; i++) r->stages[stage].samplers[first + i] = b[i];
    r->stages[stage].dirty = true;
}

// Works like bind_samplers and shares its dirty flag, because samplers and storage buffers of a
// stage sit in one descriptor set. Changing either kind has the whole set written again.
void bind_storage(RenderPass* pass, int stage, uint32_t first, Buffer* const* b, uint32_t n) {
    CommandRecord* r = pass ? pass->record : nullptr;
    if (!r || !r->in_render_pass || first + n > max_storage_slots) return;
    for (uint32_t i = 0; i < n; i++) r->stages[stage].storage[first + i] = b[i];
    r->stages[stage].dirty = true;
}

// Writes and binds the descriptor sets the pipeline needs; false when a binding is missing.
bool prepare_draw(CommandRecord* r) {
    // Each stage owns two sets: number stage * 2 for samplers and storage buffers, and stage * 2 +
    // 1 for uniforms. That makes 0 and 1 for vertex, 2 and 3 for fragment. Sets that have not
    // changed since the last draw are left bound.
    GraphicsPipeline* p = r->pipeline;
    if (!p) {
        set_error("draw without a pipeline");
        return false;
    }
    Device* d = r->device;
    for (int stage = 0; stage < 2; stage++) {
        uint32_t ns = stage == 0 ? p->vertex_samplers : p->fragment_samplers;
        uint32_t nb = stage == 0 ? p->vertex_storage_buffers : p->fragment_storage_buffers;
        uint32_t nu = stage == 0 ? p->vertex_uniforms : p->fragment_uniforms;
        VkPipelineStageFlags read_stage = stage == 0 ? VK_PIPELINE_STAGE_VERTEX_SHADER_BIT : VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
        StageBindings& st = r->stages[stage];
        if ((ns || nb) && st.dirty) {
            // A new set is taken for every change and the old one is not rewritten, because draws
            // already recorded still point to it. If a slot turns out to be empty the stage stays
            // dirty, so the next draw tries again.
            VkDescriptorSet set = allocate_set(r, p->set_layouts[stage * 2]);
            if (!set) return false;
            VkDescriptorImageInfo images[max_sampler_slots];
            VkDescriptorBufferInfo buffers[max_storage_slots];
            VkWriteDescriptorSet writes[max_sampler_slots + max_storage_slots];
            uint32_t nw = 0;
            for (uint32_t i = 0; i < ns; i++) {
                const TextureSamplerBinding& b = st.samplers[i];
                if (!b.texture || !b.sampler) {
                    set_error("sampler slot %u of the %s stage is empty", i, stage ? "fragment" : "vertex");
                    return false;
                }
                // The current instance is looked up here at the draw and not when the texture was
                // bound, unlike vertex and index buffers.
                TextureInstance* inst = b.texture->current;
                reference(r, inst);
                reference(r, b.sampler);
                // The view may reach any level, so the read is noted on all of them and a later
                // write to any one will wait for this stage. The texture has to be at rest
                // already, as no barrier can be placed here.
                for (auto& level : inst->levels) level.read_stages |= read_stage;
                images[i] = {b.sampler->sampler, inst->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
                writes[nw] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
                writes[nw].dstSet = set;
                writes[nw].dstBinding = i;
                writes[nw].descriptorCount = 1;
                writes[nw].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
                writes[nw].pImageInfo = &images[i];
                nw++;
            }
            for (uint32_t i = 0; i < nb; i++) {
                Buffer* b = st.storage[i];
                if (!b) {
                    set_error("storage buffer slot %u of the %s stage is empty", i, stage ? "fragment" : "vertex");
                    return false;
                }
                BufferInstance* inst = b->current;
                reference(r, inst);
                inst->state.read_stages |= read_stage;
                buffers[i] = {inst->buffer, 0, VK_WHOLE_SIZE};
                writes[nw] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
                writes[nw].dstSet = set;
                // Storage buffers are numbered after the samplers: with two samplers at bindings 0
                // and 1, storage slot 0 is binding 2. The pipeline's set layout has to count them
                // in the same way.
                writes[nw].dstBinding = ns + i;
                writes[nw].descriptorCount = 1;
                writes[nw].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
                writes[nw].pBufferInfo = &buffers[i];
                nw++;
            }
            vkUpdateDescriptorSets(d->device, nw, writes, 0, nullptr);
            vkCmdBindDescriptorSets(r->cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p->layout, uint32_t(stage * 2), 1, &set, 0,
                                    nullptr);
            st.dirty = false;
        }
        if (nu && r->uniforms_dirty[stage]) {
            for (uint32_t i = 0; i < nu; i++)
                if (r->uniforms[stage][i].block == CommandRecord::no_uniform) {
                    static const uint8_t zeros[16] = {};
                    push_uniform(r, stage, i, zeros, sizeof zeros);  // unpushed slots read as zero
                }
            // A loop of its own, after the fill: a push above may start a new block, which moves
            // every live slot and changes uniform_index. Block and offsets are therefore read only
            // once all pushes are done. A vertex set bound earlier in this draw stays good, since
            // the old block keeps its bytes.
            for (uint32_t i = 0; i < nu; i++)
                if (r->uniforms[stage][i].block < 0 || r->uniform_index >= r->uniform_blocks.size()) {
                    set_error("draw skipped: uniform slot %u of the %s stage has no buffer", i,
                              stage ? "fragment" : "vertex");
                    return false;
                }
            UniformBlock& block = r->uniform_blocks[r->uniform_index];
            // The set is kept per block, stage and slot count and used again by later draws. It
            // names only the buffer; where each slot lies comes from the dynamic offsets. Many
            // draws with fresh pushes in one block thus share one set per stage and differ only in
            // the offsets they bind.
            VkDescriptorSet& set = block.sets[stage][nu];
            if (!set) {
                set = allocate_set(r, p->set_layouts[stage * 2 + 1]);
                if (!set) return false;
                VkDescriptorBufferInfo infos[max_uniform_slots];
                VkWriteDescriptorSet writes[max_uniform_slots];
                for (uint32_t i = 0; i < nu; i++) {
                    // The base stays 0 because Vulkan adds the dynamic offset to it at bind time.
                    // The range is the same for all slots, whatever length was pushed.
                    infos[i] = {block.buffer->buffer, 0, uniform_range};
                    writes[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
                    writes[i].dstSet = set;
                    writes[i].dstBinding = i;
                    writes[i].descriptorCount = 1;
                    writes[i].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
                    writes[i].pBufferInfo = &infos[i];
                }
                vkUpdateDescriptorSets(d->device, nu, writes, 0, nullptr);
            }
            uint32_t offsets[max_uniform_slots];
            for (uint32_t i = 0; i < nu; i++) offsets[i] = r->uniforms[stage][i].offset;
            vkCmdBindDescriptorSets(r->cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p->layout, uint32_t(stage * 2 + 1), 1, &set,
                                    nu, offsets);
            r->uniforms_dirty[stage] = false;
        }
    }
    return true;
}

}  // namespace

// This and the three functions below only choose the stage number; the work is done in
// bind_samplers and bind_storage.
void bind_vertex_samplers(RenderPass* pass, uint32_t first, const TextureSamplerBinding* b, uint32_t n) {
    bind_samplers(pass, 0, first, b, n);
}
void bind_fragment_samplers(RenderPass* pass, uint32_t first, const TextureSamplerBinding* b, uint32_t n) {
    bind_samplers(pass, 1, first, b, n);
}
void bind_vertex_storage_buffers(RenderPass* pass, uint32_t first, Buffer* const* b, uint32_t n) {
    bind_storage(pass, 0, first, b, n);
}
void bind_fragment_storage_buffers(RenderPass* pass, uint32_t first, Buffer* const* b, uint32_t n) {
    bind_storage(pass, 1, first, b, n);
}

void draw_primitives(RenderPass* pass, uint32_t num_vertices, uint32_t num_instances, uint32_t first_vertex,
                     uint32_t first_instance) {
    CommandRecord* r = pass ? pass->record : nullptr;
    // The bindings are brought up to date just before the draw. If that fails, the draw is left
    // out, the reason is in the error text, and the pass stays open for further draws.
    if (!r || !r->in_render_pass || !prepare_draw(r)) return;
    vkCmdDraw(r->cb, num_vertices, num_instances, first_vertex, first_instance);
}

void draw_indexed_primitives(RenderPass* pass, uint32_t num_indices, uint32_t num_instances, uint32_t first_index,
                             int32_t vertex_offset, uint32_t first_instance) {
    CommandRecord* r = pass ? pass->record : nullptr;
    // Goes through the same preparation as draw_primitives; the index buffer is no part of it and
    // has to be bound beforehand.
    if (!r || !r->in_render_pass || !prepare_draw(r)) return;
    vkCmdDrawIndexed(r->cb, num_indices, num_instances, first_index, vertex_offset, first_instance);
}

// ---- the stand-in swapchain ---------------------------------------------------------------------

bool wait_and_acquire_swapchain_texture(CommandBuffer* cb, SDL_Window* window, Texture** texture, uint32_t* width,
                                        uint32_t* height) {
    // The caller's pointer is cleared before any check, so after a failure it is null and not left
    // over from an earlier frame.
    CommandRecord* r = rec(cb);
    if (texture) *texture = nullptr;
    if (!r || r->phase != CommandRecord::Phase::recording || !texture) {
        set_error("no command buffer being recorded");
        return false;
    }
    // One command buffer serves one frame, and these two marks also tell cancel and submit which
    // kind of frame it is.
    if (r->swapchain || r->offscreen_present) {
        set_error("this command buffer already has a swapchain texture");
        return false;
    }
    Device* d = r->device;
    // At most two frames in flight, as SDL allows by default.
    poll_completed(d);
    // Waits for the oldest frame and polls, which is what takes finished frames off the list,
    // until fewer than two remain. With two under way, a third frame blocks here until the first
    // is done, so this call can hold up the calling thread for as long as the GPU needs.
    while (d->frames.size() >= 2) {
        vkWaitForFences(d->device, 1, &d->frames.front()->fence, VK_TRUE, UINT64_MAX);
        poll_completed(d);
    }
    // A window has to be the one this device's swapchain was made for. A null window picks the
    // windowless path below, which draws to an ordinary texture.
    if (window) {
        if (!d->swapchain || d->swapchain->window != window) {
            set_error("the window is not claimed by this GPU device");
            return false;
        }
        return acquire_window_image(r, texture, width, height);
    }
    // Made at the first windowless frame and then used for every later one, with the size the
    // device has stored at that time. It can be sampled as well as drawn to, so each pass brings
    // it back to the layout for shaders.
    if (!d->offscreen) {
        TextureCreateInfo ti;
        ti.format = TextureFormat::b8g8r8a8_unorm;
        ti.usage = texture_usage_color_target | texture_usage_sampler;
        ti.width = d->offscreen_width;
        ti.height = d->offscreen_height;
        d->offscreen = create_texture(d, ti);
        if (!d->offscreen) return false;
    }
    // Set only once the texture exists, so a failed creation leaves the command buffer free to be
    // cancelled or to try again.
    r->offscreen_present = true;
    reference(r, d->offscreen->current);
    *texture = d->offscreen;
    if (width) *width = d->offscreen_width;
    if (height) *height = d->offscreen_height;
    return true;
}

}  // namespace gpu
