// The handler that translated code calls at a few addresses of the game's own code: it follows the
// HUD's drawing into the tile maps (which routine owns each cell), widens text lines that touch the
// screen's edges into the side columns of a wide picture, restarts the main loop with guest calls
// still open, and skips the game's idle loops.
#pragma once

#include <array>
#include <cstdint>

#include "jit/context.hpp"

namespace m3 {
class Bus;
}

namespace recomp {

inline constexpr std::uint32_t loop_head_address = 0x118AC;

// The blocks at whose start the translator calls the hook, in the game description's order.
inline constexpr std::array<std::uint32_t, 42> game_hook_addresses = {
    0x9628,  0x7E34,  0x8230,  0x795C,  0x2C4DC, 0x33A6C, 0x32578, 0xC670,  0x5AB18, 0x5A874, 0x6DA90,
    0x21C88, 0x22750, 0x26070, 0x492AC, 0x36E94, 0x36E04, 0x62AF4, 0x36E08, 0x4DD8,  0x36F24, 0x36EF8,
    0x36F44, 0x118AC, 0x6F434, 0x6F504, 0x6DCB0, 0x8954,  0x7A68,  0x1A804, 0x1ADE8, 0x1B67C, 0x1BCE8,
    0x2A4AC, 0x6252C, 0x1DC48, 0x137DC, 0x13804, 0x1381C, 0x13828, 0x13834, 0x11D8C};

// Makes `game_hook` the context's hook, with no user pointer.
void install_game_hook(Context& context);

// Works on the context's own board (its tile generator keeps the HUD records). The user pointer is
// not read: a handler of its own may pass its own on when it forwards an address here.
std::uint32_t game_hook(Context* context, std::uint32_t address, void* data);

// The pieces, for the one-board mode's handler and the tests.
int layer_of(m3::Bus& board, std::uint32_t descriptor, int* width = nullptr, int* height = nullptr);
void record_hud_draw(Context& context, m3::Bus& board, std::uint32_t layer, std::int32_t x, std::int32_t y,
                     std::int32_t w, std::int32_t h);
void attribute_hud_changes(m3::Bus& board, std::uint32_t owner);
void check_loop_restart(Context& context);
// The owner class of a return address (0 when it has none of its own).
std::uint32_t owner_class(std::uint32_t return_address);

// The cycles the loop restart takes back: the translator's charge for the loop's head block, as the
// restarts so far have shown it.
std::uint32_t loop_head_cost();

}  // namespace recomp
