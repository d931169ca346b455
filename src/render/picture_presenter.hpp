// The picture presenter: puts every picture on the window. A game frame is the 2D plane below, the 3D
// picture and the 2D plane above; a finished picture (the start pages, the software-drawn game) comes
// as one image. Either is scaled into the window with bars, the 2D planes through the chosen 2D filter,
// then given the CRT colours and the screen filter; the menu draws over the result through the
// overlay, and a requested capture copies what was shown.
#pragma once

#include "render/gpu_device.hpp"
#include "render/shader_code.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct PicturePresenter {
    // Drawn after the picture into the same target, on the same command buffer, before the submit.
    std::function<void(gpu::CommandBuffer*, gpu::Texture*, unsigned width, unsigned height)> overlay;
    int32_t capture_width = 0, capture_height = 0;  // requested capture; 0 when none
    int32_t picture_width = 0, picture_height = 0;  // size of the last capture
    std::vector<uint32_t> picture;                  // the last capture, bytes B, G, R, A
    // A caller whose game frames often repeat sets these: a frame the same as the one on the window
    // (the same planes, shift and 3D serial, settings and window size, a shown overlay none, no
    // capture asked, nothing exposed since) is left there. On a GPU that draws on the processor the
    // window-sized pass is most of the program's cost. -1 draws every frame.
    int64_t three_d_serial = -1;
    std::function<bool()> overlay_drawing;  // whether the overlay draws anything this frame
    uint64_t frames_kept = 0;               // frames left on the window instead of drawn again

    GpuDevice* device = nullptr;
    // One pipeline for each look program variant, made when a setting first needs it and kept; the
    // two below are the current settings' (set_look and set_2d_scaling choose them).
    std::array<gpu::GraphicsPipeline*, kLookVariants> plain_pipelines{};
    std::array<gpu::GraphicsPipeline*, kLayeredLookVariants> layers_pipelines{};
    gpu::GraphicsPipeline* plain_pipeline = nullptr;
    gpu::GraphicsPipeline* layers_pipeline = nullptr;
    gpu::Sampler* nearest_sampler = nullptr;
    gpu::Sampler* linear_sampler = nullptr;
    std::array<gpu::Texture*, 2> layer_textures{};  // the below plane (0) and the above plane (1)
    gpu::TransferBuffer* layer_transfer = nullptr;
    int32_t layer_width = 0, layer_height = 0;
    std::array<float, 2> bottom_shift{};
    int32_t look = 0;           // CRT colours preset 0..5
    int32_t screen_filter = 0;  // 0 off, 1 scanlines, 2 CRT
    int32_t layer_filter = 0;   // 2D scaling 0..4
    float softness = 0.25f;
    float brightness = 1.0f;
    int32_t cached_height = 0, cached_width = 0, cached_lines = 0, cached_filter = 0;
    struct Shown {
        bool valid = false, keepable = false;
        std::vector<uint32_t> below, above;
        const gpu::Texture* three_d = nullptr;
        int64_t serial = -1;
        int width = 0, height = 0, extend = 0, target_w = 0, target_h = 0;
        float shift_x = 0, shift_y = 0;
    } shown;
    std::atomic<bool> exposed{false};  // set from SDL's event watch: the window's contents may be gone
};

// CRT colours presets: gamma (0: the sRGB curve) then the 3 x 3 matrix row by row.
extern const float crt_presets[6][10];
extern const char* const crt_preset_names[6];

void set_look(PicturePresenter& presenter, int look, int screen_filter);
void set_2d_scaling(PicturePresenter& presenter, int filter, int percent);
bool setup_presenter(PicturePresenter& presenter, GpuDevice& device);
void destroy_presenter(PicturePresenter& presenter);
// pixels: count 32-bit pixels, bytes B, G, R, A, rows top first.
void present_picture(PicturePresenter& presenter, const uint32_t* pixels, size_t count, int width, int height);
void present_layers(PicturePresenter& presenter, const uint32_t* below, size_t below_count, const uint32_t* above,
                    size_t above_count, gpu::Texture* three_d, int width, int height, int extend, float shift_x,
                    float shift_y);
bool take_picture(PicturePresenter& presenter, std::vector<uint32_t>& pixels, int& width, int& height);

// The screen filter's brightness compensation for a viewport of w x h pixels showing `lines` lines.
float screen_brightness(int screen_filter, float w, float h, int lines);
