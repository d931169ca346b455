// The controls into the boards' inputs: once a pass the main thread samples the keyboard and the
// two players' pads and writes each board's input word (active low) into its slot, where the
// board thread takes it at its next frame end.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <span>

struct Shared;
namespace tools {
struct Settings;
}

// One pad as read at one moment; tests fill it by hand.
struct PadSample {
    std::array<bool, SDL_CONTROLLER_BUTTON_MAX> buttons{};
    std::array<int16_t, SDL_CONTROLLER_AXIS_MAX> axes{};
};
PadSample sample_pad(SDL_GameController* pad);

// Where the ten inputs of a player go (binding order): the byte (0 system, 2 player) and the bit.
struct InputPlace {
    uint8_t byte, bit;
};
inline constexpr InputPlace kInputPlaces[10] = {{0, 0}, {0, 4}, {2, 5}, {2, 4}, {2, 7},
                                                {2, 6}, {2, 0}, {2, 1}, {2, 3}, {2, 2}};
inline constexpr uint8_t kTestBit = 2, kServiceBit = 3;

// The four boards' input words (player byte << 16 | 0xFF << 8 | system byte) from the keyboard
// state (indexed by scancode) and the players' pads (null: none).
std::array<int, 4> controls_words(std::span<const uint8_t> keyboard, const tools::Settings& settings,
                                  const std::array<const PadSample*, 2>& pads, uint64_t boards, uint64_t seat,
                                  bool test_held, bool service_held);

// Samples SDL's keyboard and the pads and stores the words and the Tab key in `shared`.
void read_controls(Shared& shared, uint64_t seat, const tools::Settings& settings,
                   const std::array<SDL_GameController*, 2>& pads, bool test_held, bool service_held);
