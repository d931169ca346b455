// What the scripted menu commands (menu-drive, menu-pages) share: the script's lines and the SDL
// events of each, and the surface the menu is drawn on: the CPU rasteriser at a test clock (each
// step's picture written to a folder) or a real window on the GPU, driven also by its own events.
#pragma once

#include "render/gpu_device.hpp"
#include "render/picture_presenter.hpp"
#include "ui/doc/cpu_raster.hpp"
#include "ui/menu_ui.hpp"

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qdev {

// The script's steps, blank lines and "#" lines left out; `ok` false when it can't be read.
std::vector<std::string> script_lines(const std::string& path, bool& ok);
// The events of one step; none and a message when the step is not understood. `buttons` is the
// mouse buttons the script holds.
std::vector<SDL_Event> script_events(const std::string& line, std::string& error, uint32_t& buttons);
extern const char* const kScriptSteps;  // "key, pad, axis, click, move, press, release, wheel, text, wait"

class MenuSurface {
public:
    // SDL's video must be started (on its dummy driver without a window).
    MenuSurface(ui::Menu& menu, const char* title, int width, int height, bool window, int frames);
    ~MenuSurface();
    MenuSurface(const MenuSurface&) = delete;
    MenuSurface& operator=(const MenuSurface&) = delete;

    // Opens the window and the GPU (with a window) and starts the menu's documents.
    bool start(std::string& error);
    // Draws the menu over the test picture (without a window: `frames` frames on the test clock,
    // the last written as out/step-NNN.png when `out` is set); false when the picture can't be written.
    bool draw(int step, const std::string& out);
    // The window's own events, each handed to `give`, until it closes or the frames run out;
    // `input` after each key, button, pointer or pad event. With `go_on`, a close request is an
    // event like the others (and `input` follows it too), and the window ends once go_on is false.
    // `frame`, when given, runs once a frame before the picture (the main loop's other work).
    void run_window(const std::function<void(const SDL_Event&)>& give,
                    const std::function<void(const SDL_Event&)>& input, const std::function<bool()>& go_on = {},
                    const std::function<void()>& frame = {});
    bool window() const { return window_ != nullptr; }
    // The mouse buttons the script holds, for the menu's listener.
    uint32_t buttons = 0;

private:
    ui::Menu& menu_;
    const char* title_;
    int w_, h_, frames_;
    bool want_window_;
    GpuDevice gpu_;
    SDL_Window* window_ = nullptr;
    PicturePresenter presenter_;
    bool presenter_up_ = false;
    ui::doc::CpuRaster* cpu_ = nullptr;
    std::vector<uint8_t> rgba_;
    std::vector<uint32_t> picture_;
    int64_t fake_ns_ = 0;
};

}  // namespace qdev
