// How the game's picture is made: whether the main thread draws the 3D on the GPU or the boards
// draw it in software, at which render scale, and how many extra pixels each side a wider picture
// shape gets. Run at start, when the window's size changes while the scale or the shape follows
// it, and after a display or graphics setting changes.
#pragma once

#include "render/gpu_renderer.hpp"

#include <cstdint>
#include <memory>

struct Shared;
struct SDL_Window;
namespace tools {
struct Settings;
}

struct DisplayChoice {
    bool gpu_3d = false;  // the main thread draws the 3D on the GPU
    int scale = 1;        // the render scale
    int effective = 1;    // ... times the antialiasing
    int side = 0;         // extra pixels each side of the 496-pixel picture
    bool cheapest = false;  // Auto on a CPU device: the arcade's own lines, without antialiasing
};

// The choice from the settings and the window's size in pixels. On a device that draws on the
// processor (`cpu_device`) every pixel costs the CPU: there Auto keeps the arcade's resolution and
// no more, without antialiasing.
DisplayChoice choose_display(bool gpu_ready, uint64_t boards, bool one_board_game, const tools::Settings& settings,
                             int window_w, int window_h, bool cpu_device = false);

class DisplaySetUp {
public:
    // gpu: null without the GPU. Everything named outlives this object.
    DisplaySetUp(GpuDevice* gpu, SDL_Window* window, const tools::Settings& settings, Shared& shared);
    ~DisplaySetUp();

    void operator()();
    // What a run would choose now from the settings and the window: what a page shows while a
    // change waits for the main loop's next pass, which runs the set-up once (`pending`).
    DisplayChoice planned() const;

    // Takes over a renderer already set up (start-up's, at the render scale): the first run keeps
    // it when its scale and side are the ones chosen, and so doesn't build the programs twice.
    void adopt(GpuRenderer& made);

    // Null while the 3D is drawn in software.
    GpuRenderer* renderer() { return renderer_.get(); }
    int effective_scale() const { return current_scale_; }  // the renderer's; 0 without one
    int chosen_scale() const { return chosen_scale_; }       // the last run's, with or without one
    int side() const { return side_; }
    bool pending = false;  // set by whoever wants a run (the main loop's pass runs it); cleared by the run
    bool one_board_game = false;

private:
    void drop_renderer();

    GpuDevice* gpu_;
    SDL_Window* window_;
    const tools::Settings& settings_;
    Shared& shared_;
    std::unique_ptr<GpuRenderer> renderer_;
    int current_scale_ = 0;
    int chosen_scale_ = 1;
    int side_ = 0;  // as published in Shared
    bool cheapest_said_ = false;
};
