// The Display page: fullscreen, the picture's shape, the widescreen HUD, the frame-rate line and
// the network status panel. Each change acts at once and marks the settings for writing.
#pragma once

#include "tools/settings.hpp"
#include "ui/menu_ui.hpp"

#include <functional>

namespace ui {

// What the game hands the page; everything outlives the menu.
struct DisplayPageInputs {
    Menu& menu;
    tools::Settings& settings;
    bool& settings_changed;
    std::function<void(bool on)> set_fullscreen;  // the window, at once
    std::function<void()> apply_picture;          // works out the sides again from the settings
    std::function<int()> side_pixels;             // the extra width each side now in effect
};

extern const char* const kPictureShapeNames[5];

MenuPage build_display_page(const DisplayPageInputs& in);
void open_display_page(const DisplayPageInputs& in);

}  // namespace ui
