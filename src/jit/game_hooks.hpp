// The handler that translated code calls at a few addresses of the game's own code: it follows the
// HUD's drawing into the tile maps (which routine owns each cell), widens text lines that touch the
// screen's edges into the side columns of a wide picture, restarts the main loop with guest calls
// still open, and skips the game's idle loops.
#pragma once

#include <cstdint>

#include "jit/context.hpp"

namespace m3 {
class Bus;
}

namespace recomp {

inline constexpr std::uint32_t loop_head_address = 0x118AC;

// Makes `game_hook` the context's hook. The hook's data is the board whose tile generator keeps the
// HUD records and whose memory the hooks read.
void install_game_hook(Context& context, m3::Bus& board);

std::uint32_t game_hook(Context* context, std::uint32_t address, void* board);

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
