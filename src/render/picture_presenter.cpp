// The picture presenter's work on the GPU: layer uploads, the final pass with the look programs,
// presentation with the menu overlay, and captures.
#include "render/picture_presenter.hpp"

#include "render/shader_code.hpp"

#include <SDL.h>
#include <SDL_vulkan.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>

// The first number of a row goes into the fourth column of the matrix's first row, and its sign
// also helps choose_pipelines pick a variant. The other nine are a 3 x 3 matrix row by row; row 0
// holds the identity.
const float crt_presets[6][10] = {
    {0, 1, 0, 0, 0, 1, 0, 0, 0, 1},
    {2.5f, 1.32721f, -0.380211f, -0.100361f, -0.0241849f, 0.954451f, 0.0807359f, -0.0239586f, -0.0409736f, 1.40766f},
    {2.25f, 0.924139f, -0.0690701f, -0.00842791f, 0.0231962f, 0.972922f, 0.0148832f, -0.00548757f, 0.0098221f,
     1.33839f},
    {0, 0.782249f, 0.0506169f, 0.0137752f, 0.0147969f, 0.974175f, 0.0220302f, -0.00135012f, -0.00440767f, 1.34848f},
    {0, 0.939542f, 0.0501814f, 0.0102766f, 0.0177722f, 0.965793f, 0.0164349f, -0.0016216f, -0.00436975f, 1.00599f},
    {0, 1.04404f, -0.0440432f, 1e-16f, 0, 1, 0, 0, 0.0117934f, 0.988207f},
};

// Same order as crt_presets: one index, `look`, picks from both, so a new entry goes in the same
// place in each and the clamp in set_look must grow with them.
const char* const crt_preset_names[6] = {"off", "Arcade (9300 K)", "Sony PVM (9300 K)", "NTSC Japan (9300 K)",
                                         "NTSC US (6500 K)", "PAL (6500 K)"};

namespace {

struct Look {
    float matrix[3][4];
    float area[4];
    float screen[4];
    float wide[4];
    float layers[4];
};
// Twelve floats of matrix and four groups of four make 28 floats, 112 bytes. The struct is pushed
// as raw bytes, so a changed field must be matched in the shaders' block.
static_assert(sizeof(Look) == 112);

bool resize_layers(PicturePresenter& p, int width, int height) {
    gpu::Device* d = p.device->device;
    // The handles are tested as well as the size: after a failed creation the new size is already
    // recorded, and only the null handle makes the next call try again.
    if (width == p.layer_width && height == p.layer_height && p.layer_textures[0] && p.layer_textures[1] &&
        p.layer_transfer)
        return true;
    for (auto& t : p.layer_textures) {
        if (t) gpu::release_texture(d, t);
        t = nullptr;
    }
    if (p.layer_transfer) gpu::release_transfer_buffer(d, p.layer_transfer);
    p.layer_transfer = nullptr;
    p.layer_width = width;
    p.layer_height = height;
    gpu::TextureCreateInfo ti;
    ti.format = gpu::TextureFormat::b8g8r8a8_unorm;
    ti.usage = gpu::texture_usage_sampler;
    ti.width = uint32_t(width);
    ti.height = uint32_t(height);
    for (auto& t : p.layer_textures) t = gpu::create_texture(d, ti);
    gpu::TransferBufferCreateInfo bi;
    bi.usage = gpu::TransferBufferUsage::upload;
    // One buffer holds both planes, 4 bytes a pixel each: 496 x 384 needs 1523712 bytes.
    // present_layers puts the second plane right behind the first.
    bi.size = uint32_t(uint64_t(width) * uint64_t(height) * 8);
    p.layer_transfer = gpu::create_transfer_buffer(d, bi);
    return p.layer_textures[0] && p.layer_textures[1] && p.layer_transfer;
}

void upload_layer(gpu::CopyPass* pass, PicturePresenter& p, int index, uint32_t offset) {
    gpu::TextureTransferInfo src;
    src.transfer_buffer = p.layer_transfer;
    src.offset = offset;
    gpu::TextureRegion dst;
    dst.texture = p.layer_textures[size_t(index)];
    dst.w = uint32_t(p.layer_width);
    dst.h = uint32_t(p.layer_height);
    gpu::upload_to_texture(pass, src, dst, true);
}

// The final pass into a target of TW x TH: the picture of c x d pixels with e extra on each side.
void final_pass(PicturePresenter& p, gpu::CommandBuffer* cb, gpu::Texture* target, uint32_t tw, uint32_t th,
                gpu::GraphicsPipeline* pipeline, gpu::Texture* const* textures, int ntex, int c, int d, int e) {
    gpu::ColorTargetInfo ct;
    ct.texture = target;
    // The viewport seldom fills the target, so this black is what the bars around the picture
    // show.
    ct.clear_color = {0, 0, 0, 1};
    ct.load_op = gpu::LoadOp::clear;
    ct.store_op = gpu::StoreOp::store;
    gpu::RenderPass* pass = gpu::begin_render_pass(cb, &ct, 1, nullptr);
    if (!pass) return;
    int u = c + 2 * e;
    // The smaller of the two ratios keeps the shape and fits the whole picture. For 496 x 384
    // without extra columns on 1920 x 1080 it is 1080 / 384 = 2.8125, which gives a picture of
    // 1395 x 1080 starting at x = 262.5.
    float s = std::min(float(th) / float(d), float(tw) / float(u));
    gpu::Viewport vp{(float(tw) - float(u) * s) / 2, (float(th) - float(d) * s) / 2, float(u) * s, float(d) * s, 0, 1};
    gpu::bind_graphics_pipeline(pass, pipeline);
    gpu::set_viewport(pass, vp);
    bool layered = ntex == 3;
    gpu::TextureSamplerBinding bindings[3];
    for (int i = 0; i < ntex; i++) {
        // Three textures mean below, 3D picture, above. The 3D picture at index 1 is always
        // sampled linearly, the 2D layers only when a layer filter is chosen, and a single plain
        // picture never.
        bool linear = (p.layer_filter != 0 && layered) || (layered && i == 1);
        bindings[i] = {textures[i], linear ? p.linear_sampler : p.nearest_sampler};
    }
    gpu::bind_fragment_samplers(pass, 0, bindings, uint32_t(ntex));

    float b = 1.0f;
    if (p.screen_filter != 0) {
        // screen_brightness loops over samples of the whole picture, so its result is kept until
        // something it depends on changes. The size is compared in whole pixels.
        if (int(vp.h) != p.cached_height || int(vp.w) != p.cached_width || d != p.cached_lines ||
            p.screen_filter != p.cached_filter) {
            p.brightness = screen_brightness(p.screen_filter, vp.w, vp.h, d);
            p.cached_height = int(vp.h);
            p.cached_width = int(vp.w);
            p.cached_lines = d;
            p.cached_filter = p.screen_filter;
        }
        b = p.brightness;
    }
    const float* preset = crt_presets[p.look];
    // Zeroed first, because not every element is set below and the whole block is sent.
    Look look{};
    for (int row = 0; row < 3; row++) {
        // Row 1, column 2 reads entry 6: one entry is skipped for the leading value and three for
        // the row above.
        for (int col = 0; col < 3; col++) look.matrix[row][col] = preset[1 + row * 3 + col];
        look.matrix[row][3] = row == 0 ? preset[0] : 0.0f;
    }
    look.area[0] = vp.x, look.area[1] = vp.y, look.area[2] = vp.w, look.area[3] = vp.h;
    look.screen[0] = float(p.screen_filter), look.screen[1] = float(d), look.screen[2] = b;
    look.screen[3] = p.look != 0 ? 1.0f : 0.0f;
    look.wide[0] = float(e), look.wide[1] = float(c), look.wide[2] = p.bottom_shift[0], look.wide[3] = p.bottom_shift[1];
    look.layers[0] = float(p.layer_filter), look.layers[1] = p.softness;
    gpu::push_fragment_uniform_data(cb, 0, &look, sizeof look);
    gpu::draw_primitives(pass, 3, 1, 0, 0);
    gpu::end_render_pass(pass);
}

void capture(PicturePresenter& p, gpu::CommandBuffer* cb, gpu::GraphicsPipeline* pipeline,
             gpu::Texture* const* textures, int ntex, int c, int d, int e) {
    int32_t want_w = p.capture_width, want_h = p.capture_height;
    // The request is cleared before anything can fail, so it is tried once and isn't repeated on
    // each following frame.
    p.capture_width = p.capture_height = 0;
    // The caller has handed over the command buffer with the window's frame in it, so every way
    // out of here has to submit it.
    if (want_w <= 0 || want_h <= 0) {
        gpu::submit_command_buffer(cb);
        return;
    }
    uint32_t tw = uint32_t(want_w), th = uint32_t(want_h);
    gpu::Device* dev = p.device->device;
    // The capture is drawn with the window's pipeline, so its target takes the window's format;
    // without a window it is BGRA.
    gpu::TextureFormat format = p.device->window ? gpu::get_swapchain_texture_format(dev, p.device->window)
                                                 : gpu::TextureFormat::b8g8r8a8_unorm;
    bool swap = format == gpu::TextureFormat::r8g8b8a8_unorm || format == gpu::TextureFormat::r8g8b8a8_unorm_srgb;
    // The conversion below knows only four 8-bit channels in these two orders; other formats give
    // no capture.
    if (!swap && format != gpu::TextureFormat::b8g8r8a8_unorm && format != gpu::TextureFormat::b8g8r8a8_unorm_srgb) {
        gpu::submit_command_buffer(cb);
        return;
    }
    gpu::TextureCreateInfo ti;
    ti.format = format;
    ti.usage = gpu::texture_usage_color_target;
    ti.width = tw;
    ti.height = th;
    gpu::Texture* target = gpu::create_texture(dev, ti);
    gpu::TransferBufferCreateInfo bi;
    bi.usage = gpu::TransferBufferUsage::download;
    bi.size = tw * th * 4;
    gpu::TransferBuffer* download = target ? gpu::create_transfer_buffer(dev, bi) : nullptr;
    if (!target || !download) {
        if (target) gpu::release_texture(dev, target);
        gpu::submit_command_buffer(cb);
        return;
    }
    // The frame is drawn again at the size asked for instead of copied from the window, so the
    // bars and the scale follow the capture's own size, and the overlay, which only present draws,
    // isn't in it.
    final_pass(p, cb, target, tw, th, pipeline, textures, ntex, c, d, e);
    if (gpu::CopyPass* copy = gpu::begin_copy_pass(cb)) {
        gpu::TextureRegion src;
        src.texture = target;
        src.w = tw;
        src.h = th;
        gpu::TextureTransferInfo dst;
        dst.transfer_buffer = download;
        gpu::download_from_texture(copy, src, dst);
        gpu::end_copy_pass(copy);
    }
    gpu::Fence* fence = gpu::submit_command_buffer_and_acquire_fence(cb);
    if (fence) {
        // The words can be read only after the GPU has written them, so a capture holds up the
        // caller for this one frame.
        gpu::wait_for_fences(dev, true, &fence, 1);
        gpu::release_fence(dev, fence);
        if (const void* mapped = gpu::map_transfer_buffer(dev, download, false)) {
            p.picture.resize(size_t(tw) * th);
            std::memcpy(p.picture.data(), mapped, size_t(tw) * th * 4);
            gpu::unmap_transfer_buffer(dev, download);
            for (uint32_t& px : p.picture) {
                // Red and blue change places while green and alpha stay: 0xFF112233 becomes
                // 0xFF332211. Callers therefore get 0xAARRGGBB whatever the window's format.
                if (swap) px = (px & 0xFF00FF00u) | ((px & 0xFFu) << 16) | ((px >> 16) & 0xFFu);
                // Alpha is forced to opaque, since what the pass leaves there isn't part of the
                // picture.
                px |= 0xFF000000u;
            }
            p.picture_width = int32_t(tw);
            p.picture_height = int32_t(th);
        }
    }
    gpu::release_texture(dev, target);
    gpu::release_transfer_buffer(dev, download);
}

// True when a picture went on the window.
bool present(PicturePresenter& p, gpu::CommandBuffer* cb, gpu::GraphicsPipeline* pipeline,
             gpu::Texture* const* textures, int ntex, int c, int d, int e) {
    gpu::Texture* target = nullptr;
    uint32_t tw = 0, th = 0;
    // No texture can be had at times, and that isn't treated as an error. The command buffer is
    // still submitted, with the layer uploads in it, and a capture request stays pending for a
    // later frame.
    if (!gpu::wait_and_acquire_swapchain_texture(cb, p.device->window, &target, &tw, &th) || !target) {
        gpu::submit_command_buffer(cb);
        return false;
    }
    final_pass(p, cb, target, tw, th, pipeline, textures, ntex, c, d, e);
    // Runs after the final pass has ended, so the overlay can open its own pass on the same target
    // and lands on top of the picture.
    if (p.overlay) p.overlay(cb, target, tw, th);
    // capture adds its own pass to this command buffer and submits it, so the window's frame goes
    // out with it.
    if (p.capture_width > 0)
        capture(p, cb, pipeline, textures, ntex, c, d, e);
    else
        gpu::submit_command_buffer(cb);
    return true;
}

// The window's contents go with these; the next frame is drawn even if it repeats.
int watch_window_events(void* data, SDL_Event* e) {
    // SDL may run a watch on whichever thread adds the event, so this does no more than set the
    // atomic flag that already_shown takes.
    if (e->type != SDL_WINDOWEVENT) return 0;
    switch (e->window.event) {
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            static_cast<PicturePresenter*>(data)->exposed = true;
            break;
        default: break;
    }
    return 0;
}

bool same_plane(const std::vector<uint32_t>& kept, const uint32_t* plane, size_t count) {
    // A missing plane matches only an empty copy, which is what already_shown keeps for a null
    // pointer.
    return plane ? kept.size() == count && std::memcmp(kept.data(), plane, count * 4) == 0 : kept.empty();
}

// Whether the frame asked for is the one on the window; when it isn't, `shown` is left invalid
// until the frame has been drawn.
bool already_shown(PicturePresenter& p, const uint32_t* below, size_t below_count, const uint32_t* above,
                   size_t above_count, const gpu::Texture* three_d, int width, int height, int extend,
                   float shift_x, float shift_y) {
    PicturePresenter::Shown& s = p.shown;
    // Taken and reset in one step before any early return: an event that arrives from here on
    // counts for the next frame and isn't lost.
    const bool exposed = p.exposed.exchange(false);
    s.keepable = false;
    // These frames can't be compared or must be drawn anyway: no serial to tell 3D pictures apart,
    // a capture waiting, no window, or an overlay that is drawing. With keepable false,
    // present_layers won't mark them as shown either.
    if (p.three_d_serial < 0 || p.capture_width > 0 || !p.device->window || (p.overlay_drawing && p.overlay_drawing())) {
        s.valid = false;
        return false;
    }
    int tw = 0, th = 0;
    SDL_Vulkan_GetDrawableSize(p.device->window, &tw, &th);
    // The 3D picture is compared by texture and serial, not by content, so the serial has to
    // change whenever the texture is redrawn. The planes are compared byte by byte, last, once all
    // the cheap tests have passed.
    if (s.valid && !exposed && s.three_d == three_d && s.serial == p.three_d_serial && s.width == width &&
        s.height == height && s.extend == extend && s.shift_x == shift_x && s.shift_y == shift_y &&
        s.target_w == tw && s.target_h == th && same_plane(s.below, below, below_count) &&
        same_plane(s.above, above, above_count))
        return true;
    // The new frame is noted here but stays invalid: drawing can still fail, and only
    // present_layers knows whether it reached the window.
    s.valid = false;
    s.three_d = three_d;
    s.serial = p.three_d_serial;
    s.width = width, s.height = height, s.extend = extend, s.target_w = tw, s.target_h = th;
    s.shift_x = shift_x, s.shift_y = shift_y;
    s.below.assign(below, below ? below + below_count : below);
    s.above.assign(above, above ? above + above_count : above);
    s.keepable = true;
    return false;
}

}  // namespace

float screen_brightness(int filter, float w, float h, int lines) {
    if (h < 1 || filter == 0 || lines <= 0) return 1.0f;
    double ratio = double(h) / lines;
    // The dark gaps between lines fade in with the height of a line: none up to 1.5 target rows,
    // full from 3. At 1080 rows for 384 lines the ratio is 2.8125 and the ramp 0.875, so the depth
    // is 0.525, or 0.39375 for filter 2.
    double depth = (filter == 2 ? 0.45 : 0.6) * std::clamp((ratio - 1.5) / 1.5, 0.0, 1.0);
    int g = int(std::floor(ratio + 0.5));
    int period = std::max(1, g);
    double sum = 0;
    long samples = 0;
    for (int y = 0; y < h; y += 3)
        for (int x = 0; x < w; x += 7) {
            // `f` is the place within a line, from 0 to 1. Two rows a line alternate between 0 and
            // 0.5; otherwise the row's middle is used, so with a period of 4, row 5 gives 1.5 / 4
            // = 0.375.
            double f = g == 2 ? (y & 1) * 0.5 : ((y % period) + 0.5) / period;
            // Full light in the middle of a line, where the sine is 1, falling to 1 - depth at its
            // ends.
            double glass = 1 - (1 - std::sin(f * 3.1415927)) * depth;
            if (filter == 2) {
                double ky = 2 * (y + 0.5) / h - 1, kx = 2 * (x + 0.5) / w - 1;
                double k = std::min(1.0, (ky * ky + kx * kx) / 2);
                // Filter 2 passes 1 + 2 * 0.78 = 2.56 of a possible 3 over the channels and
                // darkens outwards: the factor is 1 at the centre and 0.78 in the corners, where k
                // reaches 1.
                sum += (1 + 2 * 0.78) * glass * (1 - 0.22 * k * k);
            } else {
                sum += 3 * glass;
            }
            samples++;
        }
    if (!(sum > 0)) return 1.0f;
    // The factor makes up for the light the filter takes, up to 1.4: a mean of 2.4 out of 3 gives
    // 1.25, while a mean of 1.5 would need 2 and gets 1.4.
    return float(std::min(3.0 * double(samples) / sum, 1.4));
}

namespace {

// The look programs' variant of the settings; a pipeline that can't be made leaves the one in use.
void choose_pipelines(PicturePresenter& p) {
    if (!p.device || !p.device->device) return;
    // Look 0 needs no colour work. Looks 1 and 2 have a leading value above 0 and use variant 1;
    // looks 3 to 5 have 0 there and use variant 2.
    const int colours = p.look == 0 ? 0 : crt_presets[p.look][0] > 0 ? 1 : 2;
    const auto pick = [&](gpu::GraphicsPipeline*& slot, const ShaderCode& code, unsigned samplers,
                          gpu::GraphicsPipeline*& current) {
        // Each variant is made the first time it is wanted and then stays in its slot, so
        // switching back costs nothing. A slot left null by a failure is tried again at the next
        // change of settings.
        if (!slot) slot = make_fullscreen_pipeline(*p.device, code, samplers);
        if (slot) current = slot;
    };
    const int plain = look_variant(colours, p.screen_filter);
    const int layered = layered_look_variant(colours, p.screen_filter, p.layer_filter);
    pick(p.plain_pipelines[size_t(plain)], look_codes[size_t(plain)], 1, p.plain_pipeline);
    pick(p.layers_pipelines[size_t(layered)], layered_look_codes[size_t(layered)], 3, p.layers_pipeline);
}

}  // namespace

void set_look(PicturePresenter& p, int look, int screen_filter) {
    // already_shown doesn't compare the look settings, so a change has to drop the kept frame
    // itself or the window would keep the old look while the picture stands still.
    p.shown.valid = false;
    // The clamp keeps the index within the six rows of crt_presets, which final_pass reads without
    // a test.
    p.look = std::clamp(look, 0, 5);
    p.screen_filter = std::clamp(screen_filter, 0, 2);
    choose_pipelines(p);
}

void set_2d_scaling(PicturePresenter& p, int filter, int percent) {
    p.shown.valid = false;
    p.layer_filter = std::clamp(filter, 0, 4);
    // The percentage becomes a share from 0 to 1: 35 gives 0.35, and 140 is held at 1.
    p.softness = float(std::clamp(percent, 0, 100)) / 100.0f;
    choose_pipelines(p);
}

bool setup_presenter(PicturePresenter& p, GpuDevice& device) {
    p.device = &device;
    if (!device.device) return false;
    SDL_DelEventWatch(watch_window_events, &p);  // set up again: one watch, gone with the presenter
    if (device.window) SDL_AddEventWatch(watch_window_events, &p);
    // Uses the look and filter already in the presenter, so settings made before the setup take
    // effect here; without a device those calls only stored them.
    choose_pipelines(p);
    gpu::SamplerCreateInfo si;
    si.min_filter = si.mag_filter = gpu::Filter::nearest;
    si.mipmap_mode = gpu::SamplerMipmapMode::nearest;
    si.address_mode_u = si.address_mode_v = si.address_mode_w = gpu::SamplerAddressMode::clamp_to_edge;
    si.min_lod = si.max_lod = 0;
    p.nearest_sampler = gpu::create_sampler(device.device, si);
    // The linear sampler reaches every mip level: a 3D picture rendered larger than the window is
    // filtered down through the levels its renderer makes each frame instead of skipping texels.
    si.min_filter = si.mag_filter = gpu::Filter::linear;
    si.mipmap_mode = gpu::SamplerMipmapMode::linear;
    si.max_lod = 1000;
    p.linear_sampler = gpu::create_sampler(device.device, si);
    if (!p.nearest_sampler || !p.linear_sampler) device.error = gpu::get_error();
    // A pipeline counts too: without a first one that could be made there is nothing to fall back
    // on, and the setup fails.
    return p.plain_pipeline && p.layers_pipeline && p.nearest_sampler && p.linear_sampler;
}

void destroy_presenter(PicturePresenter& p) {
    // The watch holds a pointer to the presenter, so it goes first; afterwards no event can write
    // into an object being taken down.
    SDL_DelEventWatch(watch_window_events, &p);
    p.shown = {};
    p.overlay_drawing = nullptr;
    if (p.device && p.device->device) {
        gpu::Device* d = p.device->device;
        // Submitted frames may still use these objects, so the GPU has to finish before they are
        // released.
        gpu::wait_for_idle(d);
        // The arrays own the pipelines. plain_pipeline and layers_pipeline only point at entries
        // in them, so they are reset below but not released.
        for (auto* pipeline : p.plain_pipelines)
            if (pipeline) gpu::release_graphics_pipeline(d, pipeline);
        for (auto* pipeline : p.layers_pipelines)
            if (pipeline) gpu::release_graphics_pipeline(d, pipeline);
        if (p.nearest_sampler) gpu::release_sampler(d, p.nearest_sampler);
        if (p.linear_sampler) gpu::release_sampler(d, p.linear_sampler);
        for (auto* t : p.layer_textures)
            if (t) gpu::release_texture(d, t);
        if (p.layer_transfer) gpu::release_transfer_buffer(d, p.layer_transfer);
    }
    // With every handle null again, a second call finds nothing to release, and a new setup starts
    // from empty slots.
    p.plain_pipelines = {};
    p.layers_pipelines = {};
    p.plain_pipeline = p.layers_pipeline = nullptr;
    p.nearest_sampler = p.linear_sampler = nullptr;
    p.layer_textures = {};
    p.layer_transfer = nullptr;
    p.layer_width = p.layer_height = 0;
    p.picture.clear();
    p.picture.shrink_to_fit();
    p.overlay = nullptr;
}

void present_picture(PicturePresenter& p, const uint32_t* pixels, size_t count, int width, int height) {
    if (!p.plain_pipeline || width <= 0 || height <= 0) return;
    // This picture replaces the layered frame on the window, so the next present_layers call must
    // draw even if its own input hasn't changed.
    p.shown.valid = false;
    gpu::Device* d = p.device->device;
    gpu::CommandBuffer* cb = gpu::acquire_command_buffer(d);
    if (!cb) return;
    void* mapped = nullptr;
    if (resize_layers(p, width, height)) mapped = gpu::map_transfer_buffer(d, p.layer_transfer, true);
    if (!mapped) {
        gpu::submit_command_buffer(cb);
        return;
    }
    // The copy is held to what the caller supplied as well as to what the picture takes, so
    // neither buffer is overrun.
    size_t bytes = std::min(count * 4, size_t(width) * size_t(height) * 4);
    if (pixels) std::memcpy(mapped, pixels, bytes);
    gpu::unmap_transfer_buffer(d, p.layer_transfer);
    if (gpu::CopyPass* copy = gpu::begin_copy_pass(cb)) {
        upload_layer(copy, p, 0, 0);
        gpu::end_copy_pass(copy);
    }
    gpu::Texture* textures[1] = {p.layer_textures[0]};
    present(p, cb, p.plain_pipeline, textures, 1, width, height, 0);
}

void present_layers(PicturePresenter& p, const uint32_t* below, size_t below_count, const uint32_t* above,
                    size_t above_count, gpu::Texture* three_d, int width, int height, int extend, float shift_x,
                    float shift_y) {
    if (!p.layers_pipeline || !three_d || width <= 0 || height <= 0) return;
    int e = std::max(extend, 0);
    // An unchanged frame ends here, before a command buffer or a window texture is taken, and is
    // only counted.
    if (already_shown(p, below, below_count, above, above_count, three_d, width, height, e, shift_x, shift_y)) {
        ++p.frames_kept;
        return;
    }
    gpu::Device* d = p.device->device;
    gpu::CommandBuffer* cb = gpu::acquire_command_buffer(d);
    if (!cb) return;
    // The 2D planes include the extra columns on both sides: width 496 with 40 extra gives rows of
    // 576 pixels. final_pass gets the plain width and the extra apart and adds them up itself.
    int full = width + 2 * e;
    void* mapped = nullptr;
    if (resize_layers(p, full, height)) mapped = gpu::map_transfer_buffer(d, p.layer_transfer, true);
    if (!mapped) {
        gpu::submit_command_buffer(cb);
        return;
    }
    size_t plane = size_t(full) * size_t(height) * 4;
    if (below) std::memcpy(mapped, below, std::min(plane, below_count * 4));
    // The second plane starts exactly one full plane in, the same offset its upload below uses,
    // even when `below` is null or short.
    if (above) std::memcpy(static_cast<char*>(mapped) + plane, above, std::min(plane, above_count * 4));
    gpu::unmap_transfer_buffer(d, p.layer_transfer);
    if (gpu::CopyPass* copy = gpu::begin_copy_pass(cb)) {
        upload_layer(copy, p, 0, 0);
        upload_layer(copy, p, 1, uint32_t(plane));
        gpu::end_copy_pass(copy);
    }
    // Handed to final_pass through the presenter and put back to 0 afterwards, so present_picture,
    // which shares that pass, draws without a shift.
    p.bottom_shift = {shift_x, shift_y};
    gpu::Texture* textures[3] = {p.layer_textures[0], three_d, p.layer_textures[1]};
    // The frame may be repeated only if it reached the window and already_shown found it
    // comparable; otherwise the next call draws again.
    p.shown.valid = present(p, cb, p.layers_pipeline, textures, 3, width, height, e) && p.shown.keepable;
    p.bottom_shift = {0, 0};
}

bool take_picture(PicturePresenter& p, std::vector<uint32_t>& pixels, int& width, int& height) {
    if (p.picture.empty()) return false;
    pixels = std::move(p.picture);
    // A moved-from vector may hold anything, so it is cleared: the empty test above then reports
    // each capture once.
    p.picture.clear();
    width = p.picture_width;
    height = p.picture_height;
    return true;
}
