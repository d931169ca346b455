// The GPU device of a qdev command that shows a picture: in a window of its own, or windowless (on
// SDL's dummy video driver) when the command only captures and there is no display to show it on.
#pragma once

#include "render/gpu_device.hpp"

#include <functional>
#include <string>

#include <SDL.h>

struct PicturePresenter;

namespace qdev {

// Windowless when the command only captures and there is no display: SDL's dummy video driver is
// chosen then, before SDL starts.
bool choose_windowless(bool capture_only);

// After SDL_Init: the device, windowless or in a new window (set in `window`); false with gpu.error
// set when it can't be made. The caller destroys both.
bool make_gpu_device(GpuDevice& gpu, SDL_Window*& window, bool windowless, const char* title, int width,
                     int height);

// Shows `frames` frames through `present` (until the window is closed while negative; Esc closes
// it too). With a capture path the last frame is captured at the window's drawable size (width x
// height windowless), or one more frame when the window was closed first, and written there.
// Returns the exit status: 1 when the capture couldn't be taken or written.
int show_frames(PicturePresenter& presenter, SDL_Window* window, long frames, int width, int height,
                const std::string& capture, const char* command, const std::function<void()>& present);

}  // namespace qdev
