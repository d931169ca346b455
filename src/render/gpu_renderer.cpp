// The 3D renderer's targets, sampler, upload buffers and pipelines, made once per (scale, side).
#include "render/gpu_renderer.hpp"

#include "render/shader_code.hpp"

#include <algorithm>

namespace {

using gpu::TextureFormat;

// Bytes from one vertex to the next. It has to equal sizeof(GpuVertex), nine floats and two 32-bit
// integers, and the attribute offsets in scene_pipeline must follow that struct too, or every
// vertex after the first is read askew.
constexpr int scene_vertex_pitch = 44;

gpu::Texture* make_texture(gpu::Device* d, TextureFormat format, gpu::TextureUsage usage, uint32_t w, uint32_t h,
                           uint32_t levels = 1) {
    gpu::TextureCreateInfo info;
    info.format = format;
    info.usage = usage;
    info.width = w;
    info.height = h;
    info.num_levels = levels;
    return gpu::create_texture(d, info);
}

// 2 plus one a halving of the smaller side while it is above 129.
int32_t shown_levels_for(int32_t w, int32_t h) {
    // At 496 x 384 the smaller side goes 384, 192, 96 and two of these are above 129, so the
    // result is 4; at scale 2 it is 5. A side of exactly 129 adds nothing.
    int32_t levels = 2;
    for (int32_t t = std::min(w, h); t > 129; t /= 2) levels++;
    return levels;
}

// With `write` false the target stays declared, since a pipeline has to match the targets of the
// pass it is used in, but what it holds is left as it was.
gpu::ColorTargetDescription colour_target(TextureFormat format, bool write = true) {
    gpu::ColorTargetDescription t;
    t.format = format;
    t.blend_state.enable_color_write_mask = !write;  // with no channels
    return t;
}

// The shaders live only while set-up builds the pipelines. A member is null when its creation
// failed, which release skips.
struct Programs {
    gpu::Shader* fullscreen = nullptr;
    gpu::Shader* scene = nullptr;
    gpu::Shader* fragments[6] = {};  // kind * 2 + translucent
    gpu::Shader* fog = nullptr;
    gpu::Shader* resolve = nullptr;

    // It goes on after a failure and tests everything at the end, so release has to be called
    // whatever the result.
    bool make(GpuDevice& g) {
        fullscreen = create_shader(g, fullscreen_vertex_code, gpu::ShaderStage::vertex, {0, 0, 0});
        scene = create_shader(g, scene_vertex_code, gpu::ShaderStage::vertex, {0, 0, 3});
        // Kind 2 translucent lands in slot 5. A translucent program takes one sampler more than
        // its opaque twin, and kinds 1 and 2 take a third storage buffer; these counts must agree
        // with what the programs declare.
        for (int kind = 0; kind < 3; kind++)
            for (int translucent = 0; translucent < 2; translucent++)
                fragments[kind * 2 + translucent] =
                    create_shader(g, scene_fragment_code[kind * 2 + translucent], gpu::ShaderStage::fragment,
                                  {uint32_t(1 + translucent), 1, uint32_t(kind == 0 ? 2 : 3)});
        fog = create_shader(g, fog_fill_code, gpu::ShaderStage::fragment, {0, 1, 0});
        resolve = create_shader(g, resolve_code, gpu::ShaderStage::fragment, {3, 0, 0});
        return fullscreen && scene && fog && resolve && std::all_of(std::begin(fragments), std::end(fragments),
                                                                    [](gpu::Shader* s) { return s != nullptr; });
    }
    void release(gpu::Device* d) {
        for (gpu::Shader* s : {fullscreen, scene, fog, resolve}) {
            if (s) gpu::release_shader(d, s);
        }
        for (gpu::Shader* s : fragments) {
            if (s) gpu::release_shader(d, s);
        }
    }
};

gpu::GraphicsPipelineCreateInfo pipeline_base(gpu::Shader* vs, gpu::Shader* fs) {
    gpu::GraphicsPipelineCreateInfo info;
    info.vertex_shader = vs;
    info.fragment_shader = fs;
    info.primitive_type = gpu::PrimitiveType::triangle_list;
    // The quads' depth bound relies on depth being clipped, not clamped.
    info.rasterizer_state.enable_depth_clip = true;
    return info;
}

// No vertex input is described, so the vertex program has to work without a vertex buffer.
// `targets` is only pointed to and has to stay alive until the creation call returns.
gpu::GraphicsPipeline* fullscreen_pipeline(gpu::Device* d, gpu::Shader* vs, gpu::Shader* fs,
                                           const gpu::ColorTargetDescription* targets, uint32_t n) {
    gpu::GraphicsPipelineCreateInfo info = pipeline_base(vs, fs);
    info.target_info.color_target_descriptions = targets;
    info.target_info.num_color_targets = n;
    return gpu::create_graphics_pipeline(d, info);
}

// A scene pipeline: opaque (four targets, the layers written or kept) or translucent (one target).
gpu::GraphicsPipeline* scene_pipeline(gpu::Device* d, const Programs& programs, TextureFormat depth_format, int kind,
                                      bool marked, bool translucent, bool keep_layers) {
    static const gpu::VertexBufferDescription buffer{0, scene_vertex_pitch, gpu::VertexInputRate::vertex, 0};
    // Location, buffer slot, format and byte offset: position, u and v, shade, normal, then the
    // polygon and quad numbers. Those two stay integers because no_quad is 0xFFFFFFFF, which a
    // float can't hold exactly.
    static const gpu::VertexAttribute attributes[] = {
        {0, 0, gpu::VertexElementFormat::float3, 0},  {1, 0, gpu::VertexElementFormat::float2, 12},
        {2, 0, gpu::VertexElementFormat::float1, 20}, {3, 0, gpu::VertexElementFormat::float3, 24},
        {4, 0, gpu::VertexElementFormat::uint1, 36},  {5, 0, gpu::VertexElementFormat::uint1, 40},
    };
    gpu::GraphicsPipelineCreateInfo info = pipeline_base(programs.scene, programs.fragments[kind * 2 + translucent]);
    info.vertex_input_state.vertex_buffer_descriptions = &buffer;
    info.vertex_input_state.num_vertex_buffers = 1;
    info.vertex_input_state.vertex_attributes = attributes;
    info.vertex_input_state.num_vertex_attributes = 6;

    gpu::DepthStencilState& ds = info.depth_stencil_state;
    ds.enable_depth_test = true;
    ds.enable_depth_write = true;
    // Depth grows towards the viewer here. An opaque polygon at the same depth as an earlier one
    // replaces it, while a translucent one has to be strictly nearer than what is stored.
    ds.compare_op = translucent ? gpu::CompareOp::greater : gpu::CompareOp::greater_or_equal;
    if (marked) {
        // Marked polygons draw once a pixel in their pass: the first to pass bumps the stencil.
        ds.enable_stencil_test = true;
        // With a reference of 0 on a cleared stencil, the first fragment to pass raises the pixel
        // to 1 and later ones no longer compare equal. A fragment that fails the depth test leaves
        // the count alone, so a hidden polygon doesn't use up the pixel's turn.
        gpu::StencilOpState s;
        s.compare_op = gpu::CompareOp::equal;
        s.fail_op = gpu::StencilOp::keep;
        s.depth_fail_op = gpu::StencilOp::keep;
        s.pass_op = gpu::StencilOp::increment_and_clamp;
        ds.front_stencil_state = ds.back_stencil_state = s;
        ds.compare_mask = 0xFF;
        ds.write_mask = 0xFF;
    }
    info.target_info.has_depth_stencil_target = true;
    info.target_info.depth_stencil_format = depth_format;

    gpu::ColorTargetDescription targets[4] = {
        colour_target(TextureFormat::b8g8r8a8_unorm), colour_target(TextureFormat::b8g8r8a8_unorm, !keep_layers),
        colour_target(TextureFormat::b8g8r8a8_unorm, !keep_layers), colour_target(TextureFormat::r32_float)};
    info.target_info.color_target_descriptions = targets;
    // The array is always filled with four and the count cuts it short, so `keep_layers` makes no
    // difference to a translucent pipeline.
    info.target_info.num_color_targets = translucent ? 1 : 4;
    return gpu::create_graphics_pipeline(d, info);
}

}  // namespace

void count_3d_picture(GpuRenderer& r) {
    // One count for every renderer: a renderer made again never repeats an earlier one's number.
    static int64_t pictures = 0;
    // Counted up before it is handed out, so the first number is 1 and the field's default of 0
    // never names a picture. The counter is a plain integer, so calls must stay on one thread.
    r.picture_serial = ++pictures;
}

// Handles are overwritten without releasing what they held, so a renderer that was set up before
// has to go through destroy_gpu_renderer first. A failure leaves the objects made so far in place
// for that same call.
bool setup_picture_pipelines(GpuRenderer& r, GpuDevice& g, int scale, int side) {
    count_3d_picture(r);
    r.shown_backgrounds = false;
    // Only the address is kept, and destroy_gpu_renderer reads the device through it, so the
    // GpuDevice has to outlive the renderer.
    r.device = &g;
    r.scale = std::max(1, scale);
    r.side = std::max(0, side);
    gpu::Device* d = g.device;
    if (!d) {
        r.error = "no GPU device";
        return false;
    }
    // Read only after scale and side have been clamped, as both sizes derive from them: scale 2
    // with side 10 gives 2 x (496 + 20) = 1032 by 768.
    const uint32_t w = uint32_t(r.width()), h = uint32_t(r.height());

    const gpu::TextureUsage target = gpu::texture_usage_sampler | gpu::texture_usage_color_target;
    // Both candidates carry the 8 stencil bits the marked pipelines need. The second isn't tested
    // because Vulkan requires at least one of the two to be supported. The scene pipelines are
    // built for the same format, so it is chosen before them.
    r.depth_format = gpu::texture_supports_format(d, TextureFormat::d32_float_s8_uint, gpu::TextureType::texture_2d,
                                                  gpu::texture_usage_depth_stencil_target)
                         ? TextureFormat::d32_float_s8_uint
                         : TextureFormat::d24_unorm_s8_uint;
    r.shown_levels = shown_levels_for(int32_t(w), int32_t(h));
    r.colour = make_texture(d, TextureFormat::b8g8r8a8_unorm, target, w, h);
    r.layer0 = make_texture(d, TextureFormat::b8g8r8a8_unorm, target, w, h);
    r.layer1 = make_texture(d, TextureFormat::b8g8r8a8_unorm, target, w, h);
    r.composite = make_texture(d, TextureFormat::b8g8r8a8_unorm, target, w, h);
    r.shown = make_texture(d, TextureFormat::b8g8r8a8_unorm, target, w, h, uint32_t(r.shown_levels));
    r.depth_copy = make_texture(d, TextureFormat::r32_float, target, w, h);
    r.depth_main = make_texture(d, r.depth_format, gpu::texture_usage_depth_stencil_target, w, h);
    r.depth_second = make_texture(d, r.depth_format, gpu::texture_usage_depth_stencil_target, w, h);
    r.texture_memory = make_texture(d, TextureFormat::r16_uint, gpu::texture_usage_sampler, 2048, 2048);
    // Stopping here means the later completeness test needn't look at the textures again.
    for (gpu::Texture* t : {r.colour, r.layer0, r.layer1, r.composite, r.shown, r.depth_copy, r.depth_main,
                            r.depth_second, r.texture_memory}) {
        if (!t) {
            r.error = gpu::get_error();
            return false;
        }
    }

    gpu::SamplerCreateInfo si;
    // The texture memory holds integers, which can't be filtered linearly. The lod range of 0 to 0
    // also pins sampling through this sampler to the base level.
    si.min_filter = si.mag_filter = gpu::Filter::nearest;
    si.mipmap_mode = gpu::SamplerMipmapMode::nearest;
    si.address_mode_u = si.address_mode_v = si.address_mode_w = gpu::SamplerAddressMode::clamp_to_edge;
    si.min_lod = si.max_lod = 0;
    r.sampler = gpu::create_sampler(d, si);

    gpu::TransferBufferCreateInfo ti;
    ti.usage = gpu::TransferBufferUsage::upload;
    // The whole 2048 x 2048 sheet at 2 bytes a texel, matching the r16_uint texture.
    ti.size = 2048 * 2048 * 2;
    r.texture_transfer = gpu::create_transfer_buffer(d, ti);
    ti.usage = gpu::TransferBufferUsage::download;
    // Four bytes a pixel of a picture-sized target: 761856 bytes at scale 1 without side columns.
    ti.size = w * h * 4;
    r.readback_transfer = gpu::create_transfer_buffer(d, ti);

    // The final error report prefers this string to gpu::get_error(), so a message left from an
    // earlier failure would be taken for this one's.
    g.error.clear();
    Programs programs;
    if (programs.make(g)) {
        const gpu::ColorTargetDescription one = colour_target(TextureFormat::b8g8r8a8_unorm);
        r.fog_pipeline = fullscreen_pipeline(d, programs.fullscreen, programs.fog, &one, 1);
        for (int kind = 0; kind < 3; kind++)
            for (int marked = 0; marked < 2; marked++) {
                // The low bit is `marked` here, while Programs::fragments uses it for
                // translucency: kind 1 marked is pipeline 3, whichever of the three tables it is
                // in.
                const int i = kind * 2 + marked;
                r.opaque_pipelines[i] = scene_pipeline(d, programs, r.depth_format, kind, marked, false, false);
                r.opaque_keep_pipelines[i] = scene_pipeline(d, programs, r.depth_format, kind, marked, false, true);
                r.translucent_pipelines[i] = scene_pipeline(d, programs, r.depth_format, kind, marked, true, false);
            }
        gpu::ColorTargetDescription two[2] = {one, one};
        r.resolve_pipeline = fullscreen_pipeline(d, programs.fullscreen, programs.resolve, two, 2);
        // The same program with the first target masked, so this pipeline writes the second target
        // only.
        two[0] = colour_target(TextureFormat::b8g8r8a8_unorm, false);
        r.resolve_shown_pipeline = fullscreen_pipeline(d, programs.fullscreen, programs.resolve, two, 2);
    }
    // Created pipelines no longer need their shaders. This also runs when make failed, to release
    // the shaders that did get made.
    programs.release(d);

    // When a shader was missing, no pipeline was attempted and the null pointers show up here.
    bool complete = r.fog_pipeline && r.resolve_pipeline && r.resolve_shown_pipeline && r.sampler &&
                    r.texture_transfer && r.readback_transfer;
    for (int i = 0; i < 6; i++)
        complete = complete && r.opaque_pipelines[i] && r.opaque_keep_pipelines[i] && r.translucent_pipelines[i];
    if (!complete) r.error = !g.error.empty() ? g.error : gpu::get_error();
    return complete;
}

void destroy_gpu_renderer(GpuRenderer& r) {
    // A renderer that never got a device has nothing to release and is merely reset.
    gpu::Device* d = r.device ? r.device->device : nullptr;
    if (d) {
        // Frames already submitted may still be using these objects.
        gpu::wait_for_idle(d);
        for (gpu::GraphicsPipeline* p : {r.fog_pipeline, r.resolve_pipeline, r.resolve_shown_pipeline}) {
            if (p) gpu::release_graphics_pipeline(d, p);
        }
        for (auto* table : {&r.opaque_pipelines, &r.opaque_keep_pipelines, &r.translucent_pipelines})
            for (gpu::GraphicsPipeline* p : *table) {
                if (p) gpu::release_graphics_pipeline(d, p);
            }
        if (r.sampler) gpu::release_sampler(d, r.sampler);
        for (gpu::Texture* t : {r.colour, r.layer0, r.layer1, r.depth_copy, r.depth_main, r.depth_second, r.composite,
                                r.shown, r.texture_memory}) {
            if (t) gpu::release_texture(d, t);
        }
        // Set-up doesn't make these four or their transfer buffers, so they are still null in a
        // renderer that hasn't drawn.
        for (gpu::Buffer* b : {r.vertex_buffer, r.polygon_buffer, r.viewport_buffer, r.quad_buffer}) {
            if (b) gpu::release_buffer(d, b);
        }
        for (gpu::TransferBuffer* t : {r.vertex_transfer, r.polygon_transfer, r.viewport_transfer, r.quad_transfer,
                                       r.texture_transfer, r.readback_transfer}) {
            if (t) gpu::release_transfer_buffer(d, t);
        }
    }
    // Clearing the handles makes a second call harmless. Settings such as `whole_quads` fall back
    // to their defaults as well and have to be set again before the next use.
    r = GpuRenderer{};
}
