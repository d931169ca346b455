// A stack of test pages for the developers' tool and the window tests: every kind of row, a text
// page, a code page, a QR page and a room page with its side box; the overlay parts and a notice.
#pragma once

#include "ui/bindings.hpp"
#include "ui/menu_ui.hpp"
#include "ui/notices.hpp"

#include <string>

namespace ui {

struct TestStack {
    TestStack(Menu& menu, NoticeBoard& notices) : menu(menu), notices(notices) {}
    Menu& menu;
    NoticeBoard& notices;
    int shape = 0;      // a list that wraps by itself
    int scale = 1;      // a list that stops at its ends
    int volume = 150;   // a slider of 200 steps
    bool fps = false;
    bool overlay_parts = false;
    std::string typed;  // what the text page took
    std::string code;   // what the code page sent
    // The controls of a binding row: player 1's Beat, with its capture and refusals.
    tools::Settings settings;
    bool settings_changed = false;
    PadList pads;
    std::optional<SDL_JoystickID> menu_button_held_by;
    Controls controls() { return {settings, settings_changed, pads, menu_button_held_by, notices}; }
};

// "rows" (the root), "text", "code", "qr", "room"; empty when there is no such page.
bool open_test_stack(TestStack& stack, const std::string& page);
MenuPage test_root_page(TestStack& stack);

// Shows (or hides) the frame-rate line, the seat list, the watching bar and the loading screen's box.
void show_test_overlay(TestStack& stack, bool on);

// One line of what the menu shows now: the top title, the cursor and its row's value (or the typed
// text or code), the key-wait prompt and the notice.
std::string test_stack_state(TestStack& stack);

}  // namespace ui
