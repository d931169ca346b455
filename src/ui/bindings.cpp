/*
 * Turns raw SDL events into stored bindings, and stored bindings into text. Each start function
 * looks up the chosen pad, then gives the menu a handler for that pad or, with no pad, for the
 * keyboard; the text and clear functions choose the device the same way. A handler gets events
 * until it returns true, and writes to the settings only after its checks against reserved and
 * used codes have passed. In the settings 0 means unbound, so pad buttons are kept as SDL's number
 * plus one. The handlers copy Controls, which holds references, so the main loop's objects must
 * outlive a pending capture.
 */
#include "ui/bindings.hpp"

namespace ui {

namespace {

constexpr unsigned kRefusalSeconds = 3;

bool player_key_used(const tools::Settings& s, int scancode) {
    for (const auto& keys : s.keys)
        for (int32_t k : keys)
            if (k == scancode) return true;
    return false;
}

bool player_pad_used(const tools::Settings& s, int code) {
    for (const auto& codes : s.pad_keys)
        for (int32_t k : codes)
            if (k == code) return true;
    return false;
}

// The hotkey being bound is left out, so pressing the key it already has is accepted rather than
// refused as used.
bool other_hotkey_has(const std::array<int32_t, 3>& set, int hotkey, int code) {
    for (int h = 0; h < 3; ++h)
        if (h != hotkey && set[size_t(h)] == code) return true;
    return false;
}

// The type is tested before the union member is read. Events of other types, button releases
// included, count as coming from no pad.
bool from(const SDL_Event& e, SDL_JoystickID pad) {
    if (e.type == SDL_CONTROLLERBUTTONDOWN) return e.cbutton.which == pad;
    if (e.type == SDL_CONTROLLERAXISMOTION) return e.caxis.which == pad;
    return false;
}

// Scancode 0 is the unbound value, so it is caught before SDL is asked for a name.
std::string key_text(int scancode) {
    if (scancode < 1) return "None";
    return SDL_GetScancodeName(SDL_Scancode(scancode));
}

}  // namespace

// Bit n of the mask stands for scancode 41 + n. F5 is scancode 62, so bit 21 is tested, which is
// set; F3 is 60, and bit 19 is clear. The range test keeps the shift between 0 and 24.
bool is_window_key(int sc) { return sc >= 41 && sc <= 65 && ((0x1E60001u >> (sc - 41)) & 1); }

// Bit n stands for SDL button n: 0, 1, 3 to 6, 11 to 14 and 20 are set, which are A, B, Y, Back,
// Guide, Start, the D-pad and the touchpad. The caller tests numbers above 25 itself.
bool never_menu_button(int b) { return b >= 0 && b <= 25 && ((0x10787Bu >> b) & 1); }

// A refused key returns false, so the wait goes on and the player can press another. Only window
// keys and hotkeys are refused; a key that another player input already has is stored all the
// same.
KeyWait bind_player_key(Controls c, int player, int input) {
    return [c, player, input](const SDL_Event& e) {
        if (e.type != SDL_KEYDOWN) return false;
        int sc = int(e.key.keysym.scancode);
        if (is_window_key(sc)) {
            post_notice(c.notices, "THE WINDOW KEEPS THAT KEY", kRefusalSeconds);
            return false;
        }
        for (int32_t h : c.settings.hotkeys)
            if (h == sc) {
                post_notice(c.notices, "KEY USED BY A HOTKEY", kRefusalSeconds);
                return false;
            }
        c.settings.keys[size_t(player)][size_t(input)] = sc;
        c.settings_changed = true;
        return true;
    };
}

// Takes buttons and axes. Guide ends the wait with nothing stored.
KeyWait bind_player_pad(Controls c, int player, int input, SDL_JoystickID pad) {
    return [c, player, input, pad](const SDL_Event& e) {
        if (!from(e, pad)) return false;
        int candidate;
        if (e.type == SDL_CONTROLLERBUTTONDOWN) {
            if (e.cbutton.button == SDL_CONTROLLER_BUTTON_GUIDE) return true;
            // The added one keeps A, SDL's button 0, apart from the unbound 0.
            candidate = int(e.cbutton.button) + 1;
        } else {
            int v = e.caxis.value;
            // A stick must pass 24000 of about 32767, so drift or a light touch during the wait
            // binds nothing.
            if (v >= -24000 && v <= 24000) return false;
            // Each axis has two codes, even for negative and odd for positive. Axis 1 pushed to
            // -30000 gives 1002, and to 30000 gives 1003.
            candidate = 1000 + 2 * int(e.caxis.axis) + (v > 0 ? 1 : 0);
        }
        if (candidate == c.settings.pad_menu_button) {
            post_notice(c.notices, "BUTTON OPENS THE MENU", kRefusalSeconds);
            return false;
        }
        for (int32_t h : c.settings.pad_hotkeys)
            if (h == candidate) {
                post_notice(c.notices, "BUTTON USED BY A HOTKEY", kRefusalSeconds);
                return false;
            }
        c.settings.pad_keys[size_t(player)][size_t(input)] = candidate;
        c.settings_changed = true;
        return true;
    };
}

KeyWait bind_hotkey_key(Controls c, int hotkey) {
    return [c, hotkey](const SDL_Event& e) {
        if (e.type != SDL_KEYDOWN) return false;
        int sc = int(e.key.keysym.scancode);
        // 0 is SDL's unknown scancode, and here also means unbound; 511 is the last index of its
        // scancode range.
        if (sc == 0 || sc > 511) {
            post_notice(c.notices, "KEY ALREADY USED", kRefusalSeconds);
            return false;
        }
        if (is_window_key(sc)) {
            post_notice(c.notices, "THE WINDOW KEEPS THAT KEY", kRefusalSeconds);
            return false;
        }
        if (other_hotkey_has(c.settings.hotkeys, hotkey, sc) || player_key_used(c.settings, sc)) {
            post_notice(c.notices, "KEY ALREADY USED", kRefusalSeconds);
            return false;
        }
        c.settings.hotkeys[size_t(hotkey)] = sc;
        c.settings_changed = true;
        return true;
    };
}

// Stricter than a player input: axes are ignored, and a button that a player input, the menu or
// another hotkey has is refused.
KeyWait bind_hotkey_pad(Controls c, int hotkey, SDL_JoystickID pad) {
    return [c, hotkey, pad](const SDL_Event& e) {
        if (e.type != SDL_CONTROLLERBUTTONDOWN || !from(e, pad)) return false;
        int b = e.cbutton.button;
        if (b == SDL_CONTROLLER_BUTTON_GUIDE) return true;
        int code = b + 1;
        if (b == SDL_CONTROLLER_BUTTON_TOUCHPAD || b > 25 || code == c.settings.pad_menu_button ||
            player_pad_used(c.settings, code) || other_hotkey_has(c.settings.pad_hotkeys, hotkey, code)) {
            post_notice(c.notices, "BUTTON ALREADY USED", kRefusalSeconds);
            return false;
        }
        c.settings.pad_hotkeys[size_t(hotkey)] = code;
        c.settings_changed = true;
        return true;
    };
}

// B cancels here instead of Guide. Pressing the present menu button again is accepted, as it is
// not compared with itself.
KeyWait bind_menu_button(Controls c, SDL_JoystickID pad) {
    return [c, pad](const SDL_Event& e) {
        if (e.type != SDL_CONTROLLERBUTTONDOWN || !from(e, pad)) return false;
        int b = e.cbutton.button;
        if (b == SDL_CONTROLLER_BUTTON_B) return true;
        int code = b + 1;
        bool hotkey = false;
        for (int32_t h : c.settings.pad_hotkeys) hotkey = hotkey || h == code;
        if (never_menu_button(b) || b > 25 || player_pad_used(c.settings, code) || hotkey) {
            post_notice(c.notices, "BUTTON ALREADY USED", kRefusalSeconds);
            return false;
        }
        c.settings.pad_menu_button = code;
        // Its button is still down: the main loop swallows the release.
        c.menu_button_held_by = pad;
        c.settings_changed = true;
        return true;
    };
}

void start_player_capture(Menu& menu, Controls c, int player, int input) {
    std::string label = kInputLabels[input];
    if (SDL_GameController* pad = find_chosen_pad(c.pads))
        menu.wait_for_key("Press a button for " + label + " (Guide or Esc: cancel)",
                          bind_player_pad(c, player, input, pad_id(pad)));
    else
        menu.wait_for_key("Press a key for " + label + " (Esc: cancel)", bind_player_key(c, player, input));
}

void start_hotkey_capture(Menu& menu, Controls c, int hotkey) {
    std::string label = kHotkeyLabels[hotkey];
    if (SDL_GameController* pad = find_chosen_pad(c.pads))
        menu.wait_for_key("Press a button for " + label + " (Guide or Esc: cancel)", bind_hotkey_pad(c, hotkey, pad_id(pad)));
    else
        menu.wait_for_key("Press a key for " + label + " (Esc: cancel)", bind_hotkey_key(c, hotkey));
}

void start_menu_button_capture(Menu& menu, Controls c) {
    SDL_GameController* pad = find_chosen_pad(c.pads);
    if (!pad) {
        // With no pad there is nothing to bind, so the notice replaces the wait.
        post_notice(c.notices, "ESC ALWAYS OPENS THE MENU", kRefusalSeconds);
        return;
    }
    menu.wait_for_key("Press a button for the menu (B or Esc: cancel)", bind_menu_button(c, pad_id(pad)));
}

std::string player_binding_text(Controls c, int player, int input) {
    if (SDL_GameController* pad = find_chosen_pad(c.pads))
        return pad_code_name(c.settings.pad_keys[size_t(player)][size_t(input)], pad);
    return key_text(c.settings.keys[size_t(player)][size_t(input)]);
}

std::string menu_button_text(Controls c) {
    SDL_GameController* pad = find_chosen_pad(c.pads);
    if (!pad) return "Esc";
    return c.settings.pad_menu_button == 0 ? "None" : pad_code_name(c.settings.pad_menu_button, pad);
}

std::string hotkey_binding_text(Controls c, int hotkey) {
    if (SDL_GameController* pad = find_chosen_pad(c.pads)) return pad_code_name(c.settings.pad_hotkeys[size_t(hotkey)], pad);
    return key_text(c.settings.hotkeys[size_t(hotkey)]);
}

void clear_player_binding(Controls c, int player, int input) {
    if (find_chosen_pad(c.pads)) c.settings.pad_keys[size_t(player)][size_t(input)] = 0;
    else c.settings.keys[size_t(player)][size_t(input)] = 0;
    c.settings_changed = true;
}

void clear_hotkey_binding(Controls c, int hotkey) {
    if (find_chosen_pad(c.pads)) c.settings.pad_hotkeys[size_t(hotkey)] = 0;
    else c.settings.hotkeys[size_t(hotkey)] = 0;
    c.settings_changed = true;
}

void clear_menu_button(Controls c) {
    if (!find_chosen_pad(c.pads)) return;
    c.settings.pad_menu_button = 0;
    // With code 0 menu_button_event returns before it looks at the hold, so a hold left here would
    // outlast the release.
    c.menu_button_held_by.reset();
    c.settings_changed = true;
}

// Decides who gets a pad event. A first press on a player's pad toggles the menu and records the
// hold; the matching release is swallowed, so the rest of the program never sees half a press.
MenuButton menu_button_event(const SDL_Event& e, const tools::Settings& settings, const PadList& pads,
                             std::optional<SDL_JoystickID>& held, bool key_wait_pending) {
    int code = settings.pad_menu_button;
    if (code <= 0) return MenuButton::pass;
    bool down = e.type == SDL_CONTROLLERBUTTONDOWN, up = e.type == SDL_CONTROLLERBUTTONUP;
    // The type test comes first, so cbutton is read only for button events.
    if ((!down && !up) || int(e.cbutton.button) + 1 != code) return MenuButton::pass;
    SDL_JoystickID which = e.cbutton.which;
    bool players = false;
    for (SDL_GameController* p : players_pads(pads, settings)) players = players || (p && pad_id(p) == which);
    if (down) {
        if (held && *held == which) return MenuButton::swallow;
        // During a capture the press passes through, so that the handler can judge it and post its
        // refusal.
        if (!players || key_wait_pending) return MenuButton::pass;
        held = which;
        return MenuButton::toggle;
    }
    // The hold is tested before the player test, so the release is swallowed even if the pad has
    // stopped being a player's meanwhile.
    if (held && *held == which) {
        held.reset();
        return MenuButton::swallow;
    }
    // A release with no hold, such as one after a press passed on during a capture, is still kept
    // from the rest if the pad is a player's.
    return players ? MenuButton::swallow : MenuButton::pass;
}

}  // namespace ui
