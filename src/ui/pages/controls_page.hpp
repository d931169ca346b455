// The Controls page: player 1's device (the keyboard or an open pad), its keys or buttons for the
// ten inputs, one more pad button that opens the menu, the three hotkeys, and a reset. Player 2's
// bindings stay as the settings file has them.
#pragma once

#include "ui/bindings.hpp"
#include "ui/menu_ui.hpp"

namespace ui {

// What the game hands the page; everything outlives the menu.
struct ControlsPageInputs {
    Menu& menu;
    Controls controls;
};

// The chosen device's bindings of this player as they were, and the hotkeys with them; the keys
// the hotkeys had come back unless the window keeps them or an input of either player took them.
void reset_bindings(Controls c, int player);

MenuPage build_controls_page(const ControlsPageInputs& in);
void open_controls_page(const ControlsPageInputs& in);

}  // namespace ui
