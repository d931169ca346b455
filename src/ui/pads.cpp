/*
 * Opens and closes SDL gamepads as they come and go, and works out from the saved settings which
 * pad belongs to which player and what each binding is called. Device events change the PadList;
 * the device choice, the players' pads and the hotkeys then read it. A connected pad is told apart
 * by its instance id, while the settings remember it by GUID, which pads of one model can share.
 * In pad codes a button is its SDL number plus 1, and the stick and trigger directions start at
 * 1000.
 */
#include "ui/pads.hpp"

#include <cctype>

#include "tools/pad_layouts.hpp"
#include "tools/system_text.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

namespace ui {

SDL_JoystickID pad_id(SDL_GameController* pad) {
    // The -1 for no pad matches nothing in the list, because add_pad refuses negative ids.
    return pad ? SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad)) : -1;
}

std::string pad_guid(SDL_GameController* pad) {
    if (!pad) return {};
    return tools::guid_text(SDL_JoystickGetGUID(SDL_GameControllerGetJoystick(pad)));
}

void set_pad_hints() { SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0"); }

void add_pad(PadList& list, int device_index) {
    // A device index shifts as devices come and go, while the instance id stays with one
    // connection, so duplicates are looked for by id. The same pad can arrive twice, from
    // add_connected_pads and again from SDL's own added event.
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
    if (id < 0) return;
    for (SDL_GameController* p : list.pads)
        if (pad_id(p) == id) return;
    set_pad_hints();
    SDL_GameController* pad = SDL_GameControllerOpen(device_index);
    if (!pad) return;
    list.pads.push_back(pad);
    std::printf("controller %u: in the game's list of pads (%zu now)\n", tools::report::controller_number(id),
                list.pads.size());
}

void add_connected_pads(PadList& list) {
    int n = SDL_NumJoysticks(), pads = 0;
    // Counted in a pass of its own so that the total is logged before add_pad's lines.
    for (int i = 0; i < n; ++i) pads += SDL_IsGameController(i) ? 1 : 0;
    std::printf("quarrend: the game starts: %d gamepad(s) connected to SDL\n", pads);
    for (int i = 0; i < n; ++i)
        if (SDL_IsGameController(i)) add_pad(list, i);
}

void remove_pad(PadList& list, SDL_JoystickID id, std::optional<SDL_JoystickID>& menu_button_held_by) {
    // Done before the search, so the button is let go even when the pad isn't in the list.
    // Otherwise it would stay held by a pad that can no longer send its release.
    if (menu_button_held_by && *menu_button_held_by == id) menu_button_held_by.reset();
    for (auto it = list.pads.begin(); it != list.pads.end(); ++it) {
        if (pad_id(*it) != id) continue;
        SDL_GameControllerClose(*it);
        list.pads.erase(it);
        return;
    }
}

bool handle_pad_event(PadList& list, const SDL_Event& e, std::optional<SDL_JoystickID>& menu_button_held_by) {
    switch (e.type) {
        case SDL_JOYDEVICEADDED: {
            // The layouts come first, because SDL counts a joystick as a game controller only once
            // it has a mapping.
            tools::add_generic_layouts();
            // A stick that just got a layout is a gamepad now, but SDL2 says so with no event.
            int n = SDL_NumJoysticks();
            // Ordinary gamepads are left to their own added event. The scan runs again whenever a
            // joystick arrives, and add_pad passes over those already listed.
            for (int i = 0; i < n; ++i)
                if (SDL_IsGameController(i) && tools::generic_layout_guids().count(tools::guid_text(SDL_JoystickGetDeviceGUID(i))))
                    add_pad(list, i);
            return true;
        }
        // SDL2 uses the same field for two things: here it is a device index, in the removed event
        // below an instance id.
        case SDL_CONTROLLERDEVICEADDED: add_pad(list, e.cdevice.which); return true;
        case SDL_CONTROLLERDEVICEREMOVED: remove_pad(list, e.cdevice.which, menu_button_held_by); return true;
        default: return false;
    }
}

SDL_GameController* find_chosen_pad(PadList& list) {
    for (SDL_GameController* p : list.pads)
        if (list.choice != 0 && uint32_t(pad_id(p)) + 1 == list.choice) return p;
    // The lookup writes to the list: a choice whose pad is gone is set back to the keyboard for
    // good, even if that pad returns later.
    list.choice = 0;
    return nullptr;
}

std::string device_name(PadList& list) {
    if (SDL_GameController* p = find_chosen_pad(list)) {
        const char* name = SDL_GameControllerName(p);
        return name && *name ? name : "Pad";
    }
    return list.pads.empty() ? "Keyboard (no pad connected)" : "Keyboard";
}

void choose_device(PadList& list, tools::Settings& settings, bool& settings_changed, int step) {
    SDL_GameController* chosen = find_chosen_pad(list);
    // Position 0 is the keyboard and position i + 1 is the pad at index i, so there is always at
    // least one position.
    int count = int(list.pads.size()) + 1;
    int at = 0;
    for (size_t i = 0; i < list.pads.size(); ++i)
        if (list.pads[i] == chosen) at = int(i) + 1;
    // The remainder of a negative number is negative in C++, hence the second step. With two pads,
    // count is 3, and -1 from the keyboard gives (-1 + 3) % 3 = 2, the last pad.
    at = ((at + step) % count + count) % count;
    // Choosing the keyboard leaves player 1's saved GUID as it was and doesn't mark the settings
    // as changed.
    if (at == 0) {
        list.choice = 0;
        return;
    }
    SDL_GameController* pad = list.pads[size_t(at - 1)];
    list.choice = uint32_t(pad_id(pad)) + 1;
    settings.pads[0] = pad_guid(pad);
    settings_changed = true;
}

std::array<SDL_GameController*, 2> players_pads(const PadList& list, const tools::Settings& settings) {
    std::array<SDL_GameController*, 2> out{nullptr, nullptr};
    // Marked by place in the list, not by GUID: with two pads of one model saved for both players,
    // player 1 gets the first and player 2 the second.
    std::vector<bool> taken(list.pads.size(), false);
    for (int p = 0; p < 2; ++p) {
        if (settings.pads[size_t(p)].empty()) continue;
        for (size_t i = 0; i < list.pads.size(); ++i) {
            if (taken[i] || pad_guid(list.pads[i]) != settings.pads[size_t(p)]) continue;
            out[size_t(p)] = list.pads[i];
            taken[i] = true;
            break;
        }
    }
    // Free pads are handed out only after both saved GUIDs have been tried. In a single pass,
    // player 1 with nothing saved could take the pad that is saved for player 2.
    for (int p = 0; p < 2; ++p) {
        if (out[size_t(p)]) continue;
        for (size_t i = 0; i < list.pads.size(); ++i) {
            if (taken[i]) continue;
            out[size_t(p)] = list.pads[i];
            taken[i] = true;
            break;
        }
    }
    return out;
}

bool hotkey_pressed(const SDL_Event& e, int h, const tools::Settings& settings, const PadList& list) {
    if (h < 0 || h > 2) return false;
    if (e.type == SDL_KEYDOWN)
        return !e.key.repeat && settings.hotkeys[size_t(h)] > 0 && settings.hotkeys[size_t(h)] == int(e.key.keysym.scancode);
    if (e.type == SDL_CONTROLLERBUTTONDOWN) {
        int bound = settings.pad_hotkeys[size_t(h)];
        if (bound <= 0 || bound != int(e.cbutton.button) + 1) return false;
        // A pad that belongs to neither player, such as a third one, can't trigger a hotkey.
        for (SDL_GameController* p : players_pads(list, settings))
            if (p && pad_id(p) == e.cbutton.which) return true;
    }
    return false;
}

std::string hotkey_name(int h, const tools::Settings& settings, const PadList& list) {
    if (h < 0 || h > 2) return {};
    // The key goes first in the name, though hotkey_pressed accepts the key and the button alike.
    if (const int key = settings.hotkeys[size_t(h)]; key > 0) return SDL_GetScancodeName(SDL_Scancode(key));
    if (const int button = settings.pad_hotkeys[size_t(h)]; button > 0)
        return pad_code_name(button, players_pads(list, settings)[0]);
    return {};
}

std::string hotkey_name_upper(int h, const tools::Settings& settings, const PadList& list) {
    std::string name = hotkey_name(h, settings, list);
    // The cast to unsigned char is required: std::toupper is undefined for negative values, which
    // bytes beyond ASCII can have where char is signed.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

std::string hotkey_text(int h, const tools::Settings& settings, const PadList& list) {
    static const char* const names[3] = {"Save state", "Load state", "Screenshot"};
    std::string name = hotkey_name(h, settings, list);
    // An h out of range leaves here with an empty name, before it could index the table below.
    if (!name.empty() || h < 0 || h > 2) return name;
    return std::string(names[h]) + "'s hotkey (none set: Controls)";
}

// ---- Names ------------------------------------------------------------------------------------------

std::string button_element_name(int b) {
    // Button 21 becomes "misc2" and button 25 becomes "misc6".
    if (b >= 21 && b <= 25) return "misc" + std::to_string(b - 19);
    const char* s = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(b));
    return s ? s : "";
}

std::string face_label(SDL_GameController* pad, int button) {
    if (button < 0 || button > 3) return {};
    SDL_GameControllerType type = SDL_CONTROLLER_TYPE_XBOX360;
    if (pad) {
        const char* path = SDL_GameControllerPath(pad);
        // A pad that SDL reaches through XInput keeps the Xbox labels, whatever type SDL would
        // report for it.
        bool xinput = path && std::string(path).compare(0, 6, "XInput") == 0;
        if (!xinput) type = SDL_GameControllerGetType(pad);
    }
    static const char* const play[4] = {"Cross", "Circle", "Square", "Triangle"};
    // These tables run in the order south, east, west, north, the same as SDL's face buttons 0 to
    // 3.
    static const char* const nintendo[4] = {"B", "A", "Y", "X"};
    static const char* const xbox[4] = {"A", "B", "X", "Y"};
    switch (type) {
        case SDL_CONTROLLER_TYPE_PS3:
        case SDL_CONTROLLER_TYPE_PS4:
        case SDL_CONTROLLER_TYPE_PS5: return play[button];
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO:
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT:
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT:
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: return nintendo[button];
        default: return xbox[button];
    }
}

std::string pad_code_name(int code, SDL_GameController* pad) {
    if (code < 1) return "None";
    static const char* const positions[4] = {"South", "East", "West", "North"};
    // A stick with a generic layout is named by its own numbering. A code that finds no name in
    // this block falls through to the standard names below.
    if (pad && tools::generic_layout_guids().count(pad_guid(pad))) {
        // Codes 12 to 15 are SDL's D-pad buttons 11 to 14 plus 1, in the order up, down, left,
        // right.
        if (code >= 12 && code <= 15) {
            static const char* const hat[4] = {"Hat up", "Hat down", "Hat left", "Hat right"};
            return hat[code - 12];
        }
        if (code >= 1 && code <= 26) {
            std::string element = button_element_name(code - 1);
            // The button's place in the layout table is the number shown: a match at k = 2 gives
            // "Button 3".
            for (int k = 0; k < 24; ++k)
                if (element == tools::kGenericButtonNames[k]) return "Button " + std::to_string(k + 1);
        } else if (code >= 1000 && code <= 1007) {
            // Two codes share an axis, the even one for its negative side: 1000 is "Axis 1 -",
            // 1001 is "Axis 1 +" and 1007 is "Axis 4 +".
            return "Axis " + std::to_string((code - 1000) / 2 + 1) + ((code & 1) ? " +" : " -");
        } else if (code == 1008 || code == 1009) {
            return "Button 7";
        } else if (code == 1010 || code == 1011) {
            return "Button 8";
        }
    }
    static const char* const axes[12] = {"Left stick left",  "Left stick right",  "Left stick up",  "Left stick down",
                                         "Right stick left", "Right stick right", "Right stick up", "Right stick down",
                                         "LT",               "LT",                "RT",             "RT"};
    // The table is indexed by code - 1000, with two entries for each axis. Both directions of a
    // trigger carry the same name.
    if (code >= 1000 && code <= 1011) return axes[code - 1000];
    static const char* const buttons[17] = {"Back", "Guide", "Start", "Left stick press", "Right stick press", "LB", "RB",
                                            "D-pad up", "D-pad down", "D-pad left", "D-pad right", "Misc",
                                            "Right paddle 1", "Left paddle 1", "Right paddle 2", "Left paddle 2",
                                            "Touchpad"};
    // Back to SDL's button number. Code 10 gives b = 9, which is buttons[5], "LB"; code 22 gives b
    // = 21 and reads "Button 21".
    int b = code - 1;
    if (b >= 4 && b <= 20) return buttons[b - 4];
    if (b >= 21 && b <= 25) return "Button " + std::to_string(b);
    if (b >= 0 && b <= 3) {
        std::string label = face_label(pad, b);
        return label.empty() ? positions[b] : label;
    }
    return "None";
}

// ---- The axis log -------------------------------------------------------------------------------------

void log_axis(const std::string& name, SDL_JoystickID controller, int32_t key, int number, int value) {
    // Kept for the whole run, one entry for each controller and axis. A new entry starts at 0, so
    // an axis first seen at rest logs nothing.
    static std::map<std::pair<uint32_t, int32_t>, int> directions;
    // Exactly 16000 still counts as the middle. The values 20000, 25000 and 3000 in a row log "+",
    // then nothing, then "back"; a jump straight from one side to the other logs one line.
    int d = value < -16000 ? -1 : value > 16000 ? 1 : 0;
    int& last = directions[{uint32_t(controller), key}];
    if (d == last) return;
    std::printf("controls: %u %s %d %s (%d)\n", tools::report::controller_number(controller), name.c_str(), number,
                d < 0 ? "-" : d > 0 ? "+" : "back", value);
    last = d;
}

}  // namespace ui
