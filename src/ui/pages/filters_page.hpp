// The Filters page: the arcade monitor's colours, the screen filter, how the 2D layer is enlarged
// and that kind's softness. Each change reaches the picture at once and marks the settings.
#pragma once

#include "tools/settings.hpp"
#include "ui/menu_ui.hpp"

#include <functional>

namespace ui {

// What the game hands the page; everything outlives the menu. Null calls are skipped (no GPU).
struct FiltersPageInputs {
    Menu& menu;
    tools::Settings& settings;
    bool& settings_changed;
    std::function<void(int crt_colours, int screen_filter)> set_look;
    std::function<void(int kind, int softness)> set_2d_scaling;
};

extern const char* const kCrtColourNames[6];
extern const char* const kScreenFilterNames[3];
extern const char* const kScalingNames[5];

MenuPage build_filters_page(const FiltersPageInputs& in);
void open_filters_page(const FiltersPageInputs& in);

}  // namespace ui
