#include "ui/virtual_pads.hpp"

namespace ui {

VirtualPad attach_virtual_pad(const std::string& kind) {
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = SDL_CONTROLLER_AXIS_MAX;
    d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    if (kind == "ps4") {
        d.vendor_id = 0x054c;
        d.product_id = 0x09cc;
        d.name = "Virtual PS4 pad";
    } else if (kind == "switch") {
        d.vendor_id = 0x057e;
        d.product_id = 0x2009;
        d.name = "Virtual Switch Pro pad";
    } else if (kind == "xbox") {
        d.vendor_id = 0x045e;
        d.product_id = 0x028e;
        d.name = "Virtual Xbox 360 pad";
    } else if (kind == "stick") {
        // An arcade stick of an unknown maker: no layout, 26 buttons, four axes and a hat.
        d.type = SDL_JOYSTICK_TYPE_UNKNOWN;
        d.naxes = 4;
        d.nbuttons = 26;
        d.nhats = 1;
        d.vendor_id = 0x1d79;
        d.product_id = 0x0301;
        d.name = "Virtual arcade stick";
    } else {
        return {};
    }
    VirtualPad pad;
    pad.device_index = SDL_JoystickAttachVirtualEx(&d);
    if (pad.device_index < 0) return pad;
    pad.id = SDL_JoystickGetDeviceInstanceID(pad.device_index);
    pad.stick = SDL_JoystickOpen(pad.device_index);
    return pad;
}

void detach_virtual_pad(VirtualPad& pad) {
    if (pad.device_index < 0) return;
    int index = -1;
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == pad.id) index = i;
    if (pad.stick) SDL_JoystickClose(pad.stick);
    if (index >= 0) SDL_JoystickDetachVirtual(index);
    pad = {};
}

void press_virtual_button(VirtualPad& pad, int button, bool down) {
    if (!pad.stick) return;
    SDL_JoystickSetVirtualButton(pad.stick, button, down ? SDL_PRESSED : SDL_RELEASED);
    SDL_JoystickUpdate();
    SDL_PumpEvents();
}

void move_virtual_axis(VirtualPad& pad, int axis, int value) {
    if (!pad.stick) return;
    SDL_JoystickSetVirtualAxis(pad.stick, axis, Sint16(value));
    SDL_JoystickUpdate();
    SDL_PumpEvents();
}

}  // namespace ui
