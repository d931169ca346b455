/*
 * Draws the UI through a GPU device: transforms, scissors, draws and releases are queued as
 * commands, and EndFrame replays them in call order into the frame's command buffer. Geometry and
 * textures are uploaded at once instead, so their handles can be used in the queue straight away.
 * Since releases share the queue with draws, a resource outlives the draws queued before its
 * release. BeginFrame supplies the command buffer and target that the replay needs. Shutdown
 * replays what is left and then frees the pooled buffers, sampler and pipelines, which the
 * destructor doesn't do.
 */
#include "ui/render_backend.hpp"

#include "ui/doc/cpu_raster.hpp"

#include "ui/ui_shader_table.hpp"

#include <SDL.h>
#include <png.h>

#include <algorithm>
#include <cstring>

namespace ui {
namespace {

void log_error(const std::string& text) { doc::log(doc::LogLevel::error, text); }
// Reads the GPU layer's latest error, so it belongs right after the call that failed. `what`
// brings its own separator, such as ": ".
std::string with_reason(const char* what) { return std::string(what) + gpu::get_error(); }

// Computes a times b for matrices stored column by column: element (row, c) lies at c * 4 + row.
// The sum goes through r, so out may be the same array as a or b.
void multiply(float out[16], const float a[16], const float b[16]) {
    float r[16];
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            float v = 0;
            for (int k = 0; k < 4; ++k) v += a[k * 4 + row] * b[c * 4 + k];
            r[c * 4 + row] = v;
        }
    std::memcpy(out, r, sizeof r);
}

}  // namespace

// ---- Commands -------------------------------------------------------------------------------------

class RenderInterface_SDL_GPU::SetTransformCommand : public Command {
public:
    // Copies the matrix, because the command runs at the replay, when the caller's may have
    // changed or gone. Null stands for no transform of its own, which leaves the projection alone.
    SetTransformCommand(const doc::Matrix4* m) : given(m != nullptr) {
        if (m) std::memcpy(matrix, m->m, sizeof matrix);
    }
    void Execute(RenderInterface_SDL_GPU& r) override {
        // The projection is on the left, so a vertex goes through the given matrix first. It is
        // read at the replay, so the command uses the projection of the frame that runs it.
        if (given) multiply(r.transform_, r.projection_, matrix);
        else std::memcpy(r.transform_, r.projection_, sizeof r.transform_);
    }
    float matrix[16] = {};
    bool given;
};

// Holds plain pointers to the geometry and texture. They stay valid until this runs as long as
// their releases are queued later.
class RenderInterface_SDL_GPU::RenderGeometryCommand : public Command {
public:
    RenderGeometryCommand(CompiledGeometry* g, float x, float y, gpu::Texture* t) : geometry(g), tx(x), ty(y), texture(t) {}
    void Execute(RenderInterface_SDL_GPU& r) override {
        // A draw whose pipeline did not build draws nothing; a replay at shutdown draws nothing either.
        gpu::GraphicsPipeline* pipeline = texture ? r.texture_pipeline_ : r.colour_pipeline_;
        // The sampler matters only to textured draws, so coloured ones still work if it could not
        // be created.
        if (!pipeline || !r.command_buffer_ || r.shutting_down_ || (texture && !r.sampler_)) {
            ++r.stats_.skipped_draws;
            return;
        }
        // The pass is opened by the first draw that needs it, so a queue with nothing to draw
        // opens none.
        r.open_render_pass();
        if (!r.render_pass_) return;
        gpu::bind_graphics_pipeline(r.render_pass_, pipeline);
        if (texture) {
            gpu::TextureSamplerBinding b{texture, r.sampler_};
            gpu::bind_fragment_samplers(r.render_pass_, 0, &b, 1);
        }
        gpu::BufferBinding vb{geometry->vertices->buffer, 0};
        gpu::bind_vertex_buffers(r.render_pass_, 0, &vb, 1);
        // The indices are uploaded as the ints they came in, so they are read as 32 bits each.
        gpu::bind_index_buffer(r.render_pass_, {geometry->indices->buffer, 0}, gpu::IndexElementSize::bits32);
        // Set again for each draw, so the scissor commands only have to change scissor_ and need
        // no open pass.
        gpu::set_scissor(r.render_pass_, {r.scissor_[0], r.scissor_[1], r.scissor_[2], r.scissor_[3]});
        float translate[2] = {tx, ty};
        // The sizes are in bytes: 64 is the 16 floats of the transform in slot 0, and 8 is the two
        // floats of the translation in slot 1.
        gpu::push_vertex_uniform_data(r.command_buffer_, 0, r.transform_, 64);
        gpu::push_vertex_uniform_data(r.command_buffer_, 1, translate, 8);
        gpu::draw_indexed_primitives(r.render_pass_, geometry->index_count, 1, 0, 0, 0);
        ++r.stats_.draws;
    }
    CompiledGeometry* geometry;
    float tx, ty;
    gpu::Texture* texture;
};

// Gives both buffers back to the pool for RequestBuffer to hand out again and deletes only the
// geometry record; the GPU buffers live on until Shutdown.
class RenderInterface_SDL_GPU::ReleaseGeometryCommand : public Command {
public:
    explicit ReleaseGeometryCommand(CompiledGeometry* g) : geometry(g) {}
    void Execute(RenderInterface_SDL_GPU&) override {
        geometry->vertices->in_use = false;
        geometry->indices->in_use = false;
        delete geometry;
        // The destructor deletes whatever is still here, so without this the record would be
        // deleted twice.
        geometry = nullptr;
    }
    ~ReleaseGeometryCommand() override { delete geometry; }  // never run: the record goes with the queue
    CompiledGeometry* geometry;
};

// Textures aren't pooled: the release goes to the device when the command runs, after the draws
// queued ahead of it.
class RenderInterface_SDL_GPU::ReleaseTextureCommand : public Command {
public:
    explicit ReleaseTextureCommand(gpu::Texture* t) : texture(t) {}
    void Execute(RenderInterface_SDL_GPU& r) override { gpu::release_texture(r.device_, texture); }
    gpu::Texture* texture;
};

// Turns edges into a corner and a size: left 10 and right 110 become x 10 and width 100. The copy
// in last_region_ is what a later enable brings back.
class RenderInterface_SDL_GPU::SetScissorRegionCommand : public Command {
public:
    explicit SetScissorRegionCommand(doc::ScissorRect r) : region(r) {}
    void Execute(RenderInterface_SDL_GPU& r) override {
        r.scissor_[0] = region.left;
        r.scissor_[1] = region.top;
        r.scissor_[2] = region.right - region.left;
        r.scissor_[3] = region.bottom - region.top;
        std::memcpy(r.last_region_, r.scissor_, sizeof r.scissor_);
        r.has_region_ = true;
    }
    doc::ScissorRect region;
};

class RenderInterface_SDL_GPU::EnableScissorRegionCommand : public Command {
public:
    explicit EnableScissorRegionCommand(bool e) : enable(e) {}
    void Execute(RenderInterface_SDL_GPU& r) override {
        if (!enable) {
            // Off means the whole frame, at the size BeginFrame last set. last_region_ is left
            // alone, so the region survives the disable.
            r.scissor_[0] = r.scissor_[1] = 0;
            r.scissor_[2] = int(r.width_);
            r.scissor_[3] = int(r.height_);
        } else if (r.has_region_) {
            // Enabled again without a new region: the last one set applies, not the full frame of the disable.
            std::memcpy(r.scissor_, r.last_region_, sizeof r.scissor_);
        }
    }
    bool enable;
};

// ---- The backend ------------------------------------------------------------------------------------

RenderInterface_SDL_GPU::RenderInterface_SDL_GPU(gpu::Device* device, SDL_Window* window)
    : device_(device), window_(window) {
    // Needs device_ and window_, which the initialiser list has set by now: the pipelines take
    // their target format from the window.
    CreatePipelines();
    gpu::SamplerCreateInfo s;
    s.min_filter = s.mag_filter = gpu::Filter::linear;
    s.mipmap_mode = gpu::SamplerMipmapMode::linear;
    s.address_mode_u = s.address_mode_v = s.address_mode_w = gpu::SamplerAddressMode::repeat;
    sampler_ = gpu::create_sampler(device_, s);
    if (!sampler_) log_error(with_reason("Failed to create sampler: "));
}

// Deletes the records only. Shutdown has to come first, since it is what releases the GPU buffers
// these records name.
RenderInterface_SDL_GPU::~RenderInterface_SDL_GPU() {
    commands_.clear();
    pool_.clear();
}

// Takes the first format that the device accepts and the table has bytes for, trying SPIR-V, then
// DXIL, then MSL.
gpu::Shader* RenderInterface_SDL_GPU::CreateShader(gpu::Device* device, int index) {
    const UiShader& s = UiShaderTable[index];
    gpu::ShaderFormat formats = gpu::get_shader_formats(device);
    gpu::ShaderCreateInfo info;
    if ((formats & gpu::shader_format_spirv) && s.spirv.size) {
        info.code = s.spirv.bytes, info.code_size = s.spirv.size, info.format = gpu::shader_format_spirv;
        info.entrypoint = "main";
    } else if ((formats & gpu::shader_format_dxil) && s.dxil.size) {
        info.code = s.dxil.bytes, info.code_size = s.dxil.size, info.format = gpu::shader_format_dxil;
        info.entrypoint = "main";
    } else if ((formats & gpu::shader_format_msl) && s.msl.size) {
        info.code = s.msl.bytes, info.code_size = s.msl.size, info.format = gpu::shader_format_msl;
        // The name must match the function inside the shader code, which for MSL is main0 and not
        // main.
        info.entrypoint = "main0";
    } else {
        // CreatePipelines takes null to mean that the pipelines using this shader can't be built.
        return nullptr;
    }
    info.stage = s.stage == 0 ? gpu::ShaderStage::vertex : gpu::ShaderStage::fragment;
    info.num_samplers = s.samplers;
    info.num_uniform_buffers = s.uniform_buffers;
    gpu::Shader* shader = gpu::create_shader(device, info);
    if (!shader) log_error(with_reason("Failed to create shader: "));
    return shader;
}

void RenderInterface_SDL_GPU::CreatePipelines() {
    // The numbers are positions in UiShaderTable, so its order must stay colour, texture, vertex.
    gpu::Shader* colour = CreateShader(device_, 0);
    gpu::Shader* texture = CreateShader(device_, 1);
    gpu::Shader* vertex = CreateShader(device_, 2);
    // This layout must match doc::Vertex, whose bytes are uploaded as they are: two floats at 0,
    // four colour bytes at 8 and two floats at 12 make the stride of 20.
    gpu::VertexBufferDescription vb{0, 20, gpu::VertexInputRate::vertex, 0};
    gpu::VertexAttribute attrs[3] = {{0, 0, gpu::VertexElementFormat::float2, 0},
                                     {1, 0, gpu::VertexElementFormat::ubyte4_norm, 8},
                                     {2, 0, gpu::VertexElementFormat::float2, 12}};
    gpu::ColorTargetDescription target;
    // A pipeline has to be built for the format of the texture it draws into, here the window's
    // swapchain.
    target.format = gpu::get_swapchain_texture_format(device_, window_);
    target.blend_state.enable_blend = true;
    // Blending for colours already multiplied by their alpha, as premultiply leaves them: result =
    // source + target * (1 - alpha). Half-transparent white is stored as 0.5, and over black it
    // gives 0.5. A source factor of alpha would darken it a second time.
    target.blend_state.src_color_blendfactor = gpu::BlendFactor::one;
    target.blend_state.dst_color_blendfactor = gpu::BlendFactor::one_minus_src_alpha;
    target.blend_state.src_alpha_blendfactor = gpu::BlendFactor::one;
    target.blend_state.dst_alpha_blendfactor = gpu::BlendFactor::one_minus_src_alpha;
    gpu::GraphicsPipelineCreateInfo p;
    p.vertex_shader = vertex;
    p.vertex_input_state = {&vb, 1, attrs, 3};
    p.primitive_type = gpu::PrimitiveType::triangle_list;
    p.target_info.color_target_descriptions = &target;
    p.target_info.num_color_targets = 1;
    // Each pipeline is built on its own, so if one fragment shader fails, draws of the other kind
    // still work.
    if (vertex && colour) {
        p.fragment_shader = colour;
        colour_pipeline_ = gpu::create_graphics_pipeline(device_, p);
    }
    if (!colour_pipeline_) log_error(with_reason("Failed to create color pipeline: "));
    if (vertex && texture) {
        p.fragment_shader = texture;
        texture_pipeline_ = gpu::create_graphics_pipeline(device_, p);
    }
    if (!texture_pipeline_) log_error(with_reason("Failed to create texture pipeline: "));
    // The pipelines no longer need the shader objects once they are built, so these are released
    // whether or not that worked.
    for (gpu::Shader* s : {colour, texture, vertex})
        if (s) gpu::release_shader(device_, s);
}

void RenderInterface_SDL_GPU::BeginFrame(gpu::CommandBuffer* cb, gpu::Texture* texture, uint32_t w, uint32_t h) {
    command_buffer_ = cb;
    swapchain_texture_ = texture;
    // At least 1 each way, so the divisions below hold for a window with no area.
    width_ = std::max(w, 1u);
    height_ = std::max(h, 1u);
    w = width_;
    h = height_;
    std::memset(projection_, 0, sizeof projection_);
    // Maps pixels, with y going down, to clip space from -1 to 1. At 800 by 600, x = 400 gives 400
    // * 0.0025 - 1 = 0, y = 0 gives 1 (the top) and y = 600 gives -1.
    projection_[0] = 2.0f / float(w);
    projection_[5] = -2.0f / float(h);
    projection_[10] = 0.0001f;
    projection_[12] = -1;
    projection_[13] = 1;
    projection_[14] = -0.0f;
    projection_[15] = 1;
    // Both go into the queue, so the frame's own commands start without the last frame's transform
    // or scissor. Commands queued between frames stay ahead of them.
    set_transform(nullptr);
    enable_scissor_region(false);
}

// Passes on one command buffer can't overlap, so at most one of the two is open here. Clearing the
// pointers lets a second call do nothing.
void RenderInterface_SDL_GPU::end_passes() {
    if (copy_pass_) gpu::end_copy_pass(copy_pass_);
    copy_pass_ = nullptr;
    if (render_pass_) gpu::end_render_pass(render_pass_);
    render_pass_ = nullptr;
}

void RenderInterface_SDL_GPU::EndFrame() {
    // The render pass opens during this replay, so geometry uploaded earlier in the frame is
    // recorded ahead of the draws that read it.
    for (auto& c : commands_) c->Execute(*this);
    commands_.clear();
    end_passes();
    // The caller submits the buffer: geometry made after this must not record into it.
    command_buffer_ = nullptr;
    swapchain_texture_ = nullptr;
}

void RenderInterface_SDL_GPU::open_render_pass() {
    // Draws in a row share one pass. After a failed begin the pointer stays null, so the next draw
    // tries again.
    if (render_pass_) return;
    if (copy_pass_) gpu::end_copy_pass(copy_pass_);
    copy_pass_ = nullptr;
    gpu::ColorTargetInfo target;
    target.texture = swapchain_texture_;
    // Load keeps what the texture already holds, so the UI goes over it; a clear would wipe
    // anything drawn earlier in the frame.
    target.load_op = gpu::LoadOp::load;
    target.store_op = gpu::StoreOp::store;
    render_pass_ = gpu::begin_render_pass(command_buffer_, &target, 1, nullptr);
    if (!render_pass_) log_error(with_reason("Failed to begin render pass: "));
    else ++stats_.render_passes;
}

void RenderInterface_SDL_GPU::Shutdown() {
    // Only the releases that are still queued matter now; draws have no frame to go into.
    shutting_down_ = true;
    // Runs before the pool is emptied, since queued geometry releases still write to its records,
    // and while the device can still take the texture releases.
    for (auto& c : commands_) c->Execute(*this);
    commands_.clear();
    shutting_down_ = false;
    // Buffers are released whether or not they are marked in use. The handles are set to null here
    // and below, so a second Shutdown finds nothing to release twice.
    for (auto& b : pool_) {
        if (b->transfer) gpu::release_transfer_buffer(device_, b->transfer);
        if (b->buffer) gpu::release_buffer(device_, b->buffer);
        b->transfer = nullptr;
        b->buffer = nullptr;
    }
    if (sampler_) gpu::release_sampler(device_, sampler_);
    if (colour_pipeline_) gpu::release_graphics_pipeline(device_, colour_pipeline_);
    if (texture_pipeline_) gpu::release_graphics_pipeline(device_, texture_pipeline_);
    sampler_ = nullptr;
    colour_pipeline_ = texture_pipeline_ = nullptr;
}

// The pool is sorted by size, so the search starts at the first record that is big enough and
// takes the smallest free one of the right usage. With 100, 200 (in use) and 400 of one usage, a
// request for 150 gets the 400. Null means that creation failed.
RenderInterface_SDL_GPU::BufferRecord* RenderInterface_SDL_GPU::RequestBuffer(uint32_t size, gpu::BufferUsage usage) {
    auto at = std::lower_bound(pool_.begin(), pool_.end(), size, [](auto& b, uint32_t s) { return b->size < s; });
    for (auto it = at; it != pool_.end(); ++it)
        if (!(*it)->in_use && (*it)->usage == usage) return it->get();
    gpu::TransferBufferCreateInfo ti;
    ti.usage = gpu::TransferBufferUsage::upload;
    ti.size = size;
    gpu::BufferCreateInfo bi;
    bi.usage = usage;
    bi.size = size;
    gpu::TransferBuffer* t = gpu::create_transfer_buffer(device_, ti);
    gpu::Buffer* b = t ? gpu::create_buffer(device_, bi) : nullptr;
    if (!t || !b) {
        // Logged before the release below, which could replace the error text.
        log_error(with_reason("Failed to create buffer(s): "));
        if (t) gpu::release_transfer_buffer(device_, t);
        return nullptr;
    }
    // The record starts out free; upload_geometry marks it once the upload has been recorded.
    auto record = std::make_unique<BufferRecord>(BufferRecord{t, b, usage, size, false});
    BufferRecord* raw = record.get();
    // Inserting at the place the search found keeps the pool sorted. The vector may move its
    // elements, but each record is allocated on its own, so pointers held by geometry stay good.
    pool_.insert(at, std::move(record));
    return raw;
}

// On failure neither record is marked in use, so both stay in the pool for the next request and
// the caller has only g to delete.
bool RenderInterface_SDL_GPU::upload_geometry(gpu::CopyPass* pass, CompiledGeometry* g, std::span<const doc::Vertex> v,
                                              std::span<const int> i) {
    uint32_t vbytes = uint32_t(v.size_bytes()), ibytes = uint32_t(i.size_bytes());
    g->vertices = RequestBuffer(vbytes, gpu::buffer_usage_vertex);
    // The vertex record isn't marked yet, but it can't be handed out again here because the usage
    // differs.
    g->indices = RequestBuffer(ibytes, gpu::buffer_usage_index);
    if (!g->vertices || !g->indices) {
        log_error("Failed to request buffer(s)");
        return false;
    }
    // True lets the GPU layer swap in fresh memory if an earlier upload from this transfer buffer
    // is still pending, instead of overwriting its data.
    void* vm = gpu::map_transfer_buffer(device_, g->vertices->transfer, true);
    void* im = vm ? gpu::map_transfer_buffer(device_, g->indices->transfer, true) : nullptr;
    if (!vm || !im) {
        log_error(with_reason("Failed to map transfer buffer(s): "));
        if (vm) gpu::unmap_transfer_buffer(device_, g->vertices->transfer);
        return false;
    }
    std::memcpy(vm, v.data(), vbytes);
    std::memcpy(im, i.data(), ibytes);
    gpu::unmap_transfer_buffer(device_, g->vertices->transfer);
    gpu::unmap_transfer_buffer(device_, g->indices->transfer);
    // Copies the bytes of this geometry only; a record reused from the pool may be larger.
    gpu::upload_to_buffer(pass, {g->vertices->transfer, 0}, {g->vertices->buffer, 0, vbytes}, false);
    gpu::upload_to_buffer(pass, {g->indices->transfer, 0}, {g->indices->buffer, 0, ibytes}, false);
    g->vertices->in_use = true;
    g->indices->in_use = true;
    g->index_count = uint32_t(i.size());
    return true;
}

doc::GeometryHandle RenderInterface_SDL_GPU::compile_geometry(std::span<const doc::Vertex> v, std::span<const int> i) {
    // 0 is the handle for no geometry, and render_geometry and release_geometry ignore it.
    if (v.empty() || i.empty()) return 0;
    auto* g = new CompiledGeometry;
    if (!command_buffer_) {
        // Outside a frame there is no open command buffer to record into: upload with one of its own.
        gpu::CommandBuffer* cb = gpu::acquire_command_buffer(device_);
        gpu::CopyPass* pass = cb ? gpu::begin_copy_pass(cb) : nullptr;
        if (!pass) {
            log_error(with_reason("Failed to begin copy pass: "));
            // An acquired command buffer has to be either submitted or cancelled; nothing was
            // recorded, so it is cancelled.
            if (cb) gpu::cancel_command_buffer(cb);
            delete g;
            return 0;
        }
        bool ok = upload_geometry(pass, g, v, i);
        gpu::end_copy_pass(pass);
        // Submitted even when the upload failed: that happens before any copy is recorded, so the
        // buffer is then merely empty.
        gpu::submit_command_buffer(cb);
        ++stats_.own_uploads;
        if (!ok) {
            delete g;
            return 0;
        }
        return doc::GeometryHandle(g);
    }
    // The copy pass stays open for further geometry, so a run of compiles in a frame shares one
    // pass until a draw or the frame's end closes it.
    if (!copy_pass_) {
        if (render_pass_) gpu::end_render_pass(render_pass_);
        render_pass_ = nullptr;
        copy_pass_ = gpu::begin_copy_pass(command_buffer_);
        if (!copy_pass_) {
            log_error(with_reason("Failed to begin copy pass: "));
            delete g;
            return 0;
        }
        ++stats_.copy_passes;
    }
    if (!upload_geometry(copy_pass_, g, v, i)) {
        delete g;
        return 0;
    }
    // The handle is the record's address; drawing and releasing cast it back.
    return doc::GeometryHandle(g);
}

// Texture handle 0 becomes a null pointer, which makes the command choose the colour pipeline.
void RenderInterface_SDL_GPU::render_geometry(doc::GeometryHandle g, float tx, float ty, doc::TextureHandle t) {
    if (!g) return;
    commands_.push_back(std::make_unique<RenderGeometryCommand>(reinterpret_cast<CompiledGeometry*>(g), tx, ty,
                                                                reinterpret_cast<gpu::Texture*>(t)));
}

// Queued and not done at once, because draws already in the queue still point at this geometry.
void RenderInterface_SDL_GPU::release_geometry(doc::GeometryHandle g) {
    if (!g) return;
    commands_.push_back(std::make_unique<ReleaseGeometryCommand>(reinterpret_cast<CompiledGeometry*>(g)));
}

void RenderInterface_SDL_GPU::release_texture(doc::TextureHandle t) {
    if (!t) return;
    commands_.push_back(std::make_unique<ReleaseTextureCommand>(reinterpret_cast<gpu::Texture*>(t)));
}

void RenderInterface_SDL_GPU::enable_scissor_region(bool enable) {
    commands_.push_back(std::make_unique<EnableScissorRegionCommand>(enable));
}

void RenderInterface_SDL_GPU::set_scissor_region(doc::ScissorRect r) {
    commands_.push_back(std::make_unique<SetScissorRegionCommand>(r));
}

void RenderInterface_SDL_GPU::set_transform(const doc::Matrix4* m) {
    commands_.push_back(std::make_unique<SetTransformCommand>(m));
}

// Takes rows of R, G, B, A bytes without gaps, with the colours already multiplied by alpha to
// suit the pipelines' blending. It uploads through a command buffer of its own, so it works inside
// and outside a frame.
doc::TextureHandle RenderInterface_SDL_GPU::generate_texture(std::span<const uint8_t> pixels, int w, int h) {
    // Four bytes a pixel: 2 by 2 needs 16. The product is taken in size_t so that it isn't worked
    // out in int; bytes beyond it are ignored.
    if (w <= 0 || h <= 0 || pixels.size() < size_t(w) * size_t(h) * 4) return 0;
    uint32_t bytes = uint32_t(w) * uint32_t(h) * 4;
    gpu::TransferBufferCreateInfo ti;
    ti.usage = gpu::TransferBufferUsage::upload;
    ti.size = bytes;
    gpu::TransferBuffer* tb = gpu::create_transfer_buffer(device_, ti);
    if (!tb) {
        log_error(with_reason("Failed to create transfer buffer: "));
        return 0;
    }
    void* map = gpu::map_transfer_buffer(device_, tb, false);
    if (!map) {
        SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Failed to map transfer buffer: %s", gpu::get_error());
        gpu::release_transfer_buffer(device_, tb);
        return 0;
    }
    std::memcpy(map, pixels.data(), bytes);
    gpu::unmap_transfer_buffer(device_, tb);
    gpu::TextureCreateInfo info;
    info.format = gpu::TextureFormat::r8g8b8a8_unorm;
    info.usage = gpu::texture_usage_sampler;
    info.width = uint32_t(w);
    info.height = uint32_t(h);
    gpu::Texture* tex = gpu::create_texture(device_, info);
    if (!tex) {
        log_error(with_reason("Failed to create texture: "));
        gpu::release_transfer_buffer(device_, tb);
        return 0;
    }
    gpu::CommandBuffer* cb = gpu::acquire_command_buffer(device_);
    if (!cb) {
        log_error(with_reason("Failed to acquire command buffer: "));
        gpu::release_transfer_buffer(device_, tb);
        gpu::release_texture(device_, tex);
        return 0;
    }
    gpu::CopyPass* pass = gpu::begin_copy_pass(cb);
    if (!pass) {
        log_error(with_reason("Failed to begin copy pass: "));
        gpu::release_transfer_buffer(device_, tb);
        gpu::release_texture(device_, tex);
        gpu::cancel_command_buffer(cb);
        return 0;
    }
    gpu::TextureTransferInfo src;
    src.transfer_buffer = tb;
    gpu::TextureRegion dst;
    dst.texture = tex;
    dst.w = uint32_t(w);
    dst.h = uint32_t(h);
    gpu::upload_to_texture(pass, src, dst, false);
    // The release may come before the submit: the GPU layer frees the memory only once the
    // commands using it are done.
    gpu::release_transfer_buffer(device_, tb);
    gpu::end_copy_pass(pass);
    gpu::submit_command_buffer(cb);
    return doc::TextureHandle(tex);
}

// Scales each colour by its alpha, rounding down: 200 at alpha 128 is 25600 / 255 = 100. Alpha 255
// changes nothing and alpha 0 leaves black. Fewer than four bytes at the end are left as they are.
void premultiply(std::vector<uint8_t>& rgba) {
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        unsigned a = rgba[i + 3];
        for (int c = 0; c < 3; ++c) rgba[i + size_t(c)] = uint8_t(rgba[i + size_t(c)] * a / 255);
    }
}

// The first four bytes decide between PNG and BMP. Both ways end in the same R, G, B, A rows.
// width and height are written only after decoding has succeeded, so they keep their values when
// it fails.
doc::TextureHandle RenderInterface_SDL_GPU::load_texture(int& width, int& height, const std::string& source) {
    doc::FileInterface* files = doc::file_interface();
    if (!files) return 0;
    std::string file;
    if (!doc::load_picture_file(*files, source, file)) return 0;
    const std::vector<uint8_t> bytes(file.begin(), file.end());
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    static const uint8_t signature[4] = {0x89, 'P', 'N', 'G'};
    if (bytes.size() > 7 && std::memcmp(bytes.data(), signature, 4) == 0) {
        png_image img;
        std::memset(&img, 0, sizeof img);
        img.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) return 0;
        // Checked on the header's size, before the resize below allocates for the pixels.
        if (img.width > doc::kMaxPictureSide || img.height > doc::kMaxPictureSide) {
            png_image_free(&img);
            return 0;
        }
        img.format = PNG_FORMAT_RGBA;  // the bytes R, G, B, A
        rgba.resize(PNG_IMAGE_SIZE(img));
        // A row stride of 0 asks libpng for rows without gaps, as generate_texture expects.
        if (!png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr)) {
            png_image_free(&img);
            return 0;
        }
        w = int(img.width);
        h = int(img.height);
    } else {
        // A BMP's header says its size before SDL allocates for it.
        if (bytes.size() < 26) return 0;
        int32_t bw = 0, bh = 0;
        // The width is the four bytes at offset 18 and the height the four at 22, hence the 26
        // bytes required above.
        std::memcpy(&bw, bytes.data() + 18, 4);
        std::memcpy(&bh, bytes.data() + 22, 4);
        // A negative height marks a BMP stored from the top row down. It is widened to 64 bits
        // before the sign is turned, since the lowest 32-bit value has no positive counterpart.
        const int64_t side_h = bh < 0 ? -int64_t(bh) : int64_t(bh);
        if (bw <= 0 || bw > int32_t(doc::kMaxPictureSide) || side_h > int64_t(doc::kMaxPictureSide)) return 0;
        SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), int(bytes.size()));
        // The 1 makes SDL close rw itself, whether or not the load works.
        SDL_Surface* s = rw ? SDL_LoadBMP_RW(rw, 1) : nullptr;
        if (!s) return 0;
        // On a little-endian machine this format lies in memory as R, G, B, A, the same order as
        // the PNG branch gives.
        SDL_Surface* c = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ABGR8888, 0);
        SDL_FreeSurface(s);
        if (!c) return 0;
        w = c->w;
        h = c->h;
        rgba.resize(size_t(w) * size_t(h) * 4);
        // Copied row by row because a surface's pitch may be larger than w * 4; one copy of the
        // whole would shift the rows.
        for (int y = 0; y < h; ++y)
            std::memcpy(&rgba[size_t(y) * size_t(w) * 4], static_cast<uint8_t*>(c->pixels) + size_t(y) * size_t(c->pitch),
                        size_t(w) * 4);
        SDL_FreeSurface(c);
    }
    premultiply(rgba);
    width = w;
    height = h;
    return generate_texture(rgba, w, h);
}

}  // namespace ui
