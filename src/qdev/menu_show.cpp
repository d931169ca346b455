// qdev menu-show: the menu's test page over a test picture through the GPU backend, in a window, or
// windowless with --capture.
#include "qdev/args.hpp"
#include "qdev/qdev.hpp"
#include "render/picture_presenter.hpp"
#include "ui/doc/cpu_raster.hpp"
#include "ui/render_backend.hpp"
#include "ui/test_page.hpp"

#include <SDL.h>

#include <cstdio>
#include <string>

namespace {

// Shows the menu's test rows over a generated picture, in an SDL window or on an offscreen target
// whose last frame becomes a PNG. menu_show opens the GPU device, starts the presenter and the
// menu on it, then hands the same picture to present_picture once a frame. The menu is drawn by
// the presenter's overlay callback, which on the last captured frame also records a copy of the
// target. The callback and the code after the loop share the download buffer and the shot's size.
// Teardown runs in order: overlay, menu, presenter, device, window.
struct Options {
    int w = 1280, h = 720, frames = -1;
    std::string capture;
};

void table(qdev::OptionTable& t, Options& o) {
    t.value("--size", "WxH", "the window's size, from 16x16 to 8192x8192 (1280x720 without it)",
            qdev::size(o.w, o.h, 16, 8192, "--size takes WxH, from 16x16 to 8192x8192"));
    t.value("--frames", "N", "shows N frames (until the window closes without it, 2 with --capture)",
            qdev::count(o.frames, 1, INT32_MAX, "--frames takes a count of at least 1"));
    t.value("--capture", "OUT.png", "windowless: writes the last frame", o.capture);
}

int menu_show(Options& o) {
    const int w = o.w, h = o.h;
    int& frames = o.frames;
    const std::string& capture = o.capture;
    // A negative count means --frames wasn't given. In a window 1 << 30 frames stands for no
    // limit: at 60 a second it lasts about 207 days.
    if (frames < 0) frames = capture.empty() ? 1 << 30 : 2;

    GpuDevice gpu;
    SDL_Window* window = nullptr;
    if (capture.empty()) {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            std::fprintf(stderr, "menu-show: no video (%s)\n", SDL_GetError());
            return 1;
        }
        window = SDL_CreateWindow("qdev menu-show", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                                  SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        // When the window is missing the device isn't tried, so the message below takes its reason
        // from SDL and not from gpu.error.
        if (!window || !create_gpu_device(gpu, window, true)) {
            std::fprintf(stderr, "menu-show: no window or GPU device (%s)\n", window ? gpu.error.c_str() : SDL_GetError());
            return 1;
        }
    } else if (!create_windowless_gpu_device(gpu)) {
        std::fprintf(stderr, "menu-show: no GPU device (%s)\n", gpu.error.c_str());
        return 1;
    } else {
        // No window gives the target a size here, so it is set by hand before the presenter is set
        // up.
        gpu::set_offscreen_swapchain_size(gpu.device, uint32_t(w), uint32_t(h));
    }

    int rc = 0;
    {
        // The block makes the presenter, backend and menu go out of scope before the device they
        // were built on is destroyed.
        PicturePresenter presenter;
        if (!setup_presenter(presenter, gpu)) {
            std::fprintf(stderr, "menu-show: %s\n", gpu.error.c_str());
            destroy_gpu_device(gpu);
            return 1;
        }
        auto backend = std::make_unique<ui::RenderInterface_SDL_GPU>(gpu.device, window);
        // The menu takes ownership of the backend below; this plain pointer lets the overlay
        // callback still call BeginFrame and EndFrame on it.
        ui::RenderInterface_SDL_GPU* r = backend.get();
        ui::Menu menu;
        if (!menu.start_menu_ui(std::move(backend), window, w, h)) {
            std::fprintf(stderr, "menu-show: %s\n", menu.error.c_str());
            destroy_presenter(presenter);
            destroy_gpu_device(gpu);
            return 1;
        }
        // Layout scales with the height: 720 gives 1.0, 1080 gives 1.5. The callback works it out
        // again from the real target, which a resize or a high-DPI window can change.
        menu.ui.dp_ratio = float(h) / 720;
        menu.ui.context->set_density_independent_pixel_ratio(menu.ui.dp_ratio);
        ui::fill_test_page(menu, "rows");
        uint64_t start = SDL_GetTicks64();
        // The presenter's own capture leaves the overlay out, so the frame's target is read back here.
        gpu::TransferBuffer* download = nullptr;
        bool capture_now = false;
        unsigned shot_w = 0, shot_h = 0;
        presenter.overlay = [&](gpu::CommandBuffer* cb, gpu::Texture* tex, unsigned tw, unsigned th) {
            menu.ui.context->set_dimensions(int(tw), int(th));
            menu.ui.dp_ratio = float(th) / 720;
            menu.ui.context->set_density_independent_pixel_ratio(menu.ui.dp_ratio);
            menu.ui.context->update(double(SDL_GetTicks64() - start) / 1000.0);
            r->BeginFrame(cb, tex, tw, th);
            menu.ui.context->render();
            r->EndFrame();
            if (!capture_now) return;
            gpu::TransferBufferCreateInfo bi;
            bi.usage = gpu::TransferBufferUsage::download;
            // Four bytes a pixel, so a 1280x720 target needs 3,686,400 bytes.
            bi.size = tw * th * 4;
            download = gpu::create_transfer_buffer(gpu.device, bi);
            // The copy begins after EndFrame, so it reads the target with the menu on it.
            gpu::CopyPass* copy = download ? gpu::begin_copy_pass(cb) : nullptr;
            if (!copy) return;
            gpu::TextureRegion src;
            src.texture = tex;
            src.w = tw;
            src.h = th;
            gpu::TextureTransferInfo dst;
            dst.transfer_buffer = download;
            gpu::download_from_texture(copy, src, dst);
            gpu::end_copy_pass(copy);
            // The size is set once the copy has been recorded; a shot_w still at 0 tells the code
            // after the loop that there is nothing to map.
            shot_w = tw;
            shot_h = th;
        };
        std::vector<uint8_t> rgba;
        ui::draw_test_picture(rgba, w, h);
        std::vector<uint32_t> picture(size_t(w) * h);
        // Packs R, G, B bytes into 0xFFRRGGBB with full alpha: 10, 20, 30 becomes 0xFF0A141E.
        for (size_t i = 0; i < picture.size(); ++i)
            picture[i] = 0xFF000000u | uint32_t(rgba[i * 4]) << 16 | uint32_t(rgba[i * 4 + 1]) << 8 | rgba[i * 4 + 2];
        bool running = true;
        for (int f = 0; f < frames && running; ++f) {
            SDL_Event e;
            // Without a window no events are polled, so a capture runs its full count. Closing the
            // window still presents the current frame before the loop ends.
            while (window && SDL_PollEvent(&e)) {
                if (e.type == SDL_QUIT || (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE)) running = false;
                if (e.type == SDL_MOUSEMOTION) menu.ui.context->process_mouse_move(e.motion.x, e.motion.y);
                if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT) menu.ui.context->process_mouse_button_down(0);
                if (e.type == SDL_MOUSEBUTTONUP && e.button.button == SDL_BUTTON_LEFT) menu.ui.context->process_mouse_button_up(0);
            }
            capture_now = !capture.empty() && f == frames - 1;
            present_picture(presenter, picture.data(), picture.size(), w, h);
        }
        if (!capture.empty()) {
            // The copy was merely recorded by the callback; the GPU has to finish it before the
            // buffer is mapped.
            gpu::wait_for_idle(gpu.device);
            std::vector<uint8_t> out;
            const uint8_t* mapped =
                download && shot_w ? static_cast<const uint8_t*>(gpu::map_transfer_buffer(gpu.device, download, false)) : nullptr;
            if (mapped) {
                // The stand-in target holds B, G, R, A.
                out.resize(size_t(shot_w) * shot_h * 4);
                for (size_t i = 0; i < size_t(shot_w) * shot_h; ++i) {
                    out[i * 4] = mapped[i * 4 + 2];
                    out[i * 4 + 1] = mapped[i * 4 + 1];
                    out[i * 4 + 2] = mapped[i * 4];
                    out[i * 4 + 3] = 255;
                }
                gpu::unmap_transfer_buffer(gpu.device, download);
            }
            if (download) gpu::release_transfer_buffer(gpu.device, download);
            // An empty out covers a failed buffer, copy pass or mapping alike.
            if (out.empty() || !ui::doc::write_png_file(capture, int(shot_w), int(shot_h), out)) {
                std::fprintf(stderr, "menu-show: couldn't capture the picture to %s\n", capture.c_str());
                rc = 1;
            } else {
                std::printf("menu-show: %ux%u picture written to %s\n", shot_w, shot_h, capture.c_str());
            }
        }
        gpu::wait_for_idle(gpu.device);
        // The callback holds references to the menu and the backend pointer, so it is dropped
        // before the menu stops.
        presenter.overlay = nullptr;
        menu.stop_menu_ui();
        destroy_presenter(presenter);
    }
    destroy_gpu_device(gpu);
    if (window) SDL_DestroyWindow(window);
    return rc;
}

}  // namespace

QDEV_COMMAND("menu-show", "the menu's test page through the GPU backend", Options, table, menu_show);
