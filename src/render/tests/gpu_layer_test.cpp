// The GPU layer's calls that the 3D renderer and the menu lean on, each run on lavapipe under the
// validation layer with synchronisation validation (any message fails): storage buffers in both
// stages, four colour targets with empty write masks, stencil with a reference, depth clip, R16_UINT
// fetches into an R32_FLOAT target, mip generation, downloads, indexed draws, cycling, cancel.
#include <utility>

#include "render/gpu/internal.hpp"
#include "render/shader_code.hpp"
#include "render/tests/gpu_test_support.hpp"

#include "test_shaders/mrt_frag.spv.h"
#include "test_shaders/r16_frag.spv.h"
#include "test_shaders/sample_frag.spv.h"
#include "test_shaders/solid_frag.spv.h"
#include "test_shaders/solid_vert.spv.h"
#include "test_shaders/storage_frag.spv.h"
#include "test_shaders/storage_vert.spv.h"
#include "test_shaders/ui_frag.spv.h"
#include "test_shaders/ui_vert.spv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using gpu_test::ValidatedDevice;

// The three counts tell the layer which resources the SPIR-V declares and have to agree with it. A
// failure is recorded without stopping the test, and the null pointer is returned. The caller
// releases the shader.
gpu::Shader* shader(gpu::Device* d, const unsigned char* code, size_t size, gpu::ShaderStage stage,
                    uint32_t samplers = 0, uint32_t uniforms = 0, uint32_t storage = 0) {
    gpu::ShaderCreateInfo info;
    info.code = code;
    info.code_size = size;
    info.stage = stage;
    info.num_samplers = samplers;
    info.num_uniform_buffers = uniforms;
    info.num_storage_buffers = storage;
    gpu::Shader* s = gpu::create_shader(d, info);
    EXPECT_NE(s, nullptr) << gpu::get_error();
    return s;
}

// Pastes the name onto spirv_ so that sizeof sees the array itself. SHADER(d, solid_frag,
// fragment, 0, 1, 0) passes spirv_solid_frag with no samplers, one uniform buffer and no storage
// buffers. At least one count has to follow the stage, since the expansion would otherwise end in
// a comma.
#define SHADER(dev, name, stage, ...) shader(dev, spirv_##name, sizeof spirv_##name, gpu::ShaderStage::stage, __VA_ARGS__)

// The caller owns the result. With more than one level, the levels beyond the first hold nothing
// until they are uploaded or generated.
gpu::Texture* texture(gpu::Device* d, gpu::TextureFormat f, uint32_t w, uint32_t h, gpu::TextureUsage usage,
                      uint32_t levels = 1) {
    gpu::TextureCreateInfo ti;
    ti.format = f;
    ti.usage = usage;
    ti.width = w;
    ti.height = h;
    ti.num_levels = levels;
    gpu::Texture* t = gpu::create_texture(d, ti);
    EXPECT_NE(t, nullptr) << gpu::get_error();
    return t;
}

gpu::ColorTargetDescription target_of(gpu::TextureFormat f) {
    gpu::ColorTargetDescription t;
    t.format = f;
    return t;
}

// Rendered to and also readable by shaders. Tests that need a texture with just one of the two
// uses name that flag themselves.
const gpu::TextureUsage target_usage = gpu::texture_usage_color_target | gpu::texture_usage_sampler;

// Fills a new buffer through a temporary transfer buffer. The data is copied into the mapping
// before the call returns, so the caller's array may go away at once. Nothing waits for the GPU
// here; the copy is submitted ahead of the commands the caller records next.
gpu::Buffer* buffer_with(gpu::Device* d, gpu::BufferUsage usage, const void* data, uint32_t size) {
    gpu::BufferCreateInfo bi;
    bi.usage = usage;
    bi.size = size;
    gpu::Buffer* b = gpu::create_buffer(d, bi);
    gpu::TransferBufferCreateInfo ti;
    ti.size = size;
    gpu::TransferBuffer* tb = gpu::create_transfer_buffer(d, ti);
    std::memcpy(gpu::map_transfer_buffer(d, tb, true), data, size);
    gpu::unmap_transfer_buffer(d, tb);
    gpu::CommandBuffer* cb = gpu::acquire_command_buffer(d);
    gpu::CopyPass* cp = gpu::begin_copy_pass(cb);
    // No cycling is asked for: the buffer was made a moment ago and no earlier command can be
    // reading it.
    gpu::upload_to_buffer(cp, {tb, 0}, {b, 0, size}, false);
    gpu::end_copy_pass(cp);
    gpu::submit_command_buffer(cb);
    gpu::release_transfer_buffer(d, tb);  // still in use: the layer keeps it until the copy is done
    return b;
}

// Rows are taken as tightly packed, so w must be the width of the level that was read. Pixel (5,
// 5) of a 16 wide picture starts at (5 * 16 + 5) * 4 = 340. BGRA bytes read as a little-endian
// word give 0xAARRGGBB, so opaque red is 0xFFFF0000.
uint32_t texel(const std::vector<uint8_t>& bytes, uint32_t w, uint32_t x, uint32_t y) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + (size_t(y) * w + x) * 4, 4);
    return v;
}

// The result keeps the pointer to the target descriptions and not a copy, so that array must live
// until the pipeline is created. A change made to it before then takes effect.
gpu::GraphicsPipelineCreateInfo simple_pipeline(gpu::Shader* vs, gpu::Shader* fs, const gpu::ColorTargetDescription* t,
                                                uint32_t n) {
    gpu::GraphicsPipelineCreateInfo info;
    info.vertex_shader = vs;
    info.fragment_shader = fs;
    info.target_info.color_target_descriptions = t;
    info.target_info.num_color_targets = n;
    return info;
}

TEST(GpuLayer, ValidationMessagesAreCounted) {
    // A layout the image is not in: the validation layer must see it, or the other tests prove nothing.
    gpu_test::want_validation();
    // A plain device and not a ValidatedDevice, because validation messages are the wanted outcome
    // here and would count as failures there.
    gpu::Device* d = gpu::create_device({});
    ASSERT_NE(d, nullptr) << gpu::get_error();
    gpu::Texture* t = texture(d, gpu::TextureFormat::b8g8r8a8_unorm, 4, 4, gpu::texture_usage_sampler);
    gpu::CommandBuffer* cb = gpu::acquire_command_buffer(d);
    VkClearColorValue colour{};
    VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    fprintf(stderr, "(the next validation message is expected)\n");
    // Recorded straight into the Vulkan command buffer, so the layer adds no barrier that would
    // bring the image into the layout named here.
    vkCmdClearColorImage(cb->record->cb, t->current->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1, &range);
    gpu::submit_command_buffer(cb);
    gpu::wait_for_idle(d);
    // Read after the work has been submitted and finished, since a message can come while
    // recording or at submission. The value is also the baseline for the second half: that count
    // must rise above it, so the layout message can't pass for the synchronisation one.
    uint64_t layout_messages = gpu::validation_message_count(d);
    EXPECT_GT(layout_messages, 0u);

    // Two copies into one buffer with no barrier between: only synchronisation validation sees it.
    gpu::BufferCreateInfo bi;
    bi.usage = gpu::buffer_usage_vertex;
    bi.size = 64;
    gpu::Buffer* a = gpu::create_buffer(d, bi);
    gpu::Buffer* b = gpu::create_buffer(d, bi);
    cb = gpu::acquire_command_buffer(d);
    VkBufferCopy region{0, 0, 64};
    fprintf(stderr, "(the next validation message is expected)\n");
    vkCmdCopyBuffer(cb->record->cb, a->current->buffer, b->current->buffer, 1, &region);
    // Writes the same 64 bytes of b as the copy before it. Each copy is valid alone; the hazard
    // lies in the two writes having no order between them.
    vkCmdCopyBuffer(cb->record->cb, a->current->buffer, b->current->buffer, 1, &region);
    gpu::submit_command_buffer(cb);
    gpu::wait_for_idle(d);
    EXPECT_GT(gpu::validation_message_count(d), layout_messages);
    gpu::release_buffer(d, a);
    gpu::release_buffer(d, b);
    gpu::release_texture(d, t);
    gpu::destroy_device(d);
}

// Draws two quads whose corners and colours come from storage buffers, one read in each stage,
// into two targets in turn. The colour scale is pushed once, so the second target comes out right
// only if the pushed data outlasts the first pass.
TEST(GpuLayer, StorageBuffersInBothStagesAndUniformsKeptAcrossPasses) {
    ValidatedDevice dev;
    gpu::Device* d = dev.get();
    gpu::Shader* vs = SHADER(d, storage_vert, vertex, 0, 0, 1);
    gpu::Shader* fs = SHADER(d, storage_frag, fragment, 0, 1, 1);
    gpu::ColorTargetDescription t = target_of(gpu::TextureFormat::b8g8r8a8_unorm);
    auto info = simple_pipeline(vs, fs, &t, 1);
    gpu::GraphicsPipeline* p = gpu::create_graphics_pipeline(d, info);
    ASSERT_NE(p, nullptr) << gpu::get_error();
    // A pipeline no longer needs its shaders once it is made, so they can go before the first
    // draw. The other tests rely on this too.
    gpu::release_shader(d, vs);
    gpu::release_shader(d, fs);

    // Quad 0 covers the top-left quarter (clip space has y up), quad 1 the bottom-right one.
    auto quad = [](float x0, float y0, float x1, float y1, float* out) {
        // Two triangles that share the diagonal from the first corner to the opposite one. Each
        // vertex takes four floats, so a quad takes 6 * 4 = 24, and the second quad therefore
        // starts at positions + 24.
        float v[6][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y0}, {x1, y1}, {x0, y1}};
        for (int i = 0; i < 6; i++) out[i * 4] = v[i][0], out[i * 4 + 1] = v[i][1], out[i * 4 + 2] = 0, out[i * 4 + 3] = 1;
    };
    float positions[48];
    quad(-1, 0, 0, 1, positions);
    quad(0, -1, 1, 0, positions + 24);
    float colours[8] = {1, 0, 0, 1, 0, 1, 0, 1};
    gpu::Buffer* pos = buffer_with(d, gpu::buffer_usage_graphics_storage_read, positions, sizeof positions);
    gpu::Buffer* col = buffer_with(d, gpu::buffer_usage_graphics_storage_read, colours, sizeof colours);
    gpu::Texture* a = texture(d, gpu::TextureFormat::b8g8r8a8_unorm, 32, 32, target_usage);
    gpu::Texture* b = texture(d, gpu::TextureFormat::b8g8r8a8_unorm, 32, 32, target_usage);

    gpu::CommandBuffer* cb = gpu::acquire_command_buffer(d);
    float scale[4] = {1, 1, 1, 1};
    gpu::push_fragment_uniform_data(cb, 0, scale, sizeof scale);  // once, before both passes
    for (gpu::Texture* target : {a, b}) {
        gpu::ColorTargetInfo ct;
        ct.texture = target;
        ct.load_op = gpu::LoadOp::clear;
        ct.clear_color = {0, 0, 1, 1};
        gpu::RenderPass* pass = gpu::begin_render_pass(cb, &ct, 1, nullptr);
        gpu::bind_graphics_pipeline(pass, p);
        gpu::bind_vertex_storage_buffers(pass, 0, &pos, 1);
        gpu::bind_fragment_storage_buffers(pass, 0, &col, 1);
        // Twelve vertices with no vertex buffer bound: the pipeline has no vertex input, and the
        // positions come out of the storage buffer.
        gpu::draw_primitives(pass, 12, 1, 0, 0);
        gpu::end_render_pass(pass);
    }
    gpu::submit_command_buffer(cb);
    for (gpu::Texture* target : {a, b}) {
        auto px = gpu_test::read_texture(d, target, 32, 32);
        // The probes sit at the middle of each 16 x 16 quarter, away from the quads' edges. Two
        // quarters hold a quad and two must still show the clear, which also catches a picture
        // drawn upside down.
        EXPECT_EQ(texel(px, 32, 8, 8), 0xFFFF0000u);    // red, top left
        EXPECT_EQ(texel(px, 32, 24, 24), 0xFF00FF00u);  // green, bottom right
        EXPECT_EQ(texel(px, 32, 24, 8), 0xFF0000FFu);   // the clear colour
        EXPECT_EQ(texel(px, 32, 8, 24), 0xFF0000FFu);
    }
    gpu::release_texture(d, a);
    gpu::release_texture(d, b);
    gpu::release_buffer(d, pos);
    gpu::release_buffer(d, col);
    gpu::release_graphics_pipeline(d, p);
}

// Two pipelines share shaders and targets and differ only in the write masks of targets 1 and 2.
// With the masks empty those two must keep their clear colour, while targets 0 and 3 are written
// as before.
TEST(GpuLayer, FourColourTargetsWithEmptyWriteMasks) {
    ValidatedDevice dev;
    gpu::Device* d = dev.get();
    gpu::Shader* vs = shader(d, fullscreen_vertex_code.spirv, fullscreen_vertex_code.spirv_size, gpu::ShaderStage::vertex);
    gpu::Shader* fs = SHADER(d, mrt_frag, fragment, 0, 1, 0);
    gpu::ColorTargetDescription t[4] = {target_of(gpu::TextureFormat::b8g8r8a8_unorm),
                                        target_of(gpu::TextureFormat::b8g8r8a8_unorm),
                                        target_of(gpu::TextureFormat::b8g8r8a8_unorm),
                                        target_of(gpu::TextureFormat::r32_float)};
    // Has to be created before the loop below edits t, because both pipelines are described by the
    // same array.
    gpu::GraphicsPipeline* all = gpu::create_graphics_pipeline(d, simple_pipeline(vs, fs, t, 4));
    for (int i : {1, 2}) t[i].blend_state.enable_color_write_mask = true;  // with no channels
    gpu::GraphicsPipeline* keep = gpu::create_graphics_pipeline(d, simple_pipeline(vs, fs, t, 4));
    ASSERT_TRUE(all && keep) << gpu::get_error();
    gpu::release_shader(d, vs);
    gpu::release_shader(d, fs);
    gpu::Texture* tex[4];
    for (int i = 0; i < 4; i++)
        tex[i] = texture(d, i == 3 ? gpu::TextureFormat::r32_float : gpu::TextureFormat::b8g8r8a8_unorm, 16, 16,
                         target_usage);
    for (gpu::GraphicsPipeline* p : {keep, all}) {
        gpu::CommandBuffer* cb = gpu::acquire_command_buffer(d);
        gpu::ColorTargetInfo ct[4];
        for (int i = 0; i < 4; i++) {
            ct[i].texture = tex[i];
            ct[i].load_op = gpu::LoadOp::clear;
            // Half of 255 is 127.5, which is stored as 0x80 in each channel; that is the grey
            // expected where the mask keeps the shader out.
            ct[i].clear_color = {0.5f, 0.5f, 0.5f, 0.5f};
        }
        // The number expected back from the float target. 0.75 has an exact binary form, so it can
        // be compared for equality after the trip through the GPU.
        float value[4] = {0.75f, 0, 0, 0};
        gpu::push_fragment_uniform_data(cb, 0, value, sizeof value);
        gpu::RenderPass* pass = gpu::begin_render_pass(cb, ct, 4, nullptr);
        gpu::bind_graphics_pipeline(pass, p);
        gpu::draw_primitives(pass, 3, 1, 0, 0);
        gpu::end_render_pass(pass);
        gpu::submit_command_buffer(cb);
        bool masked = p == keep;
        const uint32_t grey = 0x80808080u;
        EXPECT_EQ(texel(gpu_test::read_texture(d, tex[0], 16, 16), 16, 5, 5), 0xFFFF0000u);
        EXPECT_EQ(texel(gpu_test::read_texture(d, tex[1], 16, 16), 16, 5, 5), masked ? grey : 0xFF00FF00u);
        EXPECT_EQ(texel(gpu_test::read_texture(d, tex[2], 16, 16), 16, 5, 5), masked ? grey : 0xFF0000FFu);
        auto f = gpu_test::read_texture(d, tex[3], 16, 16);
        float depth;
        std::memcpy(&depth, f.data() + (5 * 16 + 5) * 4, 4);
        EXPECT_EQ(depth, 0.75f);
    }
    for (auto* x : tex) gpu::release_texture(d, x);
    gpu::release_graphics_pipeline(d, all);
    gpu::release_graphics_pipeline(d, keep);
}

// Builds three pipelines from one description changed between the calls: one with a stencil test,
// and two with depth that differ in clipping alone. Each draw has its own colour, so the colour
// left in a pixel tells which draw was the last to pass.
TEST(GpuLayer, StencilWithAReferenceDepthClipAndAClampedScissor) {
    ValidatedDevice dev;
    gpu::Device* d = dev.get();
    // Vulkan promises that at least one of these two formats works as a depth-stencil target, so
    // the second needs no query of its own.
    gpu::TextureFormat ds = gpu::texture_supports_format(d, gpu::TextureFormat::d32_float_s8_uint,
                                                         gpu::TextureType::texture_2d,
                                                         gpu::texture_usage_depth_stencil_target)
                                ? gpu::TextureFormat::d32_float_s8_uint
                                : gpu::TextureFormat::d24_unorm_s8_uint;
    gpu::Shader* vs = SHADER(d, solid_vert, vertex, 0, 1, 0);
    gpu::Shader* fs = SHADER(d, solid_frag, fragment, 0, 1, 0);
    gpu::ColorTargetDescription t = target_of(gpu::TextureFormat::b8g8r8a8_unorm);
    auto info = simple_pipeline(vs, fs, &t, 1);
    info.target_info.has_depth_stencil_target = true;
    info.target_info.depth_stencil_format = ds;
    info.depth_stencil_state.enable_stencil_test = true;
    // A pixel passes where the stored value equals the reference, and passing raises the value by
    // one. Drawing twice with the same reference therefore shows only the first draw; the next one
    // needs the reference one higher.
    gpu::StencilOpState st{gpu::StencilOp::keep, gpu::StencilOp::increment_and_clamp, gpu::StencilOp::keep,
                           gpu::CompareOp::equal};
    // Both faces get the same rule, so the winding of the triangle can't change the result.
    info.depth_stencil_state.front_stencil_state = info.depth_stencil_state.back_stencil_state = st;
    gpu::GraphicsPipeline* stencil = gpu::create_graphics_pipeline(d, info);
    // Drops the stencil test but keeps the targets and shaders. With the comparison set to always,
    // the depth test rejects nothing, and a pixel can be lost only through clipping.
    info.depth_stencil_state = {};
    info.depth_stencil_state.enable_depth_test = true;
    info.depth_stencil_state.compare_op = gpu::CompareOp::always;
    info.rasterizer_state.enable_depth_clip = true;
    gpu::GraphicsPipeline* clipped = gpu::create_graphics_pipeline(d, info);
    info.rasterizer_state.enable_depth_clip = false;
    gpu::GraphicsPipeline* clamped = gpu::create_graphics_pipeline(d, info);
    ASSERT_TRUE(stencil && clipped && clamped) << gpu::get_error();
    gpu::release_shader(d, vs);
    gpu::release_shader(d, fs);

    gpu::Texture* colour = texture(d, gpu::TextureFormat::b8g8r8a8_unorm, 64, 32, target_usage);
    gpu::Texture* depth = texture(d, ds, 64, 32, gpu::texture_usage_depth_stencil_target);
    // Uniforms are pushed to the command buffer and not to the pass, and a draw takes the values
    // last pushed. Both pushes must therefore come before the draw call, which lets one pass hold
    // draws of different colour and depth.
    auto draw = [&](gpu::CommandBuffer* cb, gpu::RenderPass* pass, gpu::GraphicsPipeline* p, float r, float g, float b,
                    float z) {
        float c[4] = {r, g, b, 1}, zz[4] = {z, 0, 0, 0};
        gpu::push_fragment_uniform_data(cb, 0, c, sizeof c);
        gpu::push_vertex_uniform_data(cb, 0, zz, sizeof zz);
        gpu::bind_graphics_pipeline(pass, p);
        gpu::draw_primitives(pass, 3, 1, 0, 0);
    };
    gpu::CommandBuffer* cb = gpu::acquire_command_buffer(d);
    gpu::ColorTargetInfo ct;
    ct.texture = colour;
    ct.load_op = gpu::LoadOp::clear;
    gpu::DepthStencilTargetInfo dt;
    dt.texture = depth;
    dt.load_op = dt.stencil_load_op = gpu::LoadOp::clear;
    // Depth and stencil are used within a single pass and cleared at the start of the next one, so
    // nothing has to be stored.
    dt.store_op = dt.stencil_store_op = gpu::StoreOp::dont_care;
    gpu::RenderPass* pass = gpu::begin_render_pass(cb, &ct, 1, &dt);
    gpu::set_stencil_reference(pass, 0);
    draw(cb, pass, stencil, 1, 0, 0, 0.5f);  // passes, stencil becomes 1
    draw(cb, pass, stencil, 0, 1, 0, 0.5f);  // 1 != 0: fails
    gpu::set_stencil_reference(pass, 2);
    draw(cb, pass, stencil, 0, 0, 1, 0.5f);  // 1 != 2: fails
    gpu::set_stencil_reference(pass, 1);
    // Vulkan takes no negative scissor offset, so the rectangle has to be cut to the target first.
    // In x it runs from -10 to 32, which leaves 0 to 31; in y from -10 to 990, which leaves all 32
    // rows.
    gpu::set_scissor(pass, {-10, -10, 42, 1000});  // clamped to the target: x 0..31
    draw(cb, pass, stencil, 1, 1, 1, 0.5f);        // 1 == 1 where the scissor lets it
    gpu::end_render_pass(pass);
    gpu::submit_command_buffer(cb);
    auto px = gpu_test::read_texture(d, colour, 64, 32);
    // Column 10 lies inside the scissor and has the last draw's white. Column 50 lies outside it
    // and still has the red of the first draw, the two draws between having failed the stencil
    // test.
    EXPECT_EQ(texel(px, 64, 10, 10), 0xFFFFFFFFu);
    EXPECT_EQ(texel(px, 64, 50, 10), 0xFFFF0000u);

    // Beyond the far plane: clipped away with depth clip, drawn (clamped) without.
    for (auto [p, expect] : {std::pair{clipped, 0xFF000000u}, std::pair{clamped, 0xFF00FF00u}}) {
        cb = gpu::acquire_command_buffer(d);
        // An opaque black that differs from the green drawn below, so a clipped triangle can be
        // told from a clamped one. The value stays in ct for the passes that follow.
        ct.clear_color = {0, 0, 0, 1};
        pass = gpu::begin_render_pass(cb, &ct, 1, &dt);
        draw(cb, pass, p, 0, 1, 0, 1.5f);
        gpu::end_render_pass(pass);
        gpu::submit_command_buffer(cb);
        EXPECT_EQ(texel(gpu_test::read_texture(d, colour, 64, 32), 64, 30, 15), expect);
    }

    // Each pass starts with reference 0, whatever an earlier pass of the command buffer set.
    cb = gpu::acquire_command_buffer(d);
    // The pass clears colour and stencil again, so the final blue can come only from the second
    // pass. Had the reference of 2 carried over, that draw would have failed against the cleared 0
    // and left black.
    pass = gpu::begin_render_pass(cb, &ct, 1, &dt);
    gpu::set_stencil_reference(pass, 2);
    draw(cb, pass, stencil, 1, 0, 0, 0.5f);  // 0 != 2: fails
    gpu::end_render_pass(pass);
    pass = gpu::begin_render_pass(cb, &ct, 1, &dt);
    draw(cb, pass, stencil, 0, 0, 1, 0.5f);  // 0 == 0: drawn
    gpu::end_render_pass(pass);
    gpu::submit_command_buffer(cb);
    EXPECT_EQ(texel(gpu_test::read_texture(d, colour, 64, 32), 64, 30, 15), 0xFF0000FFu);
    gpu::release_texture(d, colour);
    gpu::release_texture(d, depth);
    for (auto* p : {stencil, clipped, clamped}) gpu::release_graphics_pipeline(d, p);
}

// Copies a 16-bit integer texture into a float target by a full-screen draw and compares every
// texel, so a value that was filtered, normalised or rounded on the way would show.
TEST(GpuLayer, ExactR16UintFetchesIntoAnR32FloatTarget) {
    ValidatedDevice dev;
    gpu::Device* d = dev.get();
    gpu::Shader* vs = shader(d, fullscreen_vertex_code.spirv, fullscreen_vertex_code.spirv_size, gpu::ShaderStage::vertex);
    gpu::Shader* fs = SHADER(d, r16_frag, fragment, 1, 0, 0);
    gpu::ColorTargetDescription t = target_of(gpu::TextureFormat::r32_float);
    gpu::GraphicsPipeline* p = gpu::create_graphics_pipeline(d, simple_pipeline(vs, fs, &t, 1));
    ASSERT_NE(p, nullptr) << gpu::get_error();
    gpu::release_shader(d, vs);
    gpu::release_shader(d, fs);
    const uint32_t w = 40, h = 24;
    std::vector<uint16_t> texels(w * h);
    // The product wraps in 32 bits and its upper half is kept, which scatters the values over the
    // 16-bit range: texel 0 gets 0, texel 1 gets 40503 and texel 2 gets 15470. Neighbours differ
    // widely, so a fetch that is off by one is noticed.
    for (uint32_t i = 0; i < w * h; i++) texels[i] = uint16_t(i * 2654435761u >> 16);
    gpu::Texture* sheet = texture(d, gpu::TextureFormat::r16_uint, w, h, gpu::texture_usage_sampler);
    // The last argument is the size of a texel in bytes: two here, where the BGRA uploads leave it
    // at its default.
    gpu_test::upload_texture(d, sheet, texels.data(), w, h, 2);
    gpu::Texture* out = texture(d, gpu::TextureFormat::r32_float, w, h, target_usage);
    gpu::SamplerCreateInfo si;  // nearest
    gpu::Sampler* sampler = gpu::create_sampler(d, si);
    gpu::CommandBuffer* cb = gpu::acquire_command_buffer(d);
    gpu::ColorTargetInfo ct;
    ct.texture = out;
    // The old contents may be dropped because the triangle covers the whole target.
    ct.load_op = gpu::LoadOp::dont_care;
    gpu::RenderPass* pass = gpu::begin_render_pass(cb, &ct, 1, nullptr);
    gpu::bind_graphics_pipeline(pass, p);
    gpu::TextureSamplerBinding b{sheet, sampler};
    gpu::bind_fragment_samplers(pass, 0, &b, 1);
    gpu::draw_primitives(pass, 3, 1, 0, 0);
    gpu::end_render_pass(pass);
    gpu::submit_command_buffer(cb);
    auto bytes = gpu_test::read_texture(d, out, w, h);
    for (uint32_t i = 0; i < w * h; i++) {
        float f;
        std::memcpy(&f, bytes.data() + i * 4, 4);
        // A float holds integers up to 2 to the power of 24 exactly, so 16-bit values need no
        // tolerance.
        ASSERT_EQ(f, float(texels[i])) << "texel " << i;
    }
    gpu::release_texture(d, sheet);
    gpu::release_texture(d, out);
    gpu::release_sampler(d, sampler);
    gpu::release_graphics_pipeline(d, p);
}

TEST(GpuLayer, MipGenerationAveragesEachLevel) {
    ValidatedDevice dev;
    gpu::Device* d = dev.get();
    const uint32_t n = 16;
    // Five levels take 16 down to a single texel: 16, 8, 4, 2, 1.
    gpu::Texture* t = texture(d, gpu::TextureFormat::b8g8r8a8_unorm, n, n, target_usage, 5);
    std::vector<uint32_t> px(n * n);
    // The left half is red 0xC8, the right half blue 0xC8, and odd rows add green 0x64. A 2 x 2
    // block holds one even and one odd row, so level 1 has green 0x32. The halves meet on a block
    // boundary and stay unmixed until the last level, where red and blue both fall to 0x64.
    for (uint32_t y = 0; y < n; y++)
        for (uint32_t x = 0; x < n; x++) px[y * n + x] = (x < n / 2 ? 0xFFC80000u : 0xFF0000C8u) | ((y & 1) ? 0x6400u : 0);
    gpu_test::upload_texture(d, t, px.data(), n, n);
    gpu::CommandBuffer* cb = gpu::acquire_command_buffer(d);
    gpu::generate_mipmaps_for_texture(cb, t);
    gpu::submit_command_buffer(cb);
    // Allows two steps in each channel, since every level rounds the averages of the one before
    // it.
    auto near = [](uint32_t a, uint32_t b) {
        for (int s = 0; s < 32; s += 8)
            if (std::abs(int((a >> s) & 255) - int((b >> s) & 255)) > 2) return false;
        return true;
    };
    // The size given is that of the level, 8 x 8 for level 1 and 1 x 1 for level 4, and the last
    // argument picks the level.
    auto l1 = gpu_test::read_texture(d, t, 8, 8, 4, 1);
    EXPECT_PRED2(near, texel(l1, 8, 1, 1), 0xFFC83200u);  // the odd rows' green averaged in
    EXPECT_PRED2(near, texel(l1, 8, 6, 6), 0xFF0032C8u);
    auto l4 = gpu_test::read_texture(d, t, 1, 1, 4, 4);
    EXPECT_PRED2(near, texel(l4, 1, 0, 0), 0xFF643264u);
    gpu::release_texture(d, t);
}

// Draws one translucent quad the way a user interface would: vertices and indices from buffers, a
// projection and an offset as two separate vertex uniforms, and premultiplied blending over the
// cleared target.
TEST(GpuLayer, IndexedDrawsWithTwoVertexUniformBuffersAndBlending) {
    ValidatedDevice dev;
    gpu::Device* d = dev.get();
    gpu::Shader* vs = SHADER(d, ui_vert, vertex, 0, 2, 0);
    gpu::Shader* fs = SHADER(d, ui_frag, fragment, 1, 0, 0);
    // 20 bytes a vertex: two floats of position at 0, four colour bytes at 8 and two floats of
    // texture coordinates at 12. The Vertex struct below must keep to these offsets.
    gpu::VertexBufferDescription vb{0, 20, gpu::VertexInputRate::vertex, 0};
    gpu::VertexAttribute attrs[3] = {{0, 0, gpu::VertexElementFormat::float2, 0},
                                     {1, 0, gpu::VertexElementFormat::ubyte4_norm, 8},
                                     {2, 0, gpu::VertexElementFormat::float2, 12}};
    gpu::ColorTargetDescription t = target_of(gpu::TextureFormat::b8g8r8a8_unorm);
    auto& bs = t.blend_state;
    bs.enable_blend = true;
    // Premultiplied blending: the source is added whole and the target is scaled by one minus the
    // source's alpha. Red 128 at alpha 128 over blue 255 gives red 128 and blue 255 * (1 - 128 /
    // 255) = 127.
    bs.src_color_blendfactor = bs.src_alpha_blendfactor = gpu::BlendFactor::one;
    bs.dst_color_blendfactor = bs.dst_alpha_blendfactor = gpu::BlendFactor::one_minus_src_alpha;
    auto info = simple_pipeline(vs, fs, &t, 1);
    info.vertex_input_state = {&vb, 1, attrs, 3};
    gpu::GraphicsPipeline* p = gpu::create_graphics_pipeline(d, info);
    ASSERT_NE(p, nullptr) << gpu::get_error();
    gpu::release_shader(d, vs);
    gpu::release_shader(d, fs);

    struct Vertex {
        float x, y;
        uint8_t c[4];
        float u, v;
    };
    // Ties the struct to the pitch given to the pipeline; padding would shift every vertex after
    // the first.
    static_assert(sizeof(Vertex) == 20);
    Vertex verts[4] = {{0, 0, {128, 0, 0, 128}, 0, 0},
                       {20, 0, {128, 0, 0, 128}, 1, 0},
                       {20, 10, {128, 0, 0, 128}, 1, 1},
                       {0, 10, {128, 0, 0, 128}, 0, 1}};
    uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
    gpu::Buffer* vbuf = buffer_with(d, gpu::buffer_usage_vertex, verts, sizeof verts);
    gpu::Buffer* ibuf = buffer_with(d, gpu::buffer_usage_index, indices, sizeof indices);
    gpu::Texture* white = texture(d, gpu::TextureFormat::r8g8b8a8_unorm, 1, 1, gpu::texture_usage_sampler);
    uint32_t one = 0xFFFFFFFFu;
    gpu_test::upload_texture(d, white, &one, 1, 1);
    gpu::SamplerCreateInfo si;
    si.min_filter = si.mag_filter = gpu::Filter::linear;
    si.mipmap_mode = gpu::SamplerMipmapMode::linear;
    gpu::Sampler* sampler = gpu::create_sampler(d, si);

    const uint32_t w = 64, h = 32;
    gpu::Texture* target = texture(d, gpu::TextureFormat::b8g8r8a8_unorm, w, h, target_usage);
    // Stored column by column. It maps x from 0..64 to -1..1 and y from 0..32 to 1..-1, so window
    // pixels run downwards. With the offset added, the quad's first corner (10, 5) lands at 10 * 2
    // / 64 - 1 = -0.6875 and 1 - 5 * 2 / 32 = 0.6875.
    float proj[16] = {2.0f / w, 0, 0, 0, 0, -2.0f / h, 0, 0, 0, 0, 0.0001f, 0, -1, 1, -0.0f, 1};
    float translate[2] = {10, 5};
    gpu::CommandBuffer* cb = gpu::acquire_command_buffer(d);
    gpu::ColorTargetInfo ct;
    ct.texture = target;
    ct.load_op = gpu::LoadOp::clear;
    ct.clear_color = {0, 0, 1, 1};
    gpu::RenderPass* pass = gpu::begin_render_pass(cb, &ct, 1, nullptr);
    gpu::bind_graphics_pipeline(pass, p);
    gpu::TextureSamplerBinding tb{white, sampler};
    gpu::bind_fragment_samplers(pass, 0, &tb, 1);
    gpu::BufferBinding vbb{vbuf, 0};
    gpu::bind_vertex_buffers(pass, 0, &vbb, 1);
    gpu::bind_index_buffer(pass, {ibuf, 0}, gpu::IndexElementSize::bits32);
    gpu::push_vertex_uniform_data(cb, 0, proj, sizeof proj);
    // A second slot beside the projection: the two pushes must not overwrite each other, or the
    // quad would land elsewhere.
    gpu::push_vertex_uniform_data(cb, 1, translate, sizeof translate);
    gpu::draw_indexed_primitives(pass, 6, 1, 0, 0, 0);
    gpu::end_render_pass(pass);
    gpu::submit_command_buffer(cb);
    auto px = gpu_test::read_texture(d, target, w, h);
    uint32_t inside = texel(px, w, 20, 10);  // premultiplied half red over blue
    EXPECT_NEAR(int((inside >> 16) & 255), 128, 1);
    EXPECT_NEAR(int(inside & 255), 127, 1);
    EXPECT_EQ(texel(px, w, 5, 10), 0xFF0000FFu);   // left of the translated quad
    EXPECT_EQ(texel(px, w, 20, 20), 0xFF0000FFu);  // below it: y runs down in window pixels
    // The offset quad covers columns 10 to 29 and rows 5 to 14. This and the next line probe its
    // first and last pixel, comparing alpha and red alone, and (30, 15) is the first pixel past
    // the corner.
    EXPECT_EQ(texel(px, w, 10, 5) & 0xFFFF0000u, inside & 0xFFFF0000u);
    EXPECT_EQ(texel(px, w, 29, 14) & 0xFFFF0000u, inside & 0xFFFF0000u);
    EXPECT_EQ(texel(px, w, 30, 15), 0xFF0000FFu);
    gpu::release_texture(d, target);
    gpu::release_texture(d, white);
    gpu::release_sampler(d, sampler);
    gpu::release_buffer(d, vbuf);
    gpu::release_buffer(d, ibuf);
    gpu::release_graphics_pipeline(d, p);
}

// Sends each case through an upload and a download. A transfer that doesn't fit must be refused
// with an error before it reaches Vulkan, which the count of validation messages confirms, and the
// command buffer must still be fit to submit.
TEST(GpuLayer, TextureTransfersOutsideTheirBuffersAreRefused) {
    // A 16 x 8 RGBA texture and an R16 one against a 512-byte transfer buffer (one RGBA texture's worth).
    ValidatedDevice dev;
    gpu::Device* d = dev.get();
    gpu::Texture* rgba = texture(d, gpu::TextureFormat::b8g8r8a8_unorm, 16, 8, target_usage);
    gpu::Texture* r16 = texture(d, gpu::TextureFormat::r16_uint, 16, 8, gpu::texture_usage_sampler);
    gpu::TransferBufferCreateInfo ti;
    ti.size = 512;
    gpu::TransferBuffer* tb = gpu::create_transfer_buffer(d, ti);
    // A pixels_per_row of 0 means rows as wide as the region, so the whole texture needs 16 * 8 *
    // 4 = 512 bytes and an offset of 4 is too much. With rows of 17 the last texel ends at 7 * 17
    // * 4 + 16 * 4 = 540. At x 0xFFFFFFF8, x + 16 wraps to 8, which would look in range in 32
    // bits. Two-byte texels need 256 bytes, so offset 256 ends exactly at 512 and 258 goes past
    // it.
    struct Case {
        const char* name;
        gpu::Texture* texture;
        uint32_t offset, pixels_per_row, x, w, h;
        bool fits;
    } cases[] = {
        {"whole texture", rgba, 0, 0, 0, 16, 8, true},
        {"one texel too far", rgba, 4, 0, 0, 16, 8, false},
        {"rows longer than the buffer holds", rgba, 0, 17, 0, 16, 8, false},
        {"rows shorter than the region", rgba, 0, 8, 0, 16, 2, false},
        {"offset between texels", rgba, 2, 0, 0, 4, 4, false},
        {"x past the edge by wrapping", rgba, 0, 0, 0xFFFFFFF8u, 16, 1, false},
        {"two-byte texels fit twice", r16, 256, 0, 0, 16, 8, true},
        {"two-byte texels one too far", r16, 258, 0, 0, 16, 8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gpu::TextureTransferInfo transfer;
        transfer.transfer_buffer = tb;
        transfer.offset = c.offset;
        transfer.pixels_per_row = c.pixels_per_row;
        gpu::TextureRegion region;
        region.texture = c.texture;
        region.x = c.x;
        region.w = c.w;
        region.h = c.h;
        for (bool upload : {true, false}) {
            gpu::CommandBuffer* cb = gpu::acquire_command_buffer(d);
            gpu::CopyPass* cp = gpu::begin_copy_pass(cb);
            // The transfer calls give no result to test here, so the error text is the signal. It
            // has to be emptied first, or an earlier case's message would count against this one.
            gpu::set_error("%s", "");
            if (upload)
                gpu::upload_to_texture(cp, transfer, region, false);
            else
                gpu::download_from_texture(cp, region, transfer);
            gpu::end_copy_pass(cp);
            gpu::submit_command_buffer(cb);
            EXPECT_EQ(std::string(gpu::get_error()).empty(), c.fits) << gpu::get_error();
        }
        // The count is read once the work is finished, so it takes in messages raised at
        // submission or execution too.
        gpu::wait_for_idle(d);
        EXPECT_EQ(gpu::validation_message_count(d), 0u);
    }
    gpu::release_transfer_buffer(d, tb);
    gpu::release_texture(d, rgba);
    gpu::release_texture(d, r16);
}

// Uploads a pattern and downloads part of it from an offset, then compares bytes. This is the one
// test here that takes a fence of its own, and it must wait on that before looking at the memory.
TEST(GpuLayer, BufferDownloadsRoundTrip) {
    ValidatedDevice dev;
    gpu::Device* d = dev.get();
    std::vector<uint8_t> data(1000);
    // Multiplying by an odd number repeats only after 256 bytes, so a wrong offset shows at once:
    // byte 100 is 3711 modulo 256 = 127, where byte 0 is 11.
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 37 + 11);
    gpu::Buffer* b = buffer_with(d, gpu::buffer_usage_graphics_storage_read, data.data(), uint32_t(data.size()));
    gpu::TransferBufferCreateInfo ti;
    ti.usage = gpu::TransferBufferUsage::download;
    ti.size = 1000;
    gpu::TransferBuffer* tb = gpu::create_transfer_buffer(d, ti);
    gpu::CommandBuffer* cb = gpu::acquire_command_buffer(d);
    gpu::CopyPass* cp = gpu::begin_copy_pass(cb);
    // 100 + 900 reaches exactly the end of the buffer, the largest size allowed from that offset.
    gpu::download_from_buffer(cp, {b, 100, 900}, {tb, 0});
    gpu::end_copy_pass(cp);
    gpu::Fence* f = gpu::submit_command_buffer_and_acquire_fence(cb);
    ASSERT_NE(f, nullptr);
    // The mapping below may be read only once the copy has finished; submitting alone doesn't
    // promise that.
    ASSERT_TRUE(gpu::wait_for_fences(d, true, &f, 1));
    EXPECT_TRUE(gpu::query_fence(d, f));
    gpu::release_fence(d, f);
    // Mapped without cycling: a cycled mapping may hand out fresh memory in place of the one the
    // download was written to.
    EXPECT_EQ(std::memcmp(gpu::map_transfer_buffer(d, tb, false), data.data() + 100, 900), 0);
    gpu::unmap_transfer_buffer(d, tb);
    gpu::release_transfer_buffer(d, tb);
    gpu::release_buffer(d, b);
}

// A pipeline that draws one sampled texture over a whole BGRA target, and its sampler.
std::pair<gpu::GraphicsPipeline*, gpu::Sampler*> sampling_pipeline(gpu::Device* d) {
    gpu::Shader* vs = shader(d, fullscreen_vertex_code.spirv, fullscreen_vertex_code.spirv_size, gpu::ShaderStage::vertex);
    gpu::Shader* fs = SHADER(d, sample_frag, fragment, 1, 0, 0);
    gpu::ColorTargetDescription t = target_of(gpu::TextureFormat::b8g8r8a8_unorm);
    gpu::GraphicsPipeline* p = gpu::create_graphics_pipeline(d, simple_pipeline(vs, fs, &t, 1));
    gpu::release_shader(d, vs);
    gpu::release_shader(d, fs);
    // Both go to the caller, who releases them. The pipeline isn't checked beyond the shaders' own
    // expectations.
    return {p, gpu::create_sampler(d, {})};
}

// One transfer buffer and one source texture are filled twice while two command buffers are being
// recorded. Each command buffer must see the contents that were current when it was recorded, so
// the layer has to give the second round fresh memory and a fresh image.
TEST(GpuLayer, CyclingKeepsWhatEarlierCommandsRead) {
    ValidatedDevice dev;
    gpu::Device* d = dev.get();
    auto [p, sampler] = sampling_pipeline(d);
    gpu::Texture* src = texture(d, gpu::TextureFormat::b8g8r8a8_unorm, 2, 2, gpu::texture_usage_sampler);
    gpu::Texture* out1 = texture(d, gpu::TextureFormat::b8g8r8a8_unorm, 4, 4, target_usage);
    gpu::Texture* out2 = texture(d, gpu::TextureFormat::b8g8r8a8_unorm, 4, 4, target_usage);
    gpu::TransferBufferCreateInfo ti;
    ti.size = 16;
    gpu::TransferBuffer* tb = gpu::create_transfer_buffer(d, ti);
    auto fill = [&](uint32_t colour) {
        // The true asks for cycling: if recorded commands still use the memory, the mapping gets
        // another piece of it. Without that the second fill would overwrite bytes the first upload
        // hasn't read yet.
        auto* m = static_cast<uint32_t*>(gpu::map_transfer_buffer(d, tb, true));
        for (int i = 0; i < 4; i++) m[i] = colour;
        gpu::unmap_transfer_buffer(d, tb);
    };
    auto upload = [&](gpu::CommandBuffer* cb) {
        gpu::CopyPass* cp = gpu::begin_copy_pass(cb);
        gpu::TextureTransferInfo s;
        s.transfer_buffer = tb;
        gpu::TextureRegion r;
        r.texture = src;
        r.w = r.h = 2;
        // Cycles the texture as well, so the upload goes to a new image while the first command
        // buffer keeps the one it samples.
        gpu::upload_to_texture(cp, s, r, true);
        gpu::end_copy_pass(cp);
    };
    // The binding names src at recording time and so takes the image that is current then. The
    // order of fill, upload and sampling within a round therefore matters.
    auto sample_into = [&](gpu::CommandBuffer* cb, gpu::Texture* out) {
        gpu::ColorTargetInfo ct;
        ct.texture = out;
        ct.load_op = gpu::LoadOp::dont_care;
        gpu::RenderPass* pass = gpu::begin_render_pass(cb, &ct, 1, nullptr);
        gpu::bind_graphics_pipeline(pass, p);
        gpu::TextureSamplerBinding b{src, sampler};
        gpu::bind_fragment_samplers(pass, 0, &b, 1);
        gpu::draw_primitives(pass, 3, 1, 0, 0);
        gpu::end_render_pass(pass);
    };
    fill(0xFF112233u);
    gpu::CommandBuffer* first = gpu::acquire_command_buffer(d);
    upload(first);
    sample_into(first, out1);
    // Recorded but not yet submitted: the next map and upload must not touch what `first` uses.
    fill(0xFF445566u);
    gpu::CommandBuffer* second = gpu::acquire_command_buffer(d);
    upload(second);
    sample_into(second, out2);
    // Submitted in the opposite order to the recording. If the two shared an image or transfer
    // memory, the first one would read what the second left there, and out1 would not show
    // 0xFF112233.
    gpu::submit_command_buffer(second);
    gpu::submit_command_buffer(first);
    EXPECT_EQ(texel(gpu_test::read_texture(d, out1, 4, 4), 4, 1, 1), 0xFF112233u);
    EXPECT_EQ(texel(gpu_test::read_texture(d, out2, 4, 4), 4, 1, 1), 0xFF445566u);
    for (auto* x : {src, out1, out2}) gpu::release_texture(d, x);
    gpu::release_transfer_buffer(d, tb);
    gpu::release_sampler(d, sampler);
    gpu::release_graphics_pipeline(d, p);
}

TEST(GpuLayer, ACancelledPassLeavesNoLayoutBehind) {
    // What a cancelled command buffer did to a texture's layout never happened: a colour target that
    // no shader samples, cleared by the cancelled pass, is still in its first layout when next loaded.
    ValidatedDevice dev;
    gpu::Device* d = dev.get();
    // Made without the sampler use on purpose, so that nothing moves it to a layout for shaders
    // between the passes.
    gpu::Texture* target = texture(d, gpu::TextureFormat::b8g8r8a8_unorm, 8, 8, gpu::texture_usage_color_target);
    gpu::ColorTargetInfo ct;
    ct.texture = target;
    ct.load_op = gpu::LoadOp::clear;
    gpu::CommandBuffer* cb = gpu::acquire_command_buffer(d);
    // An empty pass is enough: its clear alone makes the layer record a change of layout.
    gpu::end_render_pass(gpu::begin_render_pass(cb, &ct, 1, nullptr));
    EXPECT_TRUE(gpu::cancel_command_buffer(cb));
    // Loading keeps the old contents, so the barrier has to name the layout the image is really
    // in. Were the cancelled pass still remembered, it would name the wrong one and validation
    // would report it.
    ct.load_op = gpu::LoadOp::load;
    cb = gpu::acquire_command_buffer(d);
    gpu::end_render_pass(gpu::begin_render_pass(cb, &ct, 1, nullptr));
    EXPECT_TRUE(gpu::submit_command_buffer(cb));
    gpu::release_texture(d, target);
}

TEST(GpuLayer, ARefusedPassLeavesItsGoodTargetsAsTheyWere) {
    // The second colour target can't be one: the pass is refused after the first was taken in. That
    // first target, sampled next in the same command buffer, must still be in the layout a shader
    // reads, and keep its contents.
    ValidatedDevice dev;
    gpu::Device* d = dev.get();
    auto [p, sampler] = sampling_pipeline(d);
    gpu::Texture* good = texture(d, gpu::TextureFormat::b8g8r8a8_unorm, 4, 4, target_usage);
    gpu::Texture* not_a_target = texture(d, gpu::TextureFormat::b8g8r8a8_unorm, 4, 4, gpu::texture_usage_sampler);
    gpu::Texture* out = texture(d, gpu::TextureFormat::b8g8r8a8_unorm, 4, 4, target_usage);
    std::vector<uint32_t> green(16, 0xFF00FF00u);
    // Green is uploaded first and the refused pass asks for a clear to red, so the colour sampled
    // at the end tells whether the contents survived.
    gpu_test::upload_texture(d, good, green.data(), 4, 4);

    gpu::CommandBuffer* cb = gpu::acquire_command_buffer(d);
    gpu::ColorTargetInfo both[2];
    both[0].texture = good;
    both[0].load_op = gpu::LoadOp::clear;
    both[0].clear_color = {1, 0, 0, 1};
    both[1].texture = not_a_target;
    // Null stands for the refusal, and there is no pass to end. The command buffer is still open
    // and the next pass is recorded into it.
    EXPECT_EQ(gpu::begin_render_pass(cb, both, 2, nullptr), nullptr);
    gpu::ColorTargetInfo ct;
    ct.texture = out;
    ct.load_op = gpu::LoadOp::clear;
    gpu::RenderPass* pass = gpu::begin_render_pass(cb, &ct, 1, nullptr);
    ASSERT_NE(pass, nullptr) << gpu::get_error();
    gpu::bind_graphics_pipeline(pass, p);
    gpu::TextureSamplerBinding b{good, sampler};
    // Samples the texture that the refused pass had already accepted. If its tracked layout had
    // been left as a colour target's, this read would take place in the wrong layout.
    gpu::bind_fragment_samplers(pass, 0, &b, 1);
    gpu::draw_primitives(pass, 3, 1, 0, 0);
    gpu::end_render_pass(pass);
    EXPECT_TRUE(gpu::submit_command_buffer(cb));
    EXPECT_EQ(texel(gpu_test::read_texture(d, out, 4, 4), 4, 2, 2), 0xFF00FF00u);
    for (auto* x : {good, not_a_target, out}) gpu::release_texture(d, x);
    gpu::release_sampler(d, sampler);
    gpu::release_graphics_pipeline(d, p);
}

TEST(GpuLayer, CancelWithAPassStillOpen) {
    // A command buffer may be cancelled with its render or copy pass still open; the texture it
    // touched is then used again as if nothing had happened.
    for (bool render : {true, false}) {
        SCOPED_TRACE(render ? "render pass" : "copy pass");
        // A device for each round, so validation messages from the render case are not mixed with
        // those of the copy case.
        ValidatedDevice dev;
        gpu::Device* d = dev.get();
        gpu::Texture* target = texture(d, gpu::TextureFormat::b8g8r8a8_unorm, 8, 8, target_usage);
        gpu::ColorTargetInfo ct;
        ct.texture = target;
        ct.load_op = gpu::LoadOp::clear;
        gpu::CommandBuffer* cb = gpu::acquire_command_buffer(d);
        if (render) {
            // The pass is left open deliberately and its handle dropped; cancelling the command
            // buffer has to close it.
            ASSERT_NE(gpu::begin_render_pass(cb, &ct, 1, nullptr), nullptr);
        } else {
            ASSERT_NE(gpu::begin_copy_pass(cb), nullptr);
        }
        EXPECT_TRUE(gpu::cancel_command_buffer(cb));
        cb = gpu::acquire_command_buffer(d);
        // The same texture in a new command buffer: a trace of the cancelled pass, such as a stale
        // layout, would show up as a validation message.
        gpu::end_render_pass(gpu::begin_render_pass(cb, &ct, 1, nullptr));
        EXPECT_TRUE(gpu::submit_command_buffer(cb));
        gpu::release_texture(d, target);
    }
}

TEST(GpuLayer, TexturesBeyondTheDevicesLimitsAreRefused) {
    ValidatedDevice dev;
    gpu::Device* d = dev.get();
    // Taken from the device, so the first cases probe its own limit from both sides. The fixed
    // width of 40000 relies on that limit being lower.
    const uint32_t most = d->properties.limits.maxImageDimension2D;
    // The number of levels is bounded by the longer side, halved and rounded down until it reaches
    // 1. 4 x 4 allows 4, 2, 1, so three levels pass and four don't; 5 x 3 goes 5, 2, 1 and also
    // allows three; 1 x 1 has a single level.
    struct Case {
        uint32_t w, h, levels;
        bool made;
    } cases[] = {
        {most, 1, 1, true},       {most + 1, 1, 1, false}, {1, most + 1, 1, false}, {40000, 4, 1, false},
        {4, 4, 3, true},          {4, 4, 4, false},        {5, 3, 3, true},         {1, 1, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + ", " + std::to_string(c.levels) + " levels");
        gpu::TextureCreateInfo ti;
        ti.format = gpu::TextureFormat::b8g8r8a8_unorm;
        ti.usage = gpu::texture_usage_sampler;
        ti.width = c.w;
        ti.height = c.h;
        ti.num_levels = c.levels;
        gpu::Texture* t = gpu::create_texture(d, ti);
        // The message is printed only on a mismatch. A refused texture is null, so there is
        // nothing to release for it.
        EXPECT_EQ(t != nullptr, c.made) << gpu::get_error();
        if (t) gpu::release_texture(d, t);
    }
}

TEST(GpuLayer, TexturesReleasedInsideTheirPassesLastUntilTheWorkIsDone) {
    // Released between the copy or draw that uses them and the end of that pass (the address
    // sanitiser's build sees any use of the freed texture record).
    ValidatedDevice dev;
    gpu::Device* d = dev.get();
    gpu::Texture* source = texture(d, gpu::TextureFormat::b8g8r8a8_unorm, 8, 8, target_usage);
    gpu::Texture* target = texture(d, gpu::TextureFormat::b8g8r8a8_unorm, 8, 8, target_usage);
    gpu::TransferBufferCreateInfo ti;
    ti.size = 8 * 8 * 4;
    gpu::TransferBuffer* tb = gpu::create_transfer_buffer(d, ti);
    std::memset(gpu::map_transfer_buffer(d, tb, false), 0x7F, ti.size);
    gpu::unmap_transfer_buffer(d, tb);
    gpu::CommandBuffer* cb = gpu::acquire_command_buffer(d);
    gpu::CopyPass* cp = gpu::begin_copy_pass(cb);
    gpu::TextureTransferInfo transfer;
    transfer.transfer_buffer = tb;
    gpu::TextureRegion region;
    region.texture = source;
    region.w = region.h = 8;
    gpu::upload_to_texture(cp, transfer, region, false);
    // The pass has recorded a copy into this texture but has not ended, and ending it still has to
    // handle the texture's layout. The release must therefore be put off and not carried out at
    // once.
    gpu::release_texture(d, source);
    gpu::end_copy_pass(cp);
    gpu::ColorTargetInfo ct;
    ct.texture = target;
    ct.load_op = gpu::LoadOp::clear;
    gpu::RenderPass* pass = gpu::begin_render_pass(cb, &ct, 1, nullptr);
    // The same for a colour target: the pass was begun on it, and ending the pass comes back to
    // it.
    gpu::release_texture(d, target);
    gpu::end_render_pass(pass);
    EXPECT_TRUE(gpu::submit_command_buffer(cb));
    gpu::release_transfer_buffer(d, tb);
}

// Compares the device's counts of objects and memory before and after, so anything held by a
// cancelled command buffer and not given back would show as a difference. The second half does the
// same around a swapchain texture.
TEST(GpuLayer, CancelGivesEverythingBack) {
    ValidatedDevice dev;
    gpu::Device* d = dev.get();
    // Work left from creating the device could still hold objects, so the baseline is taken once
    // it is idle.
    gpu::wait_for_idle(d);
    uint64_t objects = gpu::live_object_count(d), bytes = gpu::device_memory_bytes(d);
    gpu::Texture* t = texture(d, gpu::TextureFormat::b8g8r8a8_unorm, 8, 8, target_usage);
    gpu::TransferBufferCreateInfo ti;
    ti.size = 256;
    gpu::TransferBuffer* tb = gpu::create_transfer_buffer(d, ti);
    gpu::map_transfer_buffer(d, tb, true);
    gpu::unmap_transfer_buffer(d, tb);
    gpu::CommandBuffer* cb = gpu::acquire_command_buffer(d);
    gpu::CopyPass* cp = gpu::begin_copy_pass(cb);
    gpu::TextureTransferInfo s;
    s.transfer_buffer = tb;
    gpu::TextureRegion r;
    r.texture = t;
    r.w = r.h = 8;
    gpu::upload_to_texture(cp, s, r, false);
    gpu::end_copy_pass(cp);
    gpu::release_texture(d, t);  // held by the command buffer until it is cancelled
    gpu::release_transfer_buffer(d, tb);
    EXPECT_TRUE(gpu::cancel_command_buffer(cb));
    // A second cancel on the same command buffer is refused, so the objects it held are not given
    // back twice.
    EXPECT_FALSE(gpu::cancel_command_buffer(cb));  // once only

    // A command buffer holding a swapchain texture must be submitted, not cancelled.
    cb = gpu::acquire_command_buffer(d);
    gpu::Texture* sw = nullptr;
    // No window is passed: the device supplies an offscreen target in place of a swapchain image.
    ASSERT_TRUE(gpu::wait_and_acquire_swapchain_texture(cb, nullptr, &sw, nullptr, nullptr));
    ASSERT_NE(sw, nullptr);
    EXPECT_FALSE(gpu::cancel_command_buffer(cb));
    // After the refused cancel the command buffer must still be usable, and submitting it is how
    // the swapchain texture is handed back.
    EXPECT_TRUE(gpu::submit_command_buffer(cb));
    gpu::set_offscreen_swapchain_size(d, 1, 1);  // drops the stand-in target until the next acquire
    // Releases wait for the GPU to finish with an object, so the counts match the baseline only
    // after this.
    gpu::wait_for_idle(d);
    EXPECT_EQ(gpu::live_object_count(d), objects);
    EXPECT_EQ(gpu::device_memory_bytes(d), bytes);
}

}  // namespace

namespace {

TEST(GpuLayer, ThousandsOfUniformPushesInOnePass) {
    // Each draw fills one pixel with its own colour; the vertex uniform is pushed once, before all of
    // them, and must stay in force however many fragment pushes follow.
    ValidatedDevice dev;
    gpu::Device* d = dev.get();
    gpu::Shader* vs = SHADER(d, solid_vert, vertex, 0, 1, 0);
    gpu::Shader* fs = SHADER(d, solid_frag, fragment, 0, 1, 0);
    gpu::ColorTargetDescription t = target_of(gpu::TextureFormat::b8g8r8a8_unorm);
    auto info = simple_pipeline(vs, fs, &t, 1);
    info.target_info.has_depth_stencil_target = true;
    // Tries the formats in the other order from the stencil test, so both get used on a device
    // that has them. The choice stays in info, from which the depth texture below takes its
    // format.
    info.target_info.depth_stencil_format = gpu::TextureFormat::d24_unorm_s8_uint;
    if (!gpu::texture_supports_format(d, info.target_info.depth_stencil_format, gpu::TextureType::texture_2d,
                                      gpu::texture_usage_depth_stencil_target))
        info.target_info.depth_stencil_format = gpu::TextureFormat::d32_float_s8_uint;
    info.depth_stencil_state.enable_depth_test = true;
    info.depth_stencil_state.compare_op = gpu::CompareOp::greater;  // z 0.25 from the one vertex push passes, 0 fails
    gpu::GraphicsPipeline* p = gpu::create_graphics_pipeline(d, info);
    ASSERT_NE(p, nullptr) << gpu::get_error();
    gpu::release_shader(d, vs);
    gpu::release_shader(d, fs);
    const uint32_t w = 64, h = 48;
    gpu::Texture* target = texture(d, gpu::TextureFormat::b8g8r8a8_unorm, w, h, target_usage);
    gpu::Texture* depth = texture(d, info.target_info.depth_stencil_format, w, h, gpu::texture_usage_depth_stencil_target);
    gpu::CommandBuffer* cb = gpu::acquire_command_buffer(d);
    float z[4] = {0.25f, 0, 0, 0};
    // Pushed before the pass begins and never again. If it were lost when a later push starts a
    // new block, z would no longer be 0.25 and pixels would fail the depth test.
    gpu::push_vertex_uniform_data(cb, 0, z, sizeof z);
    gpu::ColorTargetInfo ct;
    ct.texture = target;
    ct.load_op = gpu::LoadOp::clear;
    gpu::DepthStencilTargetInfo dt;
    dt.texture = depth;
    // Lies between the two values that matter: 0.25 is greater and passes, while a zeroed uniform
    // is not and fails.
    dt.clear_depth = 0.1f;
    dt.load_op = dt.stencil_load_op = gpu::LoadOp::clear;
    dt.store_op = dt.stencil_store_op = gpu::StoreOp::dont_care;
    gpu::RenderPass* pass = gpu::begin_render_pass(cb, &ct, 1, &dt);
    gpu::bind_graphics_pipeline(pass, p);
    // 256 floats make 1024 bytes, and with 64 * 48 = 3072 draws the pass pushes about three
    // megabytes. Only the first four floats are changed in the loop, to carry the colour.
    std::vector<float> payload(256);  // a kilobyte a push, so the pushes fill many blocks
    for (uint32_t i = 0; i < w * h; i++) {
        // Writes the pixel's number as a colour, the low byte in red and the rest in green.
        // Dividing by 255 makes the 8-bit target store the number itself: pixel 3071 has red 255
        // and green 11.
        payload[0] = float(i % 256) / 255.0f;
        payload[1] = float(i / 256) / 255.0f;
        payload[2] = 1;
        payload[3] = 1;
        gpu::push_fragment_uniform_data(cb, 0, payload.data(), uint32_t(payload.size() * 4));
        // Cuts the draw down to one pixel, so each pixel shows the uniform of exactly one draw. A
        // draw that read its neighbour's push would give that neighbour's number.
        gpu::set_scissor(pass, {int32_t(i % w), int32_t(i / w), 1, 1});
        gpu::draw_primitives(pass, 3, 1, 0, 0);
    }
    gpu::end_render_pass(pass);
    gpu::submit_command_buffer(cb);
    auto px = gpu_test::read_texture(d, target, w, h);
    // The expected word puts red in bits 16 to 23 and green in bits 8 to 15 over opaque blue, so
    // pixel 3071, at (63, 47), must read 0xFFFF0BFF.
    for (uint32_t i = 0; i < w * h; i++)
        ASSERT_EQ(texel(px, w, i % w, i / w), 0xFF0000FFu | (i % 256) << 16 | (i / 256) << 8) << "pixel " << i;
    gpu::release_texture(d, target);
    gpu::release_texture(d, depth);
    gpu::release_graphics_pipeline(d, p);
}

// A failed allocation of a command buffer's first uniform block: the draw that would read it is
// skipped with an error instead of reading a block that isn't there, and the next command buffer
// draws as usual.
TEST(GpuLayer, ADrawWhoseUniformBlockCouldNotBeMadeIsSkipped) {
    ValidatedDevice dev;
    gpu::Device* d = dev.get();
    gpu::Shader* vs = shader(d, fullscreen_vertex_code.spirv, fullscreen_vertex_code.spirv_size, gpu::ShaderStage::vertex);
    gpu::Shader* fs = SHADER(d, solid_frag, fragment, 0, 1, 0);
    gpu::ColorTargetDescription t = target_of(gpu::TextureFormat::b8g8r8a8_unorm);
    gpu::GraphicsPipeline* p = gpu::create_graphics_pipeline(d, simple_pipeline(vs, fs, &t, 1));
    ASSERT_NE(p, nullptr) << gpu::get_error();
    gpu::release_shader(d, vs);
    gpu::release_shader(d, fs);
    gpu::Texture* target = texture(d, gpu::TextureFormat::b8g8r8a8_unorm, 8, 8, target_usage);
    // The failing round goes first, and the second uses the same pipeline and target, which shows
    // that the failure leaves nothing behind.
    for (bool fail : {true, false}) {
        gpu::CommandBuffer* cb = gpu::acquire_command_buffer(d);
        // Set after the command buffer is acquired and just before its first push, so that the
        // next allocation, the one made to fail, is the uniform block.
        if (fail) gpu::fail_allocation_after(d, 0);
        const float green[4] = {0, 1, 0, 1};
        gpu::push_fragment_uniform_data(cb, 0, green, sizeof green);
        gpu::ColorTargetInfo ct;
        ct.texture = target;
        ct.load_op = gpu::LoadOp::clear;
        ct.clear_color = {0, 0, 1, 1};
        gpu::RenderPass* pass = gpu::begin_render_pass(cb, &ct, 1, nullptr);
        gpu::bind_graphics_pipeline(pass, p);
        gpu::draw_primitives(pass, 3, 1, 0, 0);
        // Checked right after the draw, before another call can replace the error text.
        if (fail) {
            EXPECT_NE(std::strstr(gpu::get_error(), "draw skipped"), nullptr) << gpu::get_error();
        }
        gpu::end_render_pass(pass);
        gpu::submit_command_buffer(cb);
        // The skipped draw leaves the pass itself valid, so its blue clear is still carried out
        // and stored. In the second round green covers it.
        EXPECT_EQ(texel(gpu_test::read_texture(d, target, 8, 8), 8, 3, 3), fail ? 0xFF0000FFu : 0xFF00FF00u);
    }
    gpu::release_texture(d, target);
    gpu::release_graphics_pipeline(d, p);
}

// The layer can be told to report a format as unsupported, which lets a test take the fallback
// path on a device that has both formats.
TEST(GpuLayer, ARefusedFormatIsNotSupportedUntilRestored) {
    ValidatedDevice dev;
    gpu::Device* d = dev.get();
    const auto usage = gpu::texture_usage_depth_stencil_target;
    for (auto f : {gpu::TextureFormat::d32_float_s8_uint, gpu::TextureFormat::d24_unorm_s8_uint}) {
        // lavapipe offers both depth-stencil formats, which the 3D renderer's fallback relies on.
        EXPECT_TRUE(gpu::texture_supports_format(d, f, gpu::TextureType::texture_2d, usage));
        gpu::refuse_texture_format(d, f);
        EXPECT_FALSE(gpu::texture_supports_format(d, f, gpu::TextureType::texture_2d, usage));
        // Naming the invalid format takes the refusal away again, which the next line confirms. It
        // must be done before the next round, which begins by expecting support.
        gpu::refuse_texture_format(d, gpu::TextureFormat::invalid);
        EXPECT_TRUE(gpu::texture_supports_format(d, f, gpu::TextureType::texture_2d, usage));
    }
}

}  // namespace
