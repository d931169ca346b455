// The Graphics page: the 3D's render scale and antialiasing, quads drawn whole, which part of the
// computer draws the 3D, and motion smoothing. Each change acts at once and marks the settings.
#pragma once

#include "tools/settings.hpp"
#include "ui/menu_ui.hpp"

#include <functional>
#include <string>

namespace ui {

// What the game hands the page; everything outlives the menu. Null calls: no picture set-up (the
// scale then reads 0 and the GPU as not there).
struct GraphicsPageInputs {
    Menu& menu;
    tools::Settings& settings;
    bool& settings_changed;
    std::function<void()> apply_picture;  // the picture set-up again from the settings (it also hands over quads)
    std::function<int()> effective_scale;  // render scale x antialiasing of the GPU renderer in use; 0 without one
    std::function<bool()> gpu_renderer;    // whether a GPU picture renderer is in use
};

// "2x", or "Auto" with the scale Auto chose once a GPU renderer draws it: "Auto (3x)".
std::string render_scale_text(int render_scale, int effective_scale, int antialiasing);
// "Off" for 1, else "2x" and so on.
std::string antialiasing_text(int antialiasing);
// "CPU", "GPU", or "GPU (not available: CPU)" when the GPU is asked for and none draws.
std::string renderer_label(bool gpu_3d, bool gpu_renderer_available);

MenuPage build_graphics_page(const GraphicsPageInputs& in);
void open_graphics_page(const GraphicsPageInputs& in);

}  // namespace ui
