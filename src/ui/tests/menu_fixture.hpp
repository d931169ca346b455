// A started menu on the CPU rasteriser at 1280x720 (1dp = 1px), and the SDL events the tests give it.
#pragma once

#include "ui/doc/cpu_raster.hpp"
#include "ui/menu_ui.hpp"

#include <SDL.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace ui::test {

// Build it in place and don't copy or move it: the constructor hands the menu a lambda that holds
// this object's address. A failed start shows as a test failure, but construction goes on, since
// gtest's ASSERT macros can't be used in a constructor.
struct StartedMenu {
    Menu menu;
    doc::CpuRaster* raster = nullptr;
    uint32_t buttons = 0;  // the mouse buttons the listener sees held
    explicit StartedMenu(int w = 1280, int h = 720) {
        // The plain pointer is taken before the move, because r is null afterwards. The menu owns
        // the rasteriser from then on, so raster is good only as long as the menu keeps it.
        auto r = std::make_unique<doc::CpuRaster>(w, h);
        raster = r.get();
        EXPECT_TRUE(menu.start_menu_ui(std::move(r), nullptr, w, h)) << menu.error;
        menu.ui.dp_ratio = float(h) / 720;
        menu.ui.context->set_density_independent_pixel_ratio(menu.ui.dp_ratio);
        menu.mouse_buttons = [this] { return buttons; };
    }
    // A missing id gives a text that no expected value matches, so the test fails with a readable
    // message instead of following a null pointer.
    std::string inner(const char* id, bool overlay = false) {
        doc::Document* d = overlay ? menu.ui.overlay : menu.ui.page;
        doc::Element* e = d->get_element_by_id(id);
        return e ? e->inner_text() : "<missing>";
    }
    doc::Element* element(const std::string& id, bool overlay = false) {
        return (overlay ? menu.ui.overlay : menu.ui.page)->get_element_by_id(id);
    }
    // Moves the pointer to the middle of an element (window pixels) and lays out first.
    void point_at(doc::Element* e, float dx = -1) {
        menu.ui.context->update(0);
        // A negative dx means the middle: an element at 100 that is 40 wide gives 120, while a dx
        // of 5 gives 105.
        float x = e->absolute_left() + (dx < 0 ? e->offset_width() / 2 : dx);
        float y = e->absolute_top() + e->offset_height() / 2;
        menu.ui.context->process_mouse_move(int(x), int(y));
    }
    // Clicks where the pointer already is, so call point_at() first. The mask changes before each
    // event is processed, so a listener that asks mouse_buttons sees the left button held during
    // the press and free during the release.
    void click() {
        buttons = SDL_BUTTON_LMASK;
        menu.ui.context->process_mouse_button_down(0);
        buttons = 0;
        menu.ui.context->process_mouse_button_up(0);
    }
};

// The US layout's key of a scancode: SDL has no key map before its video starts.
inline SDL_Keycode us_key(SDL_Scancode sc) {
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return SDL_Keycode('a' + (sc - SDL_SCANCODE_A));
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return SDL_Keycode('1' + (sc - SDL_SCANCODE_1));
    // SDL puts the scancode of 0 after that of 9, so the range above can't cover it.
    if (sc == SDL_SCANCODE_0) return '0';
    if (sc == SDL_SCANCODE_MINUS) return '-';
    if (sc == SDL_SCANCODE_PERIOD) return '.';
    if (sc == SDL_SCANCODE_SPACE) return ' ';
    return SDL_GetKeyFromScancode(sc);
}

// A sym of 0 means the key is worked out from the scancode.
inline SDL_Event key(SDL_Scancode sc, bool repeat = false, uint16_t mod = 0, SDL_Keycode sym = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = sym ? sym : us_key(sc);
    e.key.keysym.mod = mod;
    e.key.repeat = repeat;
    return e;
}

inline SDL_Event key_up(SDL_Scancode sc) {
    SDL_Event e = key(sc);
    e.type = SDL_KEYUP;
    return e;
}

inline SDL_Event pad_button(int button, SDL_JoystickID which = 0, bool down = true) {
    SDL_Event e{};
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.button = uint8_t(button);
    e.cbutton.which = which;
    return e;
}

inline SDL_Event pad_axis(int axis, int value, SDL_JoystickID which = 0) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.axis = uint8_t(axis);
    e.caxis.value = int16_t(value);
    e.caxis.which = which;
    return e;
}

inline SDL_Event wheel(float y) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.preciseY = y;
    // Converting NaN to int is undefined, so it becomes 0 here and only preciseY carries it.
    // Fractions are cut: 0.5 gives a y of 0.
    e.wheel.y = std::isnan(y) ? 0 : int(y);
    return e;
}

inline SDL_Event mouse_button(int button, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = uint8_t(button);
    return e;
}

inline SDL_Event text_event(const std::string& s) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strncpy(e.text.text, s.c_str(), sizeof e.text.text - 1);
    return e;
}

}  // namespace ui::test
