/*
 * Sets up a window or a windowless device, runs the frame loop on it and can write a picture of
 * the last frame as a PNG. choose_windowless has to run before SDL starts, as it picks the video
 * driver through the environment. Its result then goes to make_gpu_device, and show_frames takes a
 * null window to mean windowless.
 */
#include "qdev/gpu_window.hpp"

#include "render/picture_presenter.hpp"
#include "render/png_writer.hpp"

#include <SDL_vulkan.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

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
    // The last 0 keeps a driver that the environment already names.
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
    // No device is tried without a window. If the device can't be made, window stays set for the
    // caller to destroy.
    return window && create_gpu_device(gpu, window, true);
}

int show_frames(PicturePresenter& presenter, SDL_Window* window, long frames, int width, int height,
                const std::string& capture, const char* command, const std::function<void()>& present) {
    auto frame = [&](bool capturing) {
        if (capturing) {
            int w = width, h = height;
            // Asked at capture time because the window can be resized while frames are shown.
            if (window) SDL_Vulkan_GetDrawableSize(window, &w, &h);
            presenter.capture_width = w;
            presenter.capture_height = h;
        }
        present();
    };
    bool running = true;
    for (long f = 0; running && (frames < 0 || f < frames); f++) {
        SDL_Event e;
        while (SDL_PollEvent(&e))
            if (e.type == SDL_QUIT || (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE)) running = false;
        // With frames = 3, the frame f = 2 is captured. A negative count has no last frame, so its
        // picture is taken after the loop.
        frame(!capture.empty() && frames > 0 && f == frames - 1);
    }
    if (capture.empty()) return 0;
    // Closed before a last frame was set: capture the picture it was showing.
    if (presenter.picture.empty() && window) frame(true);
    std::vector<uint32_t> shot;
    int w = 0, h = 0;
    if (!take_picture(presenter, shot, w, h)) {
        std::fprintf(stderr, "qdev %s: nothing was captured (the window was closed or minimised)\n", command);
        return 1;
    }
    if (!render::write_png(capture, shot.data(), w, h)) {
        std::fprintf(stderr, "qdev %s: couldn't write %s\n", command, capture.c_str());
        return 1;
    }
    std::printf("qdev %s: wrote %s (%dx%d)\n", command, capture.c_str(), w, h);
    return 0;
}

}  // namespace qdev
