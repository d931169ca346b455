// The window, the GPU and the menu at start-up: see start_window.hpp.
#include "start/start_window.hpp"

#include "helpers.hpp"
#include "render/png_reader.hpp"
#include "start/start_options.hpp"
#include "tools/settings.hpp"

#include <algorithm>
#include <cstdio>

WindowPlan plan_window(const StartOptions& options, const tools::Settings& settings,
                       const std::vector<SDL_Rect>& displays) {
    WindowPlan plan;
    // One board's picture is 496 x 384. Columns, rows and a scale other than 0 come from
    // finish_options, which must have run before.
    const int grid_w = options.columns * 496, grid_h = options.rows * 384;
    // With frames_mode the saved window is ignored, so the size depends on the options alone.
    const bool saved = !options.frames_mode && settings.window_w >= 160 && settings.window_h >= 120;
    if (saved) {
        plan.width = settings.window_w;
        plan.height = settings.window_h;
        plan.maximized = settings.window_maximized;
        plan.restore_position = settings.window_x != tools::kNoWindowPosition &&
                                settings.window_y != tools::kNoWindowPosition &&
                                position_on_a_display(settings.window_x, settings.window_y, displays);
        // Copied even when the position isn't to be restored; they mean something just when
        // restore_position is true.
        plan.x = settings.window_x;
        plan.y = settings.window_y;
    } else {
        plan.width = options.scale * grid_w;
        plan.height = options.scale * grid_h;
    }
    // Decided apart from the saved size, so it holds even if that was too small to use.
    // make_window doesn't read it; applying it is left to the caller.
    plan.fullscreen = settings.fullscreen && !options.frames_mode;
    return plan;
}

bool position_on_a_display(int x, int y, const std::vector<SDL_Rect>& displays) {
    // In 64 bits: a saved corner near the int limits must not wrap onto a display.
    const long long px = (long long)x + 40, py = (long long)y + 10;
    // Right and lower edges don't count as inside. On a display 1920 wide at 0, x = 1879 tests
    // 1919 and passes, while x = 1880 tests 1920 and fails. A corner up to 40 to the left of the
    // display still passes.
    for (const SDL_Rect& d : displays)
        if (px >= d.x && px < (long long)d.x + d.w && py >= d.y && py < (long long)d.y + d.h) return true;
    return false;
}

std::vector<SDL_Rect> display_bounds() {
    std::vector<SDL_Rect> out;
    // SDL gives a negative count on error, so the loop doesn't run. The empty list then makes
    // plan_window leave the position to the system.
    for (int i = 0, n = SDL_GetNumVideoDisplays(); i < n; ++i) {
        SDL_Rect r;
        if (SDL_GetDisplayBounds(i, &r) == 0) out.push_back(r);
    }
    return out;
}

SDL_Window* make_window(const WindowPlan& plan, bool want_vulkan, std::string& vulkan_refused) {
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN;
    if (plan.maximized) flags |= SDL_WINDOW_MAXIMIZED;
    SDL_Window* window = nullptr;
    if (want_vulkan) {
        window = SDL_CreateWindow("Quarrend: Mirrowen", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, plan.width,
                                  plan.height, flags | SDL_WINDOW_VULKAN);
        // The reason is copied now, because the second attempt below may replace SDL's error text.
        if (!window) vulkan_refused = SDL_GetError();
    }
    if (!window)
        window = SDL_CreateWindow("Quarrend: Mirrowen", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, plan.width,
                                  plan.height, flags);
    // Moved while still hidden, so the window doesn't appear in one place and jump to another.
    if (window && plan.restore_position) SDL_SetWindowPosition(window, plan.x, plan.y);
    return window;
}

void set_window_icon(SDL_Window* window) {
    std::span<const uint8_t> png = ui::embedded_asset("icon.png");
    if (png.empty()) return;
    PngPicture picture;
    // read_png_memory returns its error text, so an empty string means success.
    if (!read_png_memory(png.data(), png.size(), picture).empty()) return;
    // The pixels are the bytes B, G, R, A: SDL's ARGB8888 on a little-endian machine.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(picture.pixels.data(), picture.width, picture.height, 32,
                                                              picture.width * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return;
    SDL_SetWindowIcon(window, surface);
    // SDL keeps its own copy of the icon, so the surface can go at once.
    SDL_FreeSurface(surface);
}

TestPad::~TestPad() {
    if (held) SDL_JoystickClose(held);
}

void attach_test_pad(const std::string& kind, TestPad& pad) {
    SDL_VirtualJoystickDesc d{};
    // SDL refuses a description whose version field doesn't match, so zeroing the struct isn't
    // enough.
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    const bool stick = kind == "stick";
    if (stick) {
        d.type = SDL_JOYSTICK_TYPE_UNKNOWN;
        d.naxes = 2;
        d.nbuttons = 12;
        d.nhats = 1;
        d.name = "Virtual arcade stick (test)";
    } else {
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = 6;
        d.nbuttons = 26;
        d.name = "Virtual pad (test)";
    }
    const int index = SDL_JoystickAttachVirtualEx(&d);
    if (index < 0) {
        // Flushed first so that earlier normal output comes before the error when both go to the
        // same place.
        std::fflush(stdout);
        std::fprintf(stderr, "quarrend: virtual pad: %s\n", SDL_GetError());
        return;
    }
    // A device index can shift when controllers come or go; the instance ID stays with this one,
    // so that is what is kept.
    pad.id = SDL_JoystickGetDeviceInstanceID(index);
    if (!stick) return;
    // Virtual buttons and hats are set through an open joystick, so the stick is opened here and
    // stays open until TestPad is destroyed. A pad is just attached.
    pad.held = SDL_JoystickOpen(index);
    if (!pad.held) return;
    SDL_JoystickSetVirtualButton(pad.held, 0, SDL_PRESSED);
    SDL_JoystickSetVirtualHat(pad.held, 0, SDL_HAT_RIGHT);
}

StartGpu::~StartGpu() { release(); }

// Works after a failed or partial open_start_gpu and can run twice, as the destructor calls it
// again. The overlay callbacks refer to the menu, so they are cleared before it stops.
void StartGpu::release() {
    presenter.overlay = nullptr;
    presenter.overlay_drawing = nullptr;
    menu.stop_menu_ui();
    menu_started = false;
    // The GPU may still be working on submitted frames; it has to finish before the resources they
    // use are destroyed.
    if (device.device) gpu::wait_for_idle(device.device);
    destroy_gpu_renderer(renderer);
    if (presenter.device) destroy_presenter(presenter);
    presenter.device = nullptr;
    destroy_gpu_device(device);
    opened = false;
}

// A failure leaves what was already made in gpu; release() or the destructor frees it. `opened` is
// set just when every step has succeeded.
bool open_start_gpu(StartGpu& gpu, SDL_Window* window, bool fifo, int render_scale, bool gpu_3d, int side,
                    int cpu_render_scale) {
    if (!create_gpu_device(gpu.device, window, fifo)) {
        gpu.error = gpu.device.error;
        return false;
    }
    if (!setup_presenter(gpu.presenter, gpu.device)) {
        gpu.error = gpu.device.error.empty() ? "the picture's programs can't be made" : gpu.device.error;
        return false;
    }
    // The 3D renderer's programs are most of this step's time on a software driver: only when the
    // 3D is drawn on the GPU.
    if (cpu_render_scale > 0 && gpu_is_cpu(gpu.device)) render_scale = cpu_render_scale;
    if (gpu_3d && !setup_picture_pipelines(gpu.renderer, gpu.device, std::max(render_scale, 1), side)) {
        gpu.error = gpu.renderer.error;
        return false;
    }
    gpu.opened = true;
    return true;
}

void apply_picture_settings(PicturePresenter& presenter, const tools::Settings& settings) {
    set_look(presenter, settings.crt_colours, settings.screen_filter);
    // The mode is also the index into the softness list, so a value out of range in the settings
    // must be clamped first: 7 becomes 4.
    const int mode = std::clamp(settings.layers_2d, 0, 4);
    set_2d_scaling(presenter, mode, settings.layers_2d_softness[size_t(mode)]);
}

// Needs a device from open_start_gpu. On failure the overlay stays unset, so the presenter goes on
// without a menu.
bool start_menu(StartGpu& gpu, SDL_Window* window) {
    if (!gpu.menu.start_menu_ui(gpu.device.device, window)) return false;
    gpu.menu.set_version_line(std::string("Quarrend: Mirrowen recomp ") + program_version);
    // The callbacks hold a reference to gpu.menu, so gpu must stay where it is in memory until
    // release() clears them.
    gpu.presenter.overlay = [&menu = gpu.menu](gpu::CommandBuffer* cb, gpu::Texture* target, unsigned w, unsigned h) {
        menu.draw_menu_frame(cb, target, w, h);
    };
    gpu.presenter.overlay_drawing = [&menu = gpu.menu] { return menu.overlay_drawing(); };
    gpu.menu_started = true;
    return true;
}
