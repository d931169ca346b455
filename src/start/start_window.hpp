// Start-up's window and GPU: the window's size and place from the settings, its icon, the GPU
// device with the picture presenter and the 3D renderer, the menu on them, and the test pad.
#pragma once

#include "render/gpu_device.hpp"
#include "render/gpu_renderer.hpp"
#include "render/picture_presenter.hpp"
#include "ui/menu_ui.hpp"

#include <SDL.h>

#include <optional>
#include <string>
#include <vector>

struct StartOptions;
namespace tools {
struct Settings;
}

// The window as it is to be made.
struct WindowPlan {
    int width = 0, height = 0;
    bool maximized = false;
    bool restore_position = false;  // window_x and window_y are saved and their test point is on a display
    int x = 0, y = 0;
    bool fullscreen = false;
};

// The size (the saved one when at least 160 x 120 and not frames_mode, else scale times the grid)
// and the place; displays: the bounds of every display SDL lists.
WindowPlan plan_window(const StartOptions& options, const tools::Settings& settings,
                       const std::vector<SDL_Rect>& displays);
// Whether a saved top-left corner is restored: the point 40 right of and 10 below it is on a display.
bool position_on_a_display(int x, int y, const std::vector<SDL_Rect>& displays);
std::vector<SDL_Rect> display_bounds();

// Makes the window, hidden and resizable, titled "Quarrend: Mirrowen". With want_vulkan the window is
// asked for Vulkan first; a video driver without it (dummy, offscreen) refuses, and the window is
// made without: vulkan_refused then holds SDL's reason. Null with SDL's error when no window comes.
SDL_Window* make_window(const WindowPlan& plan, bool want_vulkan, std::string& vulkan_refused);
// The program's own icon; a picture that can't be read is left out.
void set_window_icon(SDL_Window* window);

// QUARREND_TEST_VIRTUAL_PAD's controller: "stick" an arcade stick without a layout, held open with
// button 0 down and its hat right; anything else a pad. Logs SDL's refusal on standard error.
struct TestPad {
    std::optional<SDL_JoystickID> id;
    SDL_Joystick* held = nullptr;
    ~TestPad();
};
void attach_test_pad(const std::string& kind, TestPad& pad);

// The GPU side: the device, the picture presenter and the 3D renderer on it, and the menu. Released
// menu first, then the renderers, then the device.
struct StartGpu {
    GpuDevice device;
    PicturePresenter presenter;
    GpuRenderer renderer;
    ui::Menu menu;
    bool opened = false;        // the device and the presenter are up
    bool menu_started = false;  // the menu runs on them
    std::string error;          // why there is no GPU
    ~StartGpu();
    void release();  // the GPU side goes now (the menu's use of it first)
};

// Opens the device on the window (mailbox presentation unless fifo), sets up the presenter and, when
// the 3D is drawn on the GPU, the 3D renderer at the render scale (at `cpu_render_scale` instead,
// when given, on a device that draws on the processor). False with `error` set when any of them fails.
bool open_start_gpu(StartGpu& gpu, SDL_Window* window, bool fifo, int render_scale, bool gpu_3d, int side = 0,
                    int cpu_render_scale = 0);
// The settings' CRT colours, screen filter and 2D layers mode on the presenter.
void apply_picture_settings(PicturePresenter& presenter, const tools::Settings& settings);
// Starts the menu on the device with its title line and as the presenter's overlay; false with the
// menu's error.
bool start_menu(StartGpu& gpu, SDL_Window* window);
