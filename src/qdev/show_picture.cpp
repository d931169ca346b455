// qdev show-picture: shows a PNG through the picture presenter with a chosen look, in a window or, with
// --capture and no display, on the windowless device. The picture goes in as the 2D plane below an
// empty 3D picture, so the 2D scaling, its softness and the shift apply to it as to a game frame.
#include "qdev/gpu_window.hpp"
#include "qdev/qdev.hpp"

#include "render/picture_presenter.hpp"
#include "render/png_reader.hpp"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string input, capture;
    int crt = 0, screen = 0, scale2d = 0, softness = 25;
    float shift_x = 0, shift_y = 0;
    int width = 0, height = 0;
    long frames = -1;  // until the window is closed
};

bool parse_int(const std::string& text, int lo, int hi, int& out) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < lo || v > hi) return false;
    out = int(v);
    return true;
}

// Empty text when the words make a full set of options, else what is wrong.
std::string parse(const std::vector<std::string>& args, Options& o) {
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--crt" || a == "--screen" || a == "--scale2d" || a == "--softness" || a == "--frames") {
            if (!value(v)) return a + " needs a value";
            int n = 0;
            int hi = a == "--crt" ? 5 : a == "--screen" ? 2 : a == "--scale2d" ? 4 : a == "--softness" ? 100 : 1 << 30;
            if (!parse_int(v, a == "--frames" ? 1 : 0, hi, n)) return a + " takes a whole number from " +
                                                                      (a == "--frames" ? "1" : "0") + " to " +
                                                                      std::to_string(hi);
            if (a == "--crt") o.crt = n;
            if (a == "--screen") o.screen = n;
            if (a == "--scale2d") o.scale2d = n;
            if (a == "--softness") o.softness = n;
            if (a == "--frames") o.frames = n;
        } else if (a == "--shift") {
            char* end = nullptr;
            if (!value(v)) return "--shift needs X,Y";
            o.shift_x = std::strtof(v.c_str(), &end);
            if (*end != ',') return "--shift takes X,Y (plane pixels)";
            o.shift_y = std::strtof(end + 1, &end);
            if (*end) return "--shift takes X,Y (plane pixels)";
        } else if (a == "--size") {
            if (!value(v) || std::sscanf(v.c_str(), "%dx%d", &o.width, &o.height) != 2 || o.width < 1 ||
                o.height < 1 || o.width > 8192 || o.height > 8192)
                return "--size takes WxH (1 to 8192 each)";
        } else if (a == "--capture") {
            if (!value(o.capture)) return "--capture needs a file name";
        } else if (!a.empty() && a[0] == '-') {
            return "unknown option " + a;
        } else if (o.input.empty()) {
            o.input = a;
        } else {
            return "one picture only";
        }
    }
    return o.input.empty() ? "no picture given" : "";
}

int show_picture(const std::vector<std::string>& args) {
    Options o;
    if (std::string why = parse(args, o); !why.empty()) {
        std::fprintf(stderr, "qdev show-picture: %s\n", why.c_str());
        return 2;
    }
    PngPicture pic;
    if (std::string why = read_png_file(o.input, pic); !why.empty()) {
        std::fprintf(stderr, "qdev show-picture: %s\n", why.c_str());
        return 1;
    }
    if (!o.width) o.width = pic.width * 2, o.height = pic.height * 2;
    const bool windowless = qdev::choose_windowless(!o.capture.empty());
    if (SDL_Init(0) != 0) {
        std::fprintf(stderr, "qdev show-picture: %s\n", SDL_GetError());
        return 1;
    }
    GpuDevice gpu;
    SDL_Window* window = nullptr;
    const bool made = qdev::make_gpu_device(gpu, window, windowless, o.input.c_str(), o.width, o.height);
    PicturePresenter presenter;
    if (!made || !setup_presenter(presenter, gpu)) {
        std::fprintf(stderr, "qdev show-picture: no GPU (%s)\n", gpu.error.c_str());
        destroy_presenter(presenter);
        destroy_gpu_device(gpu);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
        return 1;
    }
    std::printf("qdev show-picture: %s, %s\n", describe_gpu_device(gpu).c_str(), windowless ? "windowless" : "window");
    set_look(presenter, o.crt, o.screen);
    set_2d_scaling(presenter, o.scale2d, o.softness);
    if (windowless) gpu::set_offscreen_swapchain_size(gpu.device, uint32_t(o.width), uint32_t(o.height));

    // An empty 3D picture of the plane's size, and an empty plane above.
    gpu::TextureCreateInfo ti;
    ti.format = gpu::TextureFormat::b8g8r8a8_unorm;
    ti.usage = gpu::texture_usage_sampler | gpu::texture_usage_color_target;
    ti.width = uint32_t(pic.width);
    ti.height = uint32_t(pic.height);
    gpu::Texture* empty = gpu::create_texture(gpu.device, ti);
    if (empty) {
        gpu::CommandBuffer* cb = gpu::acquire_command_buffer(gpu.device);
        gpu::ColorTargetInfo ct;
        ct.texture = empty;
        ct.load_op = gpu::LoadOp::clear;
        gpu::end_render_pass(gpu::begin_render_pass(cb, &ct, 1, nullptr));
        gpu::submit_command_buffer(cb);
    }
    std::vector<uint32_t> above(pic.pixels.size(), 0);

    const long frames = o.frames > 0 ? o.frames : windowless ? 1 : -1;
    const int status = qdev::show_frames(presenter, window, frames, o.width, o.height, o.capture, "show-picture", [&] {
        present_layers(presenter, pic.pixels.data(), pic.pixels.size(), above.data(), above.size(), empty, pic.width,
                       pic.height, 0, o.shift_x, o.shift_y);
    });
    if (empty) gpu::release_texture(gpu.device, empty);
    destroy_presenter(presenter);
    destroy_gpu_device(gpu);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    return status;
}

}  // namespace

QDEV_COMMAND("show-picture",
             "FILE.png [--crt 0..5] [--screen 0..2] [--scale2d 0..4] [--softness P] [--shift X,Y] [--size WxH] "
             "[--frames N] [--capture OUT.png]: shows a picture through the presenter with that look",
             show_picture);
