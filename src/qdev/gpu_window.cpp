#include "qdev/gpu_window.hpp"

#include <cstdlib>

namespace qdev {

namespace {

bool have_display() {
    const char* d = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (d && *d) || (w && *w);
}

}  // namespace

bool choose_windowless(bool capture_only) {
    const bool windowless = capture_only && !have_display();
    if (windowless) setenv("SDL_VIDEODRIVER", "dummy", 0);
    return windowless;
}

bool make_gpu_device(GpuDevice& gpu, SDL_Window*& window, bool windowless, const char* title, int width,
                     int height) {
    if (windowless) return create_windowless_gpu_device(gpu);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        gpu.error = SDL_GetError();
        return false;
    }
    window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                              SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE);
    if (!window) gpu.error = SDL_GetError();
    return window && create_gpu_device(gpu, window, true);
}

}  // namespace qdev
