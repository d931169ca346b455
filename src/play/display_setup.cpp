// The display set-up: see display_setup.hpp.
#include "play/display_setup.hpp"

#include "run/shared.hpp"
#include "tools/settings.hpp"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

// Decides how the 3D is drawn and brings the renderer and the values in Shared into line with
// that. choose_display is a pure calculation from the settings and window size; planned feeds it
// the present state, and operator() carries the result out. A renderer whose scale and side still
// fit is kept, otherwise it is dropped and built anew, with software drawing as the fallback. The
// outcome is published under shared_.lock at the end, after the renderer is settled.
DisplayChoice choose_display(bool gpu_ready, uint64_t boards, bool one_board_game, const tools::Settings& settings,
                             int w, int h, bool cpu_device) {
    DisplayChoice c;
    c.gpu_3d = gpu_ready && (boards == 1 || one_board_game) && settings.gpu_3d;
    int scale = settings.render_scale;
    int antialiasing = settings.antialiasing;
    if (scale <= 0 && cpu_device && c.gpu_3d) {
        scale = antialiasing = 1;
        c.cheapest = true;
    } else if (scale <= 0) {
        // The smaller ratio is the one that fits the window. The 0.05 forgives a slight excess: a
        // fit of 2.04 gives 2, while 2.1 gives 3. A window of size zero ends at 1 through the
        // clamp.
        const double fit = std::min(double(h) / kPictureHeight, double(w) / kPictureWidth);
        scale = std::clamp(int(std::ceil(fit - 0.05)), 1, 6);
    }
    c.scale = scale;
    // Scale and antialiasing multiply into one factor, held to 8: scale 6 with antialiasing 2
    // would be 12 and becomes 8, while c.scale still says 6.
    c.effective = std::clamp(scale * antialiasing, 1, 8);
    if (c.gpu_3d) {
        // The shapes' aspects: the arcade's own (none), the window's (at most 64:27), 16:10, 16:9, 64:27.
        double aspect = 0;
        if (settings.picture_shape == 1) {
            aspect = h < 1 ? 0 : std::min(double(w) / h, 64.0 / 27);
        } else {
            // Entry 1 is just a filler, as shape 1 is handled above. A setting out of range takes
            // the nearest end of the table.
            static constexpr double kAspects[5] = {0, 0, 1.6, 16.0 / 9, 64.0 / 27};
            aspect = kAspects[std::clamp(settings.picture_shape, 0, 4)];
        }
        // Half the width gained at the same height. For a 496 by 384 picture, 16:9 gives (682.7 -
        // 496) / 2 = 93.3, so 93 pixels a side; an aspect of 0 or one narrower than the picture
        // comes out negative and leaves side at 0.
        const double half = (aspect * kPictureHeight - kPictureWidth) / 2;
        if (half >= 1) c.side = int(std::lround(half));
    }
    return c;
}

DisplaySetUp::DisplaySetUp(GpuDevice* gpu, SDL_Window* window, const tools::Settings& settings, Shared& shared)
    : gpu_(gpu), window_(window), settings_(settings), shared_(shared) {}

DisplaySetUp::~DisplaySetUp() { drop_renderer(); }

void DisplaySetUp::adopt(GpuRenderer& made) {
    // A renderer from another device, or one without a colour target, is left with its owner, and
    // the present one stays.
    if (!gpu_ || made.device != gpu_ || !made.colour) return;
    drop_renderer();
    renderer_ = std::make_unique<GpuRenderer>(std::move(made));
    made = GpuRenderer{};  // its owner's release finds nothing left to destroy
    current_scale_ = renderer_->scale;
}

// The GPU objects are destroyed while the struct that names them still exists. Scale 0 then stands
// for no renderer; it can't match a chosen factor, which is at least 1.
void DisplaySetUp::drop_renderer() {
    if (renderer_) destroy_gpu_renderer(*renderer_);
    renderer_.reset();
    current_scale_ = 0;
}

DisplayChoice DisplaySetUp::planned() const {
    int w = 0, h = 0;
    if (window_) SDL_GetWindowSizeInPixels(window_, &w, &h);
    // Without a window the size stays 0 by 0, and the null test on gpu_ comes before it is
    // dereferenced.
    return choose_display(gpu_ != nullptr, shared_.seats, one_board_game, settings_, w, h, gpu_ && gpu_is_cpu(*gpu_));
}

void DisplaySetUp::operator()() {
    const DisplayChoice c = planned();
    pending = false;
    if (c.cheapest && !cheapest_said_) {
        cheapest_said_ = true;
        std::printf("quarrend: the graphics device draws on the processor: Auto draws the 3D at the arcade's 384 "
                    "lines without antialiasing, the cheapest that keeps its resolution\n");
    }
    chosen_scale_ = c.effective;
    if (c.side != side_ || c.effective != current_scale_) {
        // The shown board's frame: in a network game the others' numbers stand still.
        const size_t shown = std::min<size_t>(shared_.show_board.load(), kBoardSlots - 1);
        uint64_t frame;
        {
            // Held just for this read: printing happens unlocked, and the same mutex is taken
            // again further down.
            std::lock_guard<std::mutex> g(shared_.lock);
            frame = shared_.boards[shown].window.frame;
        }
        std::printf("quarrend: picture shape %d, %d pixels each side, render scale %d (board %zu at frame %llu)\n",
                    settings_.picture_shape, c.side, c.effective, shown + 1, static_cast<unsigned long long>(frame));
        std::fflush(stdout);
    }
    side_ = c.side;
    if (c.gpu_3d) {
        // A change of quads alone needs no rebuild; scale and side are fixed when the pipelines
        // are set up.
        if (renderer_ && current_scale_ == c.effective && renderer_->side == c.side) {
            renderer_->whole_quads = settings_.quads;
        } else {
            drop_renderer();
            renderer_ = std::make_unique<GpuRenderer>();
            renderer_->whole_quads = settings_.quads;
            if (setup_picture_pipelines(*renderer_, *gpu_, c.effective, c.side)) {
                current_scale_ = c.effective;
            } else {
                // The error text belongs to the renderer, so it is printed before the drop.
                std::printf("quarrend: 3D in software (%s)\n", renderer_->error.c_str());
                drop_renderer();
            }
        }
    } else {
        drop_renderer();
    }
    // A failed set-up may leave a wide side chosen; without a renderer the boards must be told 0.
    if (!renderer_) side_ = 0;
    // The board threads read these at their frame ends: written only when they change.
    const bool gpu_picture = renderer_ != nullptr;
    const int hud = settings_.hud_corners ? side_ : 0;
    std::lock_guard<std::mutex> g(shared_.lock);
    if (shared_.gpu_picture != gpu_picture) shared_.gpu_picture = gpu_picture;
    if (shared_.side_width != side_) shared_.side_width = side_;
    if (shared_.hud_width != hud) shared_.hud_width = hud;
    // The software renderer's own quads setting, read at each frame end.
    if (shared_.soft_3d_option != settings_.quads) shared_.soft_3d_option = settings_.quads;
}
