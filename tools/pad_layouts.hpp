// Generic controller layouts: SDL treats a joystick as a gamepad only when it knows a layout for
// it, so for a stick it doesn't know the program makes one from its counts of buttons, axes and
// hats. A pad is named in the settings by its GUID text.
#pragma once

#include <SDL.h>

#include <set>
#include <string>

namespace tools {

// The SDL mapping text, or "" when the stick has no usable control.
std::string generic_layout(const std::string& guid, const std::string& name, int buttons, int axes, int hats);

// Adds a layout for every connected joystick that SDL does not treat as a gamepad, once per kind
// (GUID) in the run.
void add_generic_layouts();

// The GUIDs of the sticks that got a generic layout this run: their buttons are named as the stick
// numbers them.
const std::set<std::string>& generic_layout_guids();

// The gamepad elements that a generic layout gives to raw buttons 0..23, in order.
extern const char* const kGenericButtonNames[24];

// The GUID as SDL writes it (32 lower-case hexadecimal digits).
std::string guid_text(SDL_JoystickGUID guid);

}  // namespace tools
