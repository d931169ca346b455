// qdev r3d-show: draws a Real3D frame dump's scene with the GPU 3D renderer and shows it through the
// picture presenter with empty 2D planes, in a window or, with --capture and no display, on the
// windowless device; --capture writes what the last frame showed.
#include "qdev/frame_dump_load.hpp"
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
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

// Loads a frame dump into a device, builds its scene once, then draws and presents that scene for
// each frame shown. load fills the video ROM bytes and the device; r3d_show sets up the presenter
// and the renderer on one GPU device and hands show_frames a callback that draws, then presents.
// The callback holds references to r3d_show's locals, which therefore have to live until
// show_frames returns. Once the device has been tried, success and failure share the same teardown
// at the end.
struct Options {
    qdev::DumpFiles files;
    std::string capture;
    int scale = 1, side = 0;
    bool quads = false;
    long frames = -1;  // until the window is closed
};

void table(qdev::OptionTable& t, Options& o) {
    qdev::dump_rows(t, o.files);
    t.value("--scale", "N", "the render scale, 1 to 8", qdev::whole("--scale", o.scale, 1, 8));
    t.value("--side", "S", "the side width, 0 to 1024", qdev::whole("--side", o.side, 0, 1024));
    t.flag("--quads", "draws whole quads, not triangles", o.quads);
    // The range starts at 1, so the default of -1 can only mean that --frames wasn't given.
    t.value("--frames", "N", "shows N frames (one windowless, until the window closes in one)",
            qdev::whole("--frames", o.frames, 1, 1 << 30));
    t.value("--capture", "OUT.png", "writes what the last frame showed", o.capture);
}

// The dump's device over its video ROM, or a sentence saying why not.
std::string load(const Options& o, std::vector<uint8_t>& vrom, std::unique_ptr<m3::Real3d>& device) {
    std::vector<uint8_t> dump;
    // read_image answers with the reason for a failure, empty when it worked, and load passes such
    // sentences on in the same form. The limit is 256 MiB.
    if (std::string why = qdev::read_image(o.files.dump, 256u << 20, dump); !why.empty()) return why;
    if (!o.files.vrom.empty()) {
        // A video ROM file wins over a ROM set when both are named. With neither, vrom stays empty
        // and the device is made with a size of 0. The limit here is 64 MiB.
        if (std::string why = qdev::read_image(o.files.vrom, 0x4000000, vrom); !why.empty()) return why;
    } else if (!o.files.rom.empty()) {
        // load_rom_set reports trouble by throwing; it is turned into a sentence here so that the
        // caller has one kind of failure to handle.
        try {
            vrom = m3::load_rom_set(m3::game_spec(), o.files.rom, recomp::decode_insn).regions[m3::vrom];
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    // The device gets a pointer into vrom, so the vector has to be filled before this and not
    // resized after it.
    device = std::make_unique<m3::Real3d>(vrom.data(), vrom.size());
    std::string message;
    if (!device->read_frame_dump(dump, m3::frame_dump_game_tag, message)) return o.files.dump + ": " + message;
    return "";
}

int r3d_show(Options& o) {
    // Declared before the device, so it is destroyed after it.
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

    // The side is added left and right: a side of 100 gives planes 696 wide and a window of
    // 1392x768, twice the plane each way.
    const int plane_width = 496 + 2 * o.side;
    const int width = plane_width * 2, height = 384 * 2;
    const bool windowless = qdev::choose_windowless(!o.capture.empty());
    // Without flags SDL_Init starts no subsystem of its own. Nothing else has been made yet, so a
    // failure can return directly.
    if (SDL_Init(0) != 0) {
        std::fprintf(stderr, "qdev r3d-show: %s\n", SDL_GetError());
        return 1;
    }
    GpuDevice gpu;
    SDL_Window* window = nullptr;
    const bool made = qdev::make_gpu_device(gpu, window, windowless, o.files.dump.c_str(), width, height);
    PicturePresenter presenter;
    GpuRenderer renderer;
    renderer.whole_quads = o.quads;
    int status = 0;
    // made is tested first, so the presenter is never set up on a device that wasn't made; the
    // renderer's pipelines come after both.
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
        // There is no window to take a size from, so it is set here, before the first frame.
        if (windowless) gpu::set_offscreen_swapchain_size(gpu.device, uint32_t(width), uint32_t(height));
        // One buffer of zeros stands for both 2D planes; without a side it holds 496 * 384 =
        // 190464 pixels.
        const std::vector<uint32_t> empty(size_t(plane_width) * 384, 0);
        // --frames 10 gives 10 in either mode. Without it a windowless run shows 1 frame, and a
        // window gets -1 and stays until it is closed.
        const long frames = o.frames > 0 ? o.frames : windowless ? 1 : -1;
        status = qdev::show_frames(presenter, window, frames, width, height, o.capture, "r3d-show", [&] {
            // Drawing comes first, because present_layers takes renderer.shown. No buffer is
            // passed for reading back here; the capture path goes to show_frames instead.
            submit_picture_passes(renderer, scene, device->sheet, m3::Real3d::sheet_texels, 1);
            present_layers(presenter, empty.data(), empty.size(), empty.data(), empty.size(), renderer.shown, 496, 384,
                           renderer.side, 0, 0);
        });
    }
    // What was made on the device goes before the device, the device before its window, and SDL
    // last.
    destroy_gpu_renderer(renderer);
    destroy_presenter(presenter);
    destroy_gpu_device(gpu);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    return status;
}

}  // namespace

QDEV_COMMAND("r3d-show", "draws a Real3D frame dump's scene on the GPU and shows it with empty 2D planes", Options,
             table, r3d_show);
