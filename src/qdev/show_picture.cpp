// qdev show-picture: shows a PNG through the picture presenter with a chosen look, in a window or, with
// --capture and no display, on the windowless device. The picture goes in as the 2D plane below an
// empty 3D picture, so the 2D scaling, its softness and the shift apply to it as to a game frame.
#include "qdev/args.hpp"
#include "qdev/gpu_window.hpp"
#include "qdev/qdev.hpp"

#include "render/picture_presenter.hpp"
#include "render/png_reader.hpp"

#include <SDL.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Puts one PNG on the presenter and keeps showing it for a number of frames. The options are read
// into one struct, which show_picture fills up with defaults that depend on the picture and on
// whether there is a window. It then makes the device, the presenter and the layers in that order,
// and show_frames calls back for each frame's drawing. Everything is released in the reverse
// order, on the failure path too.
struct Options {
    std::string input, capture;
    int crt = 0, screen = 0, scale2d = 0, softness = 25;
    float shift_x = 0, shift_y = 0;
    int width = 0, height = 0;
    long frames = -1;  // until the window is closed
};

void table(qdev::OptionTable& t, Options& o) {
    t.word("FILE.png", "the picture", o.input).required("no picture given");
    t.value("--crt", "0..5", "the CRT colours preset (0: off)", qdev::whole("--crt", o.crt, 0, 5));
    t.value("--screen", "0..2", "the screen filter (0: none)", qdev::whole("--screen", o.screen, 0, 2));
    t.value("--scale2d", "0..4", "the 2D planes' scaling filter", qdev::whole("--scale2d", o.scale2d, 0, 4));
    t.value("--softness", "P", "the 2D scaling's softness, 0 to 100 (25 without it)",
            qdev::whole("--softness", o.softness, 0, 100));
    t.value("--shift", "X,Y", "the plane's shift, in plane pixels", [&o](const std::string& v) {
        const std::size_t comma = v.find(',');
        // Without a comma both values become nullopt, so the one test below refuses a missing
        // comma as well as a bad number on either side.
        const auto x = comma == std::string::npos ? std::nullopt : qdev::parse_number(std::string_view(v).substr(0, comma));
        const auto y = comma == std::string::npos ? std::nullopt : qdev::parse_number(std::string_view(v).substr(comma + 1));
        if (!x || !y) throw qdev::Refusal("--shift takes X,Y (plane pixels)");
        o.shift_x = float(*x);
        o.shift_y = float(*y);
    });
    t.value("--size", "WxH", "the window's size, 1 to 8192 each (twice the picture's without it)",
            qdev::size(o.width, o.height, 1, 8192, "--size takes WxH (1 to 8192 each)"));
    t.value("--frames", "N", "shows N frames (one windowless, until the window closes in one)",
            qdev::whole("--frames", o.frames, 1, 1 << 30));
    t.value("--capture", "OUT.png", "writes what the last frame showed", o.capture);
}

int show_picture(Options& o) {
    PngPicture pic;
    if (std::string why = read_png_file(o.input, pic); !why.empty()) {
        std::fprintf(stderr, "qdev show-picture: %s\n", why.c_str());
        return 1;
    }
    // Width 0 can only mean that --size wasn't given, as that option starts at 1. A 320x200
    // picture then gets 640x400.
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
    // setup_presenter is skipped when the device wasn't made, yet both destroy calls below still
    // run, so they must accept objects that were never set up or only partly.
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
    // With no window to take a size from, the device has to be told how large its frames are.
    if (windowless) gpu::set_offscreen_swapchain_size(gpu.device, uint32_t(o.width), uint32_t(o.height));

    // An empty 3D picture of the plane's size, and an empty plane above.
    gpu::TextureCreateInfo ti;
    ti.format = gpu::TextureFormat::b8g8r8a8_unorm;
    ti.usage = gpu::texture_usage_sampler | gpu::texture_usage_color_target;
    ti.width = uint32_t(pic.width);
    ti.height = uint32_t(pic.height);
    gpu::Texture* empty = gpu::create_texture(gpu.device, ti);
    // The pass draws nothing: its clear load op is what gives the new texture defined contents,
    // since a texture's memory holds nothing definite before its first write.
    if (empty) {
        gpu::CommandBuffer* cb = gpu::acquire_command_buffer(gpu.device);
        gpu::ColorTargetInfo ct;
        ct.texture = empty;
        ct.load_op = gpu::LoadOp::clear;
        gpu::end_render_pass(gpu::begin_render_pass(cb, &ct, 1, nullptr));
        gpu::submit_command_buffer(cb);
    }
    // One zero for each pixel of the picture, so the plane above matches the plane below in size.
    std::vector<uint32_t> above(pic.pixels.size(), 0);

    // A given --frames is at least 1 and wins. Otherwise windowless shows one frame, as there is
    // no window whose closing could end it, and a window gets -1, no limit.
    const long frames = o.frames > 0 ? o.frames : windowless ? 1 : -1;
    // The lambda holds references to the picture, the empty plane and the texture, so these must
    // stay alive until show_frames returns; the releases come after it.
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

QDEV_COMMAND("show-picture", "shows a picture through the presenter with that look", Options, table, show_picture);
