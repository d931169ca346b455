/*
 * Builds the rows that set player 1's bindings and puts back the defaults for one device at a
 * time. The rows hold a copy of the page's Controls and ask for their text through callbacks, so a
 * binding changed by a capture, a clear or the reset shows without new rows being built. Captures
 * and clears are handed to the shared binding functions; the reset is worked out here and depends
 * on its order, game keys first, then hotkeys.
 */
#include "ui/pages/controls_page.hpp"

#include "ui/pages/shared_rows.hpp"

namespace ui {

namespace {

// The page edits player 1 only.
constexpr int kPlayer = 0;

// Read by the same index as kHotkeyLabels and the hotkey slots, so the three orders have to agree.
const char* const kHotkeyHelp[3] = {
    "Saves the game as it is (one cabinet, not in network play). Within 5 seconds of a load it goes back to the game "
    "before the load instead.",
    "Opens your saves, newest first: Enter loads one.",
    "A picture of the game as the window draws it, into the screenshots folder."};

// Looks through the keys of both players, since a hotkey on player 2's key would clash just as
// well.
bool game_key_used(const tools::Settings& s, int32_t scancode) {
    for (const auto& keys : s.keys)
        for (int32_t k : keys)
            if (k == scancode) return true;
    return false;
}

}  // namespace

void reset_bindings(Controls c, int player) {
    const tools::Settings defaults;
    tools::Settings& s = c.settings;
    // Only the branch of the chosen device runs: with a pad chosen the keyboard's keys and hotkeys
    // stay as they are, and the other way round.
    if (find_chosen_pad(c.pads)) {
        s.pad_keys[size_t(player)] = defaults.pad_keys[size_t(player)];
        s.pad_menu_button = 0;
        c.menu_button_held_by.reset();
        s.pad_hotkeys = {0, 0, 0};
    } else {
        // Comes before the hotkeys are tested, because game_key_used has to see the default game
        // keys and not the ones being replaced.
        s.keys[size_t(player)] = defaults.keys[size_t(player)];
        // Zero means no key. A default that turns out to be taken leaves its slot at zero.
        s.hotkeys = {0, 0, 0};
        for (size_t h = 0; h < 3; ++h) {
            const int32_t k = defaults.hotkeys[h];
            bool taken = k < 1 || k > 511 || is_window_key(k) || game_key_used(s, k);
            // Compares with the slots already filled in this pass, so of two equal defaults only
            // the first is given out. If slot 0 got the key, slot 1 stays empty.
            for (size_t o = 0; o < h; ++o) taken = taken || s.hotkeys[o] == k;
            if (!taken) s.hotkeys[h] = k;
        }
    }
    c.settings_changed = true;
}

MenuPage build_controls_page(const ControlsPageInputs& in) {
    // The callbacks run long after this function returns, so they capture this pointer and the
    // copy of the controls, not the inputs parameter.
    Menu* menu = &in.menu;
    const Controls c = in.controls;
    std::vector<MenuItem> rows;
    rows.emplace_back(
        "Device",
        "The keyboard or a pad: whose buttons to set below. Both play; the pad chosen here is this player's. A pad's "
        "left stick moves too, and Guide (or Back + Start) opens the menu.",
        [c] { return device_name(c.pads); },
        // The menu writes the page again after each step: every row follows the device.
        [c](int step) { choose_device(c.pads, c.settings, c.settings_changed, step); });
    rows.back().wraps = true;  // two pads of one model share a name
    // These rows have no step action: Enter starts a capture and Delete clears. The index picks
    // both the label and the input, so kInputLabels has to follow the inputs' order.
    for (int i = 0; i < 10; ++i)
        rows.emplace_back(
            kInputLabels[i], "", [c, i] { return player_binding_text(c, kPlayer, i); }, nullptr,
            [c, menu, i] { start_player_capture(*menu, c, kPlayer, i); }, false,
            [c, i] { clear_player_binding(c, kPlayer, i); });
    rows.emplace_back(
        "Menu",
        "Opens and closes the menu. The keyboard's is always Esc. A pad: Guide, or Back + Start, always do; set one "
        "more button here (any player's pad; not one that moves in the menu, nor an action's or a hotkey's). Delete "
        "(pad: Y): none.",
        [c] { return menu_button_text(c); }, nullptr, [c, menu] { start_menu_button_capture(*menu, c); }, false,
        [c] { clear_menu_button(c); });
    for (int h = 0; h < 3; ++h)
        rows.emplace_back(
            kHotkeyLabels[h],
            std::string(kHotkeyHelp[h]) +
                " A key, or with a pad chosen above, a button (any player's pad); not an action's. Delete (pad: Y): "
                "none.",
            [c, h] { return hotkey_binding_text(c, h); }, nullptr, [c, menu, h] { start_hotkey_capture(*menu, c, h); },
            false, [c, h] { clear_hotkey_binding(c, h); });
    rows.emplace_back("Reset to defaults", "This device's buttons and hotkeys as they were.", nullptr, nullptr,
                      [c] { reset_bindings(c, kPlayer); });
    rows.push_back(make_back_item(in.menu));
    return MenuPage("Controls", "Enter: change. Delete: none.", std::move(rows));
}

void open_controls_page(const ControlsPageInputs& in) { in.menu.push(build_controls_page(in)); }

}  // namespace ui
