// The game's list of pads, the device that the Controls page edits, the players' pads, the hotkeys,
// the names of pad codes, and the controls' axis log.
#pragma once

#include "tools/settings.hpp"

#include <SDL.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace ui {

// The gamepads the game has opened, in the order they joined, each listed once. The device choice
// is 0 for the keyboard, else a pad's instance id + 1 (SDL2 numbers its ids from 0).
struct PadList {
    std::vector<SDL_GameController*> pads;
    uint32_t choice = 0;
};

SDL_JoystickID pad_id(SDL_GameController* pad);
std::string pad_guid(SDL_GameController* pad);

// Set before any pad opens: face buttons by position, as the codes number them.
void set_pad_hints();

// Opens the gamepad at this device index and appends it, unless its id is listed already.
void add_pad(PadList& list, int device_index);
// Every gamepad SDL has now, as at the start of the game.
void add_connected_pads(PadList& list);
// Closes and drops the first pad with this id; a pad that held the menu button lets it go.
void remove_pad(PadList& list, SDL_JoystickID id, std::optional<SDL_JoystickID>& menu_button_held_by);
// The list's share of the main loop's events: pads coming and going, and sticks that get a generic
// layout (SDL2 sends no gamepad event for those, so they are added here). True when it was one.
bool handle_pad_event(PadList& list, const SDL_Event& event, std::optional<SDL_JoystickID>& menu_button_held_by);

// The chosen pad, or null for the keyboard; a choice whose pad has left turns into the keyboard.
SDL_GameController* find_chosen_pad(PadList& list);
std::string device_name(PadList& list);
// Steps the choice among the keyboard and the pads; a chosen pad's GUID goes to player 1's setting.
void choose_device(PadList& list, tools::Settings& settings, bool& settings_changed, int step);

// Player 1's and player 2's pads: first by their saved GUIDs, then the first pads still free.
std::array<SDL_GameController*, 2> players_pads(const PadList& list, const tools::Settings& settings);

// Whether the event presses hotkey h (0 save, 1 load, 2 screenshot).
bool hotkey_pressed(const SDL_Event& event, int h, const tools::Settings& settings, const PadList& list);
// Hotkey h as the player finds it: the key's name, else the button's name on player 1's pad; empty
// when it is bound to nothing.
std::string hotkey_name(int h, const tools::Settings& settings, const PadList& list);
// The same in capitals, for the notices.
std::string hotkey_name_upper(int h, const tools::Settings& settings, const PadList& list);
// The name, or "Save state's hotkey (none set: Controls)" and the like, for the pages' texts.
std::string hotkey_text(int h, const tools::Settings& settings, const PadList& list);

// A pad code named as the pad prints it ("Cross", "LB", "Left stick up"), or as a stick with a
// generic layout numbers it ("Button 3", "Axis 1 +", "Hat down"). No pad: an Xbox 360 pad.
std::string pad_code_name(int code, SDL_GameController* pad);
// The label the pad prints on face button 0..3, by SDL's type of the pad: the PlayStation symbols,
// the Switch letters where that pad has them (B south, A east), else A B X Y. "" for other buttons.
std::string face_label(SDL_GameController* pad, int button);
// SDL's name of a gamepad button; SDL2 has none for Misc 2 to Misc 6, which keep their own.
std::string button_element_name(int button);

// While the Controls page is open: a log line each time an axis enters or leaves its middle.
// key: a joystick axis's number, or a gamepad axis's number + 100.
void log_axis(const std::string& name, SDL_JoystickID controller, int32_t key, int number, int value);

}  // namespace ui
