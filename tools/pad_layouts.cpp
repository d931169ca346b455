/*
 * Gives joysticks that SDL has no controller mapping for a plain one, so that they can be opened
 * as game controllers. Each pass goes over the connected sticks, builds a mapping string from a
 * stick's button, axis and hat counts, and hands it to SDL. GUIDs already dealt with are
 * remembered between passes, and those whose mapping SDL took are kept for callers to look up.
 */
#include "tools/pad_layouts.hpp"

#include "tools/system_text.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

namespace tools {

const char* const kGenericButtonNames[24] = {
    "a",         "b",          "x",     "y",     "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger",
    "back",      "start",      "leftstick", "rightstick", "guide", "misc1", "paddle1", "paddle2",
    "paddle3",   "paddle4",    "touchpad",  "misc2", "misc3", "misc4", "misc5", "misc6"};
static constexpr const char* kAxisNames[4] = {"leftx", "lefty", "rightx", "righty"};

// Numbers inputs in order: GUID G, name "My,Pad", 2 buttons, 1 axis and no hat give "G,My Pad
// (generic layout),a:b0,b:b1,leftx:a0,". Inputs beyond the name tables are left out, and a stick
// with nothing to map gives an empty string.
std::string generic_layout(const std::string& guid, const std::string& name, int buttons, int axes, int hats) {
    std::string parts;
    for (int i = 0; i < std::min(buttons, 24); ++i) parts += std::string(",") + kGenericButtonNames[i] + ":b" + std::to_string(i);
    // Only hat 0 is used; the number after the dot is SDL's direction bit: 1 up, 2 right, 4 down,
    // 8 left.
    if (hats > 0) parts += ",dpup:h0.1,dpright:h0.2,dpdown:h0.4,dpleft:h0.8";
    for (int i = 0; i < std::min(axes, 4); ++i) parts += std::string(",") + kAxisNames[i] + ":a" + std::to_string(i);
    if (parts.empty()) return {};
    std::string clean = name;
    // Commas separate the fields of a mapping, so one in the name would shift everything after it.
    std::replace(clean.begin(), clean.end(), ',', ' ');
    return guid + "," + clean + " (generic layout)" + parts + ",";
}

std::string guid_text(SDL_JoystickGUID guid) {
    char buf[64];
    SDL_JoystickGetGUIDString(guid, buf, sizeof buf);
    return buf;
}

namespace {

std::set<std::string>& with_layout() {
    static std::set<std::string> guids;
    return guids;
}

}  // namespace

const std::set<std::string>& generic_layout_guids() { return with_layout(); }

void add_generic_layouts() {
    static std::set<std::string>* handled = new std::set<std::string>;
    int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
        if (SDL_IsGameController(i)) continue;
        std::string guid = guid_text(SDL_JoystickGetDeviceGUID(i));
        if (handled->count(guid)) continue;
        SDL_Joystick* stick = SDL_JoystickOpen(i);
        if (!stick) continue;  // tried again next time
        const char* name = SDL_JoystickName(stick);
        int buttons = SDL_JoystickNumButtons(stick), axes = SDL_JoystickNumAxes(stick), hats = SDL_JoystickNumHats(stick);
        unsigned number = report::controller_number(SDL_JoystickInstanceID(stick));
        // SDL2 matches a mapping to a stick only when the mapping's GUID carries no CRC (its bytes
        // 2 and 3), so the layout names the kind without it.
        std::string kind = guid;
        // The text has two hex digits a byte, so bytes 2 and 3 are characters 4 to 7:
        // "0300abcd..." becomes "03000000...".
        if (kind.size() >= 8) kind.replace(4, 4, "0000");
        std::string layout = generic_layout(kind, name ? name : "Joystick", buttons, axes, hats);
        SDL_JoystickClose(stick);
        // Marked whatever comes next, so a kind with nothing to map or a refused mapping isn't
        // tried, or reported, on every pass.
        handled->insert(guid);
        if (layout.empty()) continue;
        if (SDL_GameControllerAddMapping(layout.c_str()) >= 0) {
            // The full GUID is stored, CRC included, so look-ups must use the device's own GUID
            // text and not the shortened kind.
            with_layout().insert(guid);
            std::printf("controller %u: no layout known: a generic one made (buttons %d, axes %d, hats %d; Controls "
                        "names them as the stick has them)\n",
                        number, buttons, axes, hats);
        } else {
            std::printf("controller %u: no layout known, and a generic one wasn't taken: %s\n", number, SDL_GetError());
        }
    }
}

}  // namespace tools
