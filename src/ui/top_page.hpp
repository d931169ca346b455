// The menu's root page: where Esc and the pads' menu buttons open the menu. Later sections add
// their rows here.
#pragma once

#include "ui/menu_ui.hpp"
#include "ui/pages/controls_page.hpp"
#include "ui/pages/display_page.hpp"
#include "ui/pages/filters_page.hpp"
#include "ui/pages/sound_page.hpp"
#include "ui/pages/game_page.hpp"
#include "ui/pages/graphics_page.hpp"
#include "ui/pages/network_pages.hpp"
#include "ui/pages/update_page.hpp"

#include <atomic>

namespace ui {

struct TopPageInputs {
    Menu& menu;
    std::atomic<bool>& running;  // the main loop's: "Quit" clears it
    // The section pages' inputs; a section whose inputs are null has no row.
    const DisplayPageInputs* display = nullptr;
    const FiltersPageInputs* filters = nullptr;
    const SoundPageInputs* sound = nullptr;
    const GamePageInputs* game = nullptr;  // no row either once a network game has started
    const GraphicsPageInputs* graphics = nullptr;
    const ControlsPageInputs* controls = nullptr;
    // The updater's; null: no version row. The row is there while it has found a newer release.
    const UpdatePageInputs* update = nullptr;
    // Network play's; null (no flows to play with yet): no "Network play" row.
    NetworkPagesInputs* network = nullptr;
};

MenuPage build_top_page(const TopPageInputs& inputs);
// Opens the menu on the top page when it started and is not open; otherwise nothing.
void open_top_page(const TopPageInputs& inputs);

}  // namespace ui
