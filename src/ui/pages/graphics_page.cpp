/*
 * Builds the menu rows that edit the picture settings in place. Each setting's row is a pair of
 * closures: one makes the value text from the settings when asked, the other steps or flips the
 * setting. A change raises settings_changed first and then calls apply_picture, when given, so the
 * picture is set up from the new values; smooth motion only raises the flag. The closures hold
 * pointers to the settings and the flag, which therefore must outlive the page.
 */
#include "ui/pages/graphics_page.hpp"

#include "ui/pages/shared_rows.hpp"

#include <algorithm>

namespace ui {

// A fixed scale wins whatever the renderer reports, so 3 reads "3x". At 0, an effective scale of 6
// with antialiasing 2 gives 6 / 2, "Auto (3x)"; the inner max keeps an antialiasing of 0 from
// dividing by zero.
std::string render_scale_text(int render_scale, int effective_scale, int antialiasing) {
    if (render_scale > 0) return std::to_string(render_scale) + "x";
    if (effective_scale <= 0) return "Auto";
    // Worked back from the renderer's scale: held to 8, so Auto's 6 with 4x antialiasing reads 2.
    // On a CPU device Auto leaves the antialiasing out: at least 1x.
    return "Auto (" + std::to_string(std::max(1, effective_scale / std::max(1, antialiasing))) + "x)";
}

std::string antialiasing_text(int antialiasing) {
    return antialiasing <= 1 ? "Off" : std::to_string(antialiasing) + "x";
}

std::string renderer_label(bool gpu_3d, bool gpu_renderer_available) {
    if (!gpu_3d) return "CPU";
    return gpu_renderer_available ? "GPU" : "GPU (not available: CPU)";
}

MenuPage build_graphics_page(const GraphicsPageInputs& in) {
    tools::Settings* s = &in.settings;
    bool* changed = &in.settings_changed;
    // Takes the inputs by value: the rows outlive this call, and the caller's struct may be gone
    // by the time a row is used.
    auto apply = [changed, in] {
        *changed = true;
        if (in.apply_picture) in.apply_picture();
    };
    auto scale = [in] { return in.effective_scale ? in.effective_scale() : 0; };
    auto gpu = [in] { return in.gpu_renderer && in.gpu_renderer(); };
    std::vector<MenuItem> rows;
    rows.emplace_back(
        "Render scale",
        "How sharp the 3D is: 1x is the arcade's own 384 lines. Auto draws it as large as the window shows it. "
        "Higher needs a faster graphics card.",
        [s, scale] { return render_scale_text(s->render_scale, scale(), s->antialiasing); },
        [s, apply](int step) {
            // The range starts at 0, which render_scale_text shows as Auto; antialiasing below
            // starts at 1, its "Off".
            s->render_scale = clamp_step(s->render_scale, step, 1, 0, 6);
            apply();
        });
    rows.emplace_back(
        "Antialiasing",
        "Smooths jagged edges: the 3D drawn 2, 3 or 4 times as large again each way and averaged down. Cleaner, but "
        "4, 9 or 16 times the work.",
        [s] { return antialiasing_text(s->antialiasing); },
        [s, apply](int step) {
            s->antialiasing = clamp_step(s->antialiasing, step, 1, 1, 4);
            apply();
        });
    rows.emplace_back(
        "Quads drawn whole",
        std::string("Draws four-sided polygons whole, as the Real3D does, rather than as two triangles") +
            ". Only bent or unevenly textured ones look different.",
        [s] { return on_off_text(s->quads); },
        [s, apply](int) {
            s->quads = !s->quads;
            apply();
        });
    rows.emplace_back(
        "3D renderer",
        "Which part of your computer draws the 3D: the graphics card (GPU), or the processor (CPU, the reference the "
        "GPU is checked against).",
        [s, gpu] { return renderer_label(s->gpu_3d, gpu()); },
        [s, apply](int) {
            // Flips even when no GPU renderer is in use; the label then says that the CPU draws.
            s->gpu_3d = !s->gpu_3d;
            apply();
        });
    rows.emplace_back(
        "Smooth motion",
        "A picture each refresh of your screen, the 3D placed between the game's frames, so motion looks smooth on a "
        "fast screen (100 Hz and more). The game still runs at the arcade's 57.5 frames a second. Adds up to one "
        "frame (17 ms) of delay. GPU renderer only. Off: the arcade's own pictures.",
        [s] { return on_off_text(s->smooth_motion); },
        [s, changed](int) {
            // The main loop reads it every pass: nothing to set up again.
            s->smooth_motion = !s->smooth_motion;
            *changed = true;
        });
    rows.push_back(make_back_item(in.menu));
    return MenuPage("Graphics", "", std::move(rows));
}

void open_graphics_page(const GraphicsPageInputs& in) { in.menu.push(build_graphics_page(in)); }

}  // namespace ui
