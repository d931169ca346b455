// The bindings of the ten inputs, the menu button and the hotkeys: the captures that the Controls
// page starts, what they refuse and why, the texts that show a binding, and the main loop's menu
// button.
#pragma once

#include "ui/menu_ui.hpp"
#include "ui/notices.hpp"
#include "ui/pads.hpp"

#include <optional>
#include <string>

namespace ui {

inline constexpr const char* kInputLabels[10] = {"Coin", "Start", "Up",   "Down", "Left",
                                                 "Right", "Beat", "Charge", "Jump", "Shift"};
inline constexpr const char* kHotkeyLabels[3] = {"Save state", "Load state", "Screenshot"};

// What the captures and texts work on; all of it owned by the main loop.
struct Controls {
    tools::Settings& settings;
    bool& settings_changed;
    PadList& pads;
    std::optional<SDL_JoystickID>& menu_button_held_by;
    NoticeBoard& notices;
};

// The keys the window keeps: Escape, F1, F2, F5 to F8.
bool is_window_key(int scancode);
// Buttons (0..25) that can never open the menu.
bool never_menu_button(int button);

// The capture handlers: true when finished (stored, or cancelled).
KeyWait bind_player_key(Controls c, int player, int input);
KeyWait bind_player_pad(Controls c, int player, int input, SDL_JoystickID pad);
KeyWait bind_hotkey_key(Controls c, int hotkey);
KeyWait bind_hotkey_pad(Controls c, int hotkey, SDL_JoystickID pad);
KeyWait bind_menu_button(Controls c, SDL_JoystickID pad);

// The captures as the Controls page starts them, for the device chosen now.
void start_player_capture(Menu& menu, Controls c, int player, int input);
void start_hotkey_capture(Menu& menu, Controls c, int hotkey);
void start_menu_button_capture(Menu& menu, Controls c);

// The value texts of the Controls page.
std::string player_binding_text(Controls c, int player, int input);
std::string menu_button_text(Controls c);
std::string hotkey_binding_text(Controls c, int hotkey);

// Delete or the pad's north button on a binding row: the binding of the chosen device to none.
void clear_player_binding(Controls c, int player, int input);
void clear_hotkey_binding(Controls c, int hotkey);
void clear_menu_button(Controls c);

// The main loop's first look at an event: the menu button on player 1's or player 2's pad.
enum class MenuButton { pass, toggle, swallow };
MenuButton menu_button_event(const SDL_Event& event, const tools::Settings& settings, const PadList& pads,
                             std::optional<SDL_JoystickID>& menu_button_held_by, bool key_wait_pending);

}  // namespace ui
