#include "ui/virtual_pads.hpp"

#include <string>

namespace ui {

namespace {

// Button i is gamepad button i, axis i gamepad axis i, whatever layout SDL's database holds for the
// pad the description names (a real Xbox 360 pad's has a hat where this one has buttons).
void add_identity_layout(int device_index, const char* name) {
    char guid[64];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(device_index), guid, sizeof guid);
    std::string kind = guid;
    kind.replace(4, 4, "0000");  // SDL2 matches layouts without the name's CRC
    std::string mapping = kind + "," + name;
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
        mapping += std::string(",") + SDL_GameControllerGetStringForButton(SDL_GameControllerButton(b)) + ":b" + std::to_string(b);
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a)
        mapping += std::string(",") + SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(a)) + ":a" + std::to_string(a);
    SDL_GameControllerAddMapping((mapping + ",").c_str());
}

}  // namespace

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
        // A new product each time: the program gives each kind of stick its layout once a run, and
        // SDL forgets layouts when it stops, as the tests make it do between them.
        static uint16_t product = 0x0300;
        d.vendor_id = 0x1d79;
        d.product_id = ++product;
        d.name = "Virtual arcade stick";
    } else {
        return {};
    }
    VirtualPad pad;
    pad.device_index = SDL_JoystickAttachVirtualEx(&d);
    if (pad.device_index < 0) return pad;
    if (d.type == SDL_JOYSTICK_TYPE_GAMECONTROLLER) add_identity_layout(pad.device_index, d.name);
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
