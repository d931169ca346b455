// One frame of the GPU 3D picture: uploads, the background fill, the layer groups' passes and the
// resolve, then the shown picture's mip levels and an optional read-back.
#include "render/gpu_renderer.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

constexpr int sheet_side = 2048;
constexpr uint32_t sheet_row_bytes = sheet_side * 2;
constexpr size_t sheet_texels = size_t(sheet_side) * sheet_side;

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

gpu::ColorTargetInfo target(gpu::Texture* t, gpu::LoadOp load, gpu::StoreOp store = gpu::StoreOp::store,
                            gpu::FColor clear = {}) {
    gpu::ColorTargetInfo c;
    c.texture = t;
    c.load_op = load;
    c.store_op = store;
    c.clear_color = clear;
    return c;
}

// Pushed as raw bytes to the fragment stage; the two zeros fill the block to 16 bytes.
struct FrameBlock {
    float scale, extend, zero0, zero1;
};
struct FogBlock {
    float base[4], spot[4], ellipse[4];
    float scale, extend, zero0, zero1;
};

// The sheet rows that changed, or the whole sheet when the source changed or the runs hold more.
void upload_sheet(GpuRenderer& r, gpu::CopyPass* copy, const uint16_t* sheet, size_t texels, int64_t source) {
    gpu::Device* d = r.device->device;
    if (!sheet || texels != sheet_texels) return;  // dirty_runs keep their runs
    // Summed in 64 bits with negative counts taken as 0, so odd runs can't wrap the total below
    // the limit tested further down.
    uint64_t rows = 0;
    for (auto [first, count] : r.dirty_runs) rows += uint64_t(std::max(0, count));
    if (r.dirty_runs.empty() && source == r.texture_source) return;
    auto* mapped = static_cast<uint8_t*>(gpu::map_transfer_buffer(d, r.texture_transfer, true));
    if (!mapped) return;  // the runs stay for the next frame
    // Rows alone are enough only while the texture already holds this source. The row limit also
    // bounds the arrays below: a stored region has at least one row and clamping only lowers a
    // count, so at most 2048 regions and one sheet's bytes are written.
    if (!r.dirty_runs.empty() && source == r.texture_source && rows <= sheet_side) {
        uint32_t offset = 0;
        struct Region {
            uint32_t offset, first, count;
        };
        Region regions[sheet_side];
        size_t n = 0;
        for (auto [first, count] : r.dirty_runs) {
            // Runs are the device's own, but keep them on the sheet whatever they say.
            const int32_t f = std::clamp(first, 0, sheet_side);
            // A run that starts on the sheet and leaves it is cut at the bottom: first 2040 with
            // count 20 leaves 8 rows.
            const int32_t c = std::clamp(count, 0, sheet_side - f);
            if (c == 0) continue;
            // The runs are packed one after another whatever their place on the sheet. Runs of 2
            // rows at 10 and 1 row at 100 land at byte offsets 0 and 8192, and each region
            // remembers its own offset.
            std::memcpy(mapped + offset, sheet + size_t(f) * sheet_side, size_t(c) * sheet_row_bytes);
            regions[n++] = {offset, uint32_t(f), uint32_t(c)};
            offset += uint32_t(c) * sheet_row_bytes;
        }
        gpu::unmap_transfer_buffer(d, r.texture_transfer);
        for (size_t i = 0; i < n; i++) {
            gpu::TextureTransferInfo src;
            src.transfer_buffer = r.texture_transfer;
            src.offset = regions[i].offset;
            gpu::TextureRegion dst;
            dst.texture = r.texture_memory;
            dst.y = regions[i].first;
            dst.w = sheet_side;
            dst.h = regions[i].count;
            // The last argument is false here and true for the whole sheet: the rows outside these
            // regions must keep what earlier uploads put there.
            gpu::upload_to_texture(copy, src, dst, false);
        }
    } else {
        std::memcpy(mapped, sheet, sheet_texels * 2);
        gpu::unmap_transfer_buffer(d, r.texture_transfer);
        gpu::TextureTransferInfo src;
        src.transfer_buffer = r.texture_transfer;
        gpu::TextureRegion dst;
        dst.texture = r.texture_memory;
        dst.w = sheet_side;
        dst.h = sheet_side;
        gpu::upload_to_texture(copy, src, dst, true);
        // Set only after a whole upload, since a few rows can't bring the texture over to another
        // source.
        r.texture_source = source;
    }
    // Reached only once the copies are recorded; the early returns above leave the runs waiting.
    r.dirty_runs.clear();
}

// A viewport's rectangle on the targets, in target pixels.
gpu::Viewport target_rect(const GpuRenderer& r, float x, float y, float w, float h) {
    // The side columns lie left of the picture's x = 0, so x is shifted before scaling: at scale 2
    // and side 8, x = 10 and w = 100 become 36 and 200.
    const float s = float(r.scale);
    return {(x + float(r.side)) * s, y * s, w * s, h * s, 0, 1};
}

// The scissor of a rectangle: each edge truncated and kept on the target. Empty for a NaN edge.
gpu::Rect scissor_of(const GpuRenderer& r, const gpu::Viewport& v) {
    auto edge = [](float a, int32_t limit) -> int32_t {
        if (!(a > 0)) return 0;  // NaN too
        // The limit is tested before the cast, because converting a float that doesn't fit in an
        // int32_t is undefined.
        return a >= float(limit) ? limit : int32_t(a);
    };
    const int32_t x0 = edge(v.x, r.width()), x1 = edge(v.x + v.w, r.width());
    const int32_t y0 = edge(v.y, r.height()), y1 = edge(v.y + v.h, r.height());
    // The size comes from the truncated edges, not from truncating the width: x = 10.6 with w =
    // 5.6 gives edges 10 and 16, so 6 pixels and not 5. A negative width ends up as 0.
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// Bit for bit, so that a -0 or a NaN counts as a change; the padding after spot_on is left out.
bool same_viewport(const m3::Real3dScene::Viewport& a, const m3::Real3dScene::Viewport& b) {
    using V = m3::Real3dScene::Viewport;
    // `head` ends right after spot_on and `tail` starts at w32_b0. The two asserts make the build
    // fail when a new field would fall outside both compared stretches.
    constexpr size_t head = offsetof(V, spot_on) + sizeof(V::spot_on), tail = offsetof(V, w32_b0);
    static_assert(sizeof(V) == offsetof(V, camera_matrix_words) + sizeof(V::camera_matrix_words),
                  "a field after camera_matrix_words: compare it too");
    static_assert(tail - head < alignof(float), "a field between spot_on and w32_b0: compare it too");
    const auto* x = reinterpret_cast<const unsigned char*>(&a);
    const auto* y = reinterpret_cast<const unsigned char*>(&b);
    // Padding bytes have no dependable value, so comparing across the gap could report a change
    // between equal viewports.
    return std::memcmp(x, y, head) == 0 && std::memcmp(x + tail, y + tail, sizeof(V) - tail) == 0;
}

bool same_viewports(const std::vector<m3::Real3dScene::Viewport>& a, const std::vector<m3::Real3dScene::Viewport>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (!same_viewport(a[i], b[i])) return false;
    return true;
}

void fill_background(GpuRenderer& r, gpu::CommandBuffer* cb, const m3::Real3dScene& scene) {
    gpu::Device* d = r.device->device;
    // The first layer group's pass normally clears both layers. Without groups that pass never
    // runs, and resolve would read the layers of an earlier picture.
    if (r.layer_groups.empty()) {
        gpu::ColorTargetInfo layers[2] = {target(r.layer0, gpu::LoadOp::clear), target(r.layer1, gpu::LoadOp::clear)};
        gpu::end_render_pass(gpu::begin_render_pass(cb, layers, 2, nullptr));
    }
    // This clear starts the frame's colour target. The group passes load it, so the background has
    // to be drawn before them.
    gpu::ColorTargetInfo colour = target(r.colour, gpu::LoadOp::clear);
    gpu::RenderPass* pass = gpu::begin_render_pass(cb, &colour, 1, nullptr);
    if (!pass) return;
    gpu::bind_graphics_pipeline(pass, r.fog_pipeline);
    const m3::SceneLightPick lights = m3::pick_lights(scene);
    const size_t nv = scene.viewports.size();

    auto draw = [&](const m3::Real3dScene::Viewport& v, const FogBlock& fog) {
        // The rectangle is cut to the picture with its side columns, from -side to 496 + side, and
        // to 384 rows. The negated test below then drops empty rectangles and those with a NaN
        // edge.
        const float x0 = std::max(v.x, float(-r.side)), x1 = std::min(v.x + v.width, float(496 + r.side));
        const float y0 = std::max(v.y, 0.0f), y1 = std::min(v.y + v.height, 384.0f);
        if (!(x1 > x0 && y1 > y0)) return;
        const gpu::Viewport vp = target_rect(r, x0, y0, x1 - x0, y1 - y0);
        const gpu::Rect sc = scissor_of(r, vp);
        if (sc.w == 0 || sc.h == 0 || !gpu::viewport_fits(d, vp)) return;
        gpu::set_viewport(pass, vp);
        gpu::set_scissor(pass, sc);
        // Pushed before each draw, because the dim and the light viewport need different values in
        // the same slot.
        gpu::push_fragment_uniform_data(cb, 0, &fog, sizeof fog);
        gpu::draw_primitives(pass, 3, 1, 0, 0);
    };
    const float scale = float(r.scale), extend = float(r.side);
    if (lights.dim_viewport >= 0 && size_t(lights.dim_viewport) < nv) {
        // Dimming is a black base with only its alpha set, and a spot of zeros. It is drawn first,
        // so the light viewport's fill comes after it where the two overlap.
        const FogBlock fog{{0, 0, 0, lights.dim_alpha}, {0, 0, 0, 0}, {0, 0, 1, 1}, scale, extend, 0, 0};
        draw(scene.viewports[size_t(lights.dim_viewport)], fog);
    }
    // Either index may be negative or past the list, and then nothing is drawn for the light.
    if (lights.light_viewport >= 0 && size_t(lights.light_viewport) < nv && lights.light_match >= 0 &&
        size_t(lights.light_match) < nv) {
        const auto& v = scene.viewports[size_t(lights.light_viewport)];
        const auto& q = scene.viewports[size_t(lights.light_match)];
        const float m = lights.light_match_level;
        // The colour comes from the lit viewport and the strengths from the matching one: colour_r
        // 0.8 with w37_b2 0.5 gives a base red of 0.4, and with mask_b[0] 1 and a match level of
        // 0.25 a spot red of 0.2. The spot's fourth value is an on/off flag, not a strength.
        const FogBlock fog{{v.colour_r * q.w37_b2, v.colour_g * q.w37_b2, v.colour_b * q.w37_b2, v.w32_b0},
                           {q.mask_b[0] * v.colour_r * m, q.mask_b[1] * v.colour_g * m, q.mask_b[2] * v.colour_b * m,
                            lights.light_match_on ? 1.0f : 0.0f},
                           {q.spot_x, q.spot_y, q.spot_w, q.spot_h},
                           scale,
                           extend,
                           0,
                           0};
        draw(v, fog);
    }
    gpu::end_render_pass(pass);
}

// Draws one list of batches in an open pass with a table of pipelines.
void draw_list(GpuRenderer& r, gpu::RenderPass* pass, const std::vector<GpuRenderer::Batch>& list,
               gpu::GraphicsPipeline* const (&table)[6], bool translucent, const m3::Real3dScene& scene) {
    gpu::Device* d = r.device->device;
    const gpu::BufferBinding vertices{r.vertex_buffer, 0};
    gpu::bind_vertex_buffers(pass, 0, &vertices, 1);
    gpu::Buffer* storage[3] = {r.polygon_buffer, r.viewport_buffer, r.quad_buffer};
    gpu::bind_vertex_storage_buffers(pass, 0, storage, 3);
    gpu::bind_fragment_storage_buffers(pass, 0, storage, 3);
    // depth_copy is a colour target of the opaque pass, so it can't be sampled there; only the
    // translucent passes bind the second sampler.
    const gpu::TextureSamplerBinding samplers[2] = {{r.texture_memory, r.sampler}, {r.depth_copy, r.sampler}};
    gpu::bind_fragment_samplers(pass, 0, samplers, translucent ? 2 : 1);

    int pipeline = -1;
    int32_t viewport = -1;
    for (const GpuRenderer::Batch& b : list) {
        // The table holds an unmarked and a marked pipeline for each kind: kind 1 marked is entry
        // 3, and kind 2 marked is the last, 5.
        const int index = b.kind * 2 + (b.marked ? 1 : 0);
        if (index != pipeline) {
            gpu::bind_graphics_pipeline(pass, table[index]);
            gpu::set_stencil_reference(pass, 0);
            pipeline = index;
        }
        // Pipeline and viewport are set only when they change from one batch to the next, so a
        // list whose batches are grouped by them costs fewer state changes.
        if (b.viewport != viewport) {
            if (b.viewport >= scene.viewports.size()) continue;
            const auto& v = scene.viewports[b.viewport];
            const gpu::Viewport vp = target_rect(r, v.x, v.y, v.width, v.height);
            const gpu::Rect sc = scissor_of(r, vp);
            // Guest words can make a viewport far beyond what the device takes: left out like an
            // empty one, and the next batch tries again.
            if (sc.w == 0 || sc.h == 0 || !gpu::viewport_fits(d, vp)) {
                viewport = -1;
                continue;
            }
            gpu::set_viewport(pass, vp);
            gpu::set_scissor(pass, sc);
            viewport = b.viewport;
        }
        gpu::draw_primitives(pass, uint32_t(b.vertex_count), 1, uint32_t(b.first_vertex), 0);
        r.draws++;
    }
}

void draw_groups(GpuRenderer& r, gpu::CommandBuffer* cb, const m3::Real3dScene& scene) {
    // When a buffer couldn't be made the passes still run without draws, because their load
    // operations do the clearing that resolve relies on.
    const bool buffers = r.vertex_buffer && r.polygon_buffer && r.viewport_buffer && r.quad_buffer;
    for (size_t g = 0; g < r.layer_groups.size(); g++) {
        const GpuRenderer::LayerGroup& group = r.layer_groups[g];
        // Both layers gather the translucent pixels of all groups, so they are cleared for the
        // first group and loaded afterwards.
        const gpu::LoadOp layers = g == 0 ? gpu::LoadOp::clear : gpu::LoadOp::load;
        gpu::ColorTargetInfo opaque[4] = {target(r.colour, gpu::LoadOp::load), target(r.layer0, layers),
                                          target(r.layer1, layers), target(r.depth_copy, gpu::LoadOp::clear)};
        gpu::DepthStencilTargetInfo depth;
        depth.texture = r.depth_main;
        // Depth starts afresh in each group, so a later group isn't tested against the depth of an
        // earlier one.
        depth.clear_depth = 0;
        depth.load_op = gpu::LoadOp::clear;
        // Kept because layer 0's pass loads this depth again below. The stencil isn't stored, as
        // each pass clears its own.
        depth.store_op = gpu::StoreOp::store;
        depth.stencil_load_op = gpu::LoadOp::clear;
        depth.stencil_store_op = gpu::StoreOp::dont_care;
        if (gpu::RenderPass* pass = gpu::begin_render_pass(cb, opaque, 4, &depth)) {
            if (buffers) draw_list(r, pass, group.opaque, g == 0 ? r.opaque_keep_pipelines : r.opaque_pipelines,
                                   false, scene);
            gpu::end_render_pass(pass);
            r.passes++;
        }
        // Layer 1 has its own depth texture, cleared for it, and leaves depth_main as the opaque
        // pass wrote it. Layer 0 uses depth_main last and doesn't store it, which is fine because
        // the next group clears it.
        for (int layer : {1, 0}) {
            const auto& list = layer ? group.layer1 : group.layer0;
            // Skipping is possible because the opaque pass has already cleared or loaded the
            // layer; no clear is lost.
            if (list.empty()) continue;
            gpu::ColorTargetInfo colour = target(layer ? r.layer1 : r.layer0, gpu::LoadOp::load);
            gpu::DepthStencilTargetInfo ds;
            ds.texture = layer ? r.depth_second : r.depth_main;
            ds.clear_depth = 0;
            ds.load_op = layer ? gpu::LoadOp::clear : gpu::LoadOp::load;  // layer 0 tests against the opaque depth
            ds.store_op = gpu::StoreOp::dont_care;
            ds.stencil_load_op = gpu::LoadOp::clear;
            ds.stencil_store_op = gpu::StoreOp::dont_care;
            if (gpu::RenderPass* pass = gpu::begin_render_pass(cb, &colour, 1, &ds)) {
                if (buffers) draw_list(r, pass, list, r.translucent_pipelines, true, scene);
                gpu::end_render_pass(pass);
                r.passes++;
            }
        }
    }
}

void resolve(GpuRenderer& r, gpu::CommandBuffer* cb, bool keep_composite) {
    // Only a read-back needs the composite. Without one its contents are neither cleared nor
    // stored, and the other pipeline is used with the same two targets; `shown` is written either
    // way.
    gpu::ColorTargetInfo targets[2] = {
        keep_composite ? target(r.composite, gpu::LoadOp::clear)
                       : target(r.composite, gpu::LoadOp::dont_care, gpu::StoreOp::dont_care),
        target(r.shown, gpu::LoadOp::clear)};
    gpu::RenderPass* pass = gpu::begin_render_pass(cb, targets, 2, nullptr);
    if (!pass) return;
    gpu::bind_graphics_pipeline(pass, keep_composite ? r.resolve_pipeline : r.resolve_shown_pipeline);
    const gpu::TextureSamplerBinding samplers[3] = {
        {r.colour, r.sampler}, {r.layer0, r.sampler}, {r.layer1, r.sampler}};
    gpu::bind_fragment_samplers(pass, 0, samplers, 3);
    gpu::draw_primitives(pass, 3, 1, 0, 0);
    gpu::end_render_pass(pass);
}

void read_back(GpuRenderer& r, gpu::CommandBuffer* cb, std::vector<uint32_t>& out) {
    gpu::Device* d = r.device->device;
    const uint32_t w = uint32_t(r.width()), h = uint32_t(r.height());
    gpu::CopyPass* copy = gpu::begin_copy_pass(cb);
    gpu::TextureRegion src;
    src.texture = r.composite;
    src.w = w;
    src.h = h;
    gpu::TextureTransferInfo dst;
    dst.transfer_buffer = r.readback_transfer;
    gpu::download_from_texture(copy, src, dst);
    gpu::end_copy_pass(copy);
    // This submits the command buffer, so the caller must not submit it again. The wait is needed
    // because the transfer buffer holds the picture only once the GPU is done.
    gpu::Fence* fence = gpu::submit_command_buffer_and_acquire_fence(cb);
    if (!fence) return;
    const bool done = gpu::wait_for_fences(d, true, &fence, 1);
    gpu::release_fence(d, fence);
    if (!done) return;
    const void* mapped = gpu::map_transfer_buffer(d, r.readback_transfer, false);
    if (!mapped) return;
    // `out` is touched only after everything has succeeded, so on a failure the caller keeps what
    // was in it.
    out.resize(size_t(w) * h);
    std::memcpy(out.data(), mapped, size_t(w) * h * 4);
    gpu::unmap_transfer_buffer(d, r.readback_transfer);
}

}  // namespace

bool upload_buffer(GpuRenderer& r, gpu::Buffer*& buffer, gpu::TransferBuffer*& transfer, uint32_t& capacity,
                   const void* bytes, uint64_t length, gpu::BufferUsage usage, gpu::CopyPass* copy) {
    gpu::Device* d = r.device->device;
    // Even an empty list gets a buffer of 16 bytes, since draw_groups draws only when all four
    // buffers exist and one of them may have nothing to hold.
    const uint64_t need = std::max<uint64_t>(length, 16);
    if (need > UINT32_MAX) return false;
    if (!buffer || !transfer || capacity < need) {
        if (buffer) gpu::release_buffer(d, buffer);
        if (transfer) gpu::release_transfer_buffer(d, transfer);
        buffer = nullptr;
        transfer = nullptr;
        // Growing to at least twice the old size keeps a slowly rising scene from making new
        // buffers every frame: capacity 1000 with need 1200 gives 2000, with need 5000 gives 5000.
        // The sum is done in 64 bits and held to what a uint32_t takes.
        const uint32_t size = uint32_t(std::min<uint64_t>(std::max<uint64_t>(need, 2 * uint64_t(capacity)), UINT32_MAX));
        // Cleared after the new size was worked out from it and before anything can fail, so a
        // failed creation leaves no capacity without a buffer.
        capacity = 0;
        gpu::BufferCreateInfo bi;
        bi.usage = usage;
        bi.size = size;
        buffer = gpu::create_buffer(d, bi);
        gpu::TransferBufferCreateInfo ti;
        ti.usage = gpu::TransferBufferUsage::upload;
        ti.size = size;
        transfer = buffer ? gpu::create_transfer_buffer(d, ti) : nullptr;
        if (!buffer || !transfer) {
            if (buffer) gpu::release_buffer(d, buffer);
            buffer = nullptr;
            transfer = nullptr;
            return false;
        }
        capacity = size;
    }
    void* mapped = gpu::map_transfer_buffer(d, transfer, true);
    if (!mapped) return false;
    if (length) std::memcpy(mapped, bytes, size_t(length));
    gpu::unmap_transfer_buffer(d, transfer);
    // With no bytes there is nothing to copy, and the call still succeeds with the buffer in
    // place.
    if (length) gpu::upload_to_buffer(copy, {transfer, 0}, {buffer, 0, uint32_t(length)}, true);
    return true;
}

void submit_picture_passes(GpuRenderer& r, const m3::Real3dScene& scene, const uint16_t* sheet, size_t texels,
                           int64_t source, std::vector<uint32_t>* readback) {
    if (!r.resolve_pipeline || !r.device || !r.device->device) return;
    // Without polygons the picture is the viewports' backgrounds alone: the same viewports as the
    // picture in `shown` draw it again byte for byte (the sheet's changed rows wait in dirty_runs).
    const bool backgrounds = !scene.blank && scene.polygons.empty();
    // A read-back is never skipped, because the caller needs the words and a frame drawn without
    // one doesn't store the composite.
    if (backgrounds && !readback && r.shown_backgrounds && same_viewports(scene.viewports, r.background_viewports))
        return;
    // Dropped before the command buffer is asked for and set again only for a picture of
    // backgrounds, so no other picture in `shown` is taken for one.
    r.shown_backgrounds = false;
    gpu::Device* d = r.device->device;
    gpu::CommandBuffer* cb = gpu::acquire_command_buffer(d);
    if (!cb) return;
    count_3d_picture(r);
    if (backgrounds) {
        r.background_viewports = scene.viewports;
        r.shown_backgrounds = true;
    }

    if (scene.blank) {
        // A blank frame is white in both targets, so a read-back and the window agree; it builds,
        // uploads and draws nothing else, and the dirty sheet rows keep waiting.
        gpu::ColorTargetInfo white[2] = {target(r.composite, gpu::LoadOp::clear, gpu::StoreOp::store, {1, 1, 1, 1}),
                                         target(r.shown, gpu::LoadOp::clear, gpu::StoreOp::store, {1, 1, 1, 1})};
        gpu::end_render_pass(gpu::begin_render_pass(cb, white, 2, nullptr));
    } else {
        r.upload_ms = r.draw_ms = 0;
        r.passes = r.draws = 0;
        auto start = std::chrono::steady_clock::now();
        // Fills the arrays and byte counts that the uploads below read, so it has to come first.
        build_picture_batches(r, scene);
        r.build_ms = ms_since(start);

        start = std::chrono::steady_clock::now();
        // All copies go in one pass that ends before the first render pass begins, since passes
        // can't overlap in a command buffer.
        gpu::CopyPass* copy = gpu::begin_copy_pass(cb);
        upload_buffer(r, r.vertex_buffer, r.vertex_transfer, r.buffer_capacity[0], r.vertices.data(), r.vertex_bytes,
                      gpu::buffer_usage_vertex, copy);
        upload_buffer(r, r.polygon_buffer, r.polygon_transfer, r.buffer_capacity[1], r.polygons.data(),
                      r.polygons.size(), gpu::buffer_usage_graphics_storage_read, copy);
        upload_buffer(r, r.viewport_buffer, r.viewport_transfer, r.buffer_capacity[2], r.viewports.data(),
                      r.viewports.size(), gpu::buffer_usage_graphics_storage_read, copy);
        upload_buffer(r, r.quad_buffer, r.quad_transfer, r.buffer_capacity[3], r.quads.data(), r.quad_bytes,
                      gpu::buffer_usage_graphics_storage_read, copy);
        upload_sheet(r, copy, sheet, texels, source);
        gpu::end_copy_pass(copy);
        r.upload_ms = ms_since(start);

        start = std::chrono::steady_clock::now();
        fill_background(r, cb, scene);
        const FrameBlock frame{float(r.scale), float(r.side), 0, 0};
        // Pushed after the background, whose fog blocks use the same slot 0; pushed earlier, it
        // would be overwritten before the groups draw.
        gpu::push_fragment_uniform_data(cb, 0, &frame, sizeof frame);
        draw_groups(r, cb, scene);
        r.draw_ms = ms_since(start);
        resolve(r, cb, readback != nullptr);
    }
    // The smaller levels are made from the finished top level, so this follows the resolve or the
    // white clear.
    if (r.shown_levels > 1) gpu::generate_mipmaps_for_texture(cb, r.shown);
    // The command buffer is submitted exactly once: inside read_back when the words are wanted,
    // otherwise here.
    if (readback) {
        read_back(r, cb, *readback);
    } else {
        gpu::submit_command_buffer(cb);
    }
}
