// The controls into the boards' inputs: see controls_read.hpp.
#include "play/controls_read.hpp"

#include "run/shared.hpp"
#include "tools/settings.hpp"

#include <cmath>
#include <mutex>
#include <numbers>

namespace {

// Turns the keyboard and up to two pads into the input words of four boards, active low, so an
// idle word is 0xFFFFFF. read_controls samples the devices and hands plain data to controls_words,
// which touches neither SDL's devices nor Shared and so can be run on made-up samples. There
// player_inputs merges a player's pad and keys into ten pressed flags, and clear_pressed turns
// those into cleared bits. The finished words are stored together under shared.lock. This constant
// is how far an axis must go to count as pressed, about half of its 32767 range.
constexpr int kAxisPress = 16000;

// A scancode of 0 or less counts as unbound, and one past the end of the array as not held, so an
// empty keyboard span reads as nothing pressed.
bool key_down(std::span<const uint8_t> keyboard, int32_t scancode) {
    return scancode > 0 && size_t(scancode) < keyboard.size() && keyboard[size_t(scancode)] != 0;
}

// Bindings 1 to 999 are buttons, numbered from one; from 1000 on they are axis halves, two to an
// axis; 0 and below are unbound.
bool pad_binding_pressed(const PadSample& pad, int32_t binding) {
    if (binding <= 0) return false;
    if (binding < 1000) {
        const int button = binding - 1;
        return button < int(pad.buttons.size()) && pad.buttons[size_t(button)];
    }
    // Even is the negative half and odd the positive: 1000 gives axis 0 below -16000, 1003 gives
    // 1003 / 2 - 500 = axis 1 above 16000.
    const int axis = binding / 2 - 500;
    if (axis < 0 || axis >= int(pad.axes.size())) return false;
    const int value = pad.axes[size_t(axis)];
    return binding % 2 ? value > kAxisPress : value < -kAxisPress;
}

// One player's ten inputs as pressed flags.
std::array<bool, 10> player_inputs(std::span<const uint8_t> keyboard, const tools::Settings& settings, int player,
                                   const PadSample* pad) {
    std::array<bool, 10> pressed{};
    const auto& keys = settings.keys[size_t(player)];
    const auto& pad_keys = settings.pad_keys[size_t(player)];
    if (pad) {
        bool stick_bound = false;
        for (int i = 0; i < 10; ++i) {
            pressed[size_t(i)] = pad_binding_pressed(*pad, pad_keys[size_t(i)]);
            const int32_t b = pad_keys[size_t(i)];
            // One binding on either direction of axis 0 or 1 switches off the built-in stick
            // handling below, so the stick doesn't also press directions the player has bound
            // otherwise.
            if (b >= 1000 && (b / 2 - 500 == 0 || b / 2 - 500 == 1)) stick_bound = true;
        }
        if (!stick_bound) {
            // The left stick as an 8-way stick: sector 0 right, counting anticlockwise.
            const double x = pad->axes[SDL_CONTROLLER_AXIS_LEFTX] / 32767.0;
            // SDL's Y axis grows downwards; the sign is turned so that up is positive and the
            // angle runs anticlockwise.
            const double y = -pad->axes[SDL_CONTROLLER_AXIS_LEFTY] / 32767.0;
            // The dead zone is a circle of radius 0.3, compared squared.
            if (x * x + y * y >= 0.09) {
                // atan2 gives -pi to pi, so the rounded sector is -4 to 4 and the next line wraps
                // it into 0 to 7. Straight down is -2, which becomes 6 and presses input 3 alone;
                // sector 1 presses both 2 and 5, a diagonal.
                long sector = std::lround(std::atan2(y, x) / (2 * std::numbers::pi) * 8);
                sector = ((sector % 8) + 8) % 8;
                if (sector >= 1 && sector <= 3) pressed[2] = true;
                if (sector >= 5 && sector <= 7) pressed[3] = true;
                if (sector >= 3 && sector <= 5) pressed[4] = true;
                if (sector == 7 || sector == 0 || sector == 1) pressed[5] = true;
            }
        }
    }
    for (int i = 0; i < 10; ++i)
        if (key_down(keyboard, keys[size_t(i)])) pressed[size_t(i)] = true;
    return pressed;
}

// Bits are only ever cleared here, so several sources can be applied to the same bytes in turn.
// Input 2 sits at byte 2, bit 5, and takes 0xFF to 0xDF.
void clear_pressed(std::array<uint8_t, 3>& seat, const std::array<bool, 10>& pressed) {
    for (int i = 0; i < 10; ++i)
        if (pressed[size_t(i)]) seat[kInputPlaces[i].byte] &= uint8_t(~(1u << kInputPlaces[i].bit));
}

}  // namespace

PadSample sample_pad(SDL_GameController* pad) {
    PadSample s;
    if (!pad) return s;
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
        s.buttons[size_t(b)] = SDL_GameControllerGetButton(pad, SDL_GameControllerButton(b)) != 0;
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a)
        s.axes[size_t(a)] = SDL_GameControllerGetAxis(pad, SDL_GameControllerAxis(a));
    return s;
}

std::array<int, 4> controls_words(std::span<const uint8_t> keyboard, const tools::Settings& settings,
                                  const std::array<const PadSample*, 2>& pads, uint64_t boards, uint64_t seat,
                                  bool test_held, bool service_held) {
    std::array<std::array<uint8_t, 3>, 4> bytes;
    for (auto& b : bytes) b = {0xFF, 0xFF, 0xFF};
    seat = seat < 4 ? seat : 0;
    // The second player drives board 1 only when there are two boards and the first player isn't
    // sitting there; otherwise both would press on the same board.
    if (boards >= 2 && seat != 1) clear_pressed(bytes[1], player_inputs(keyboard, settings, 1, pads[1]));
    clear_pressed(bytes[seat], player_inputs(keyboard, settings, 0, pads[0]));
    if (key_down(keyboard, SDL_SCANCODE_F2) || test_held) bytes[seat][0] &= uint8_t(~(1u << kTestBit));
    if (key_down(keyboard, SDL_SCANCODE_F1) || service_held) bytes[seat][0] &= uint8_t(~(1u << kServiceBit));
    std::array<int, 4> words{};
    // With input 2 alone held the word is 0xDFFFFF. The middle byte stays 0xFF, since no input
    // place names byte 1.
    for (size_t s = 0; s < 4; ++s) words[s] = int(bytes[s][2]) << 16 | int(bytes[s][1]) << 8 | bytes[s][0];
    return words;
}

void read_controls(Shared& shared, uint64_t seat, const tools::Settings& settings,
                   const std::array<SDL_GameController*, 2>& pads, bool test_held, bool service_held) {
    int count = 0;
    const uint8_t* state = SDL_GetKeyboardState(&count);
    const std::span<const uint8_t> keyboard(state, state ? size_t(count) : 0);
    // These must live until controls_words returns: `present` holds pointers into them, and null
    // for a missing pad.
    PadSample samples[2];
    std::array<const PadSample*, 2> present{nullptr, nullptr};
    for (size_t p = 0; p < 2; ++p)
        if (pads[p]) {
            samples[p] = sample_pad(pads[p]);
            present[p] = &samples[p];
        }
    const std::array<int, 4> words = controls_words(keyboard, settings, present, shared.seats, seat, test_held,
                                                    service_held);
    {
        std::lock_guard<std::mutex> g(shared.lock);
        for (size_t s = 0; s < 4; ++s) shared.boards[s].window.input_word = words[s];
    }
    shared.fast_forward.exchange(key_down(keyboard, SDL_SCANCODE_TAB));
}
