// qdev r3d-show: draws a Real3D frame dump's scene with the GPU 3D renderer and shows it through the
// picture presenter with empty 2D planes, in a window or, with --capture and no display, on the
// windowless device; --capture writes what the last frame showed.
#include "qdev/gpu_window.hpp"
#include "qdev/qdev.hpp"

#include "m3/real3d/scene_builder.hpp"
#include "m3/rom/rom_set.hpp"
#include "ppc/decoder.hpp"
#include "qdev/args.hpp"
#include "render/gpu_renderer.hpp"
#include "render/picture_presenter.hpp"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* usage_text =
    "usage: qdev r3d-show DUMP [--vrom FILE | --rom PATH] [--scale N] [--side S] [--quads] [--frames N] "
    "[--capture OUT.png]\n";

int usage(const std::string& why) {
    std::fprintf(stderr, "qdev r3d-show: %s\n%s", why.c_str(), usage_text);
    return 2;
}

struct Options {
    std::string dump, vrom, rom, capture;
    int scale = 1, side = 0;
    bool quads = false;
    long frames = -1;  // until the window is closed
};

std::string parse(const std::vector<std::string>& args, Options& o) {
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        std::string v;
        if (a == "--vrom" || a == "--rom" || a == "--capture") {
            if (!value(a == "--vrom" ? o.vrom : a == "--rom" ? o.rom : o.capture)) return a + " needs a value";
        } else if (a == "--scale" || a == "--side" || a == "--frames") {
            const uint64_t lo = a == "--side" ? 0 : 1, hi = a == "--scale" ? 8 : a == "--side" ? 1024 : 1u << 30;
            const uint64_t n = value(v) ? qdev::parse_count(v).value_or(hi + 1) : hi + 1;
            if (n < lo || n > hi)
                return a + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
            if (a == "--scale") o.scale = int(n);
            if (a == "--side") o.side = int(n);
            if (a == "--frames") o.frames = long(n);
        } else if (a == "--quads") {
            o.quads = true;
        } else if (!a.empty() && a[0] == '-') {
            return "unknown option " + a;
        } else if (o.dump.empty()) {
            o.dump = a;
        } else {
            return "one dump at a time";
        }
    }
    if (o.dump.empty()) return "no dump given";
    if (!o.vrom.empty() && !o.rom.empty()) return "--vrom and --rom are one or the other";
    return "";
}

// The dump's device over its video ROM, or a sentence saying why not.
std::string load(const Options& o, std::vector<uint8_t>& vrom, std::unique_ptr<m3::Real3d>& device) {
    std::vector<uint8_t> dump;
    if (std::string why = qdev::read_image(o.dump, 256u << 20, dump); !why.empty()) return why;
    if (!o.vrom.empty()) {
        if (std::string why = qdev::read_image(o.vrom, 0x4000000, vrom); !why.empty()) return why;
    } else if (!o.rom.empty()) {
        try {
            vrom = m3::load_rom_set(m3::game_spec(), o.rom, recomp::decode_insn).regions[m3::vrom];
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    device = std::make_unique<m3::Real3d>(vrom.data(), vrom.size());
    std::string message;
    if (!device->read_frame_dump(dump, m3::frame_dump_game_tag, message)) return o.dump + ": " + message;
    return "";
}

int r3d_show(const std::vector<std::string>& args) {
    Options o;
    if (std::string why = parse(args, o); !why.empty()) return usage(why);
    std::vector<uint8_t> vrom;
    std::unique_ptr<m3::Real3d> device;
    if (std::string why = load(o, vrom, device); !why.empty()) {
        std::fprintf(stderr, "qdev r3d-show: %s\n", why.c_str());
        return 1;
    }
    m3::Real3dSceneBuilder builder;
    builder.set_extra_width(o.side);
    m3::Real3dScene scene;
    builder.build(*device, scene);

    const int plane_width = 496 + 2 * o.side;
    const int width = plane_width * 2, height = 384 * 2;
    const bool windowless = qdev::choose_windowless(!o.capture.empty());
    if (SDL_Init(0) != 0) {
        std::fprintf(stderr, "qdev r3d-show: %s\n", SDL_GetError());
        return 1;
    }
    GpuDevice gpu;
    SDL_Window* window = nullptr;
    const bool made = qdev::make_gpu_device(gpu, window, windowless, o.dump.c_str(), width, height);
    PicturePresenter presenter;
    GpuRenderer renderer;
    renderer.whole_quads = o.quads;
    int status = 0;
    if (!made || !setup_presenter(presenter, gpu)) {
        std::fprintf(stderr, "qdev r3d-show: no GPU (%s)\n", gpu.error.c_str());
        status = 1;
    } else if (!setup_picture_pipelines(renderer, gpu, o.scale, o.side)) {
        std::fprintf(stderr, "qdev r3d-show: no GPU 3D renderer (%s)\n", renderer.error.c_str());
        status = 1;
    }
    if (status == 0) {
        std::printf("qdev r3d-show: %s, %s, %d polygons, scale %d, side %d\n", describe_gpu_device(gpu).c_str(),
                    windowless ? "windowless" : "window", int(scene.polygons.size()), renderer.scale, renderer.side);
        if (windowless) gpu::set_offscreen_swapchain_size(gpu.device, uint32_t(width), uint32_t(height));
        const std::vector<uint32_t> empty(size_t(plane_width) * 384, 0);
        const long frames = o.frames > 0 ? o.frames : windowless ? 1 : -1;
        status = qdev::show_frames(presenter, window, frames, width, height, o.capture, "r3d-show", [&] {
            submit_picture_passes(renderer, scene, device->sheet, m3::Real3d::sheet_texels, 1);
            present_layers(presenter, empty.data(), empty.size(), empty.data(), empty.size(), renderer.shown, 496, 384,
                           renderer.side, 0, 0);
        });
    }
    destroy_gpu_renderer(renderer);
    destroy_presenter(presenter);
    destroy_gpu_device(gpu);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    return status;
}

}  // namespace

QDEV_COMMAND("r3d-show",
             "DUMP [--vrom FILE | --rom PATH] [--scale N] [--side S] [--quads] [--frames N] [--capture OUT.png]: "
             "draws a Real3D frame dump's scene on the GPU and shows it with empty 2D planes",
             r3d_show);
