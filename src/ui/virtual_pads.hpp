// Virtual pads for tests and qdev: SDL's virtual joysticks described as a PlayStation 4 pad, a
// Switch Pro pad, an Xbox 360 pad, or a stick that SDL knows no layout for.
#pragma once

#include <SDL.h>

#include <string>

namespace ui {

struct VirtualPad {
    int device_index = -1;
    SDL_JoystickID id = -1;
    SDL_Joystick* stick = nullptr;  // opened, to set its buttons and axes
};

// kind: "ps4", "switch", "xbox" or "stick". Needs SDL's joystick subsystem. device_index -1: failed.
VirtualPad attach_virtual_pad(const std::string& kind);
void detach_virtual_pad(VirtualPad& pad);

// Sets a button (0..) or an axis and lets SDL send its events.
void press_virtual_button(VirtualPad& pad, int button, bool down);
void move_virtual_axis(VirtualPad& pad, int axis, int value);

}  // namespace ui
