// The guest processor's section of a board's saved state ("ppc"), and the whole board's state with
// the processor and the frame timing in their places before the bus.
#pragma once

#include <cstdint>

#include "jit/context.hpp"
#include "m3/bus/board_state.hpp"

namespace m3 {
class Bus;
class State;
}  // namespace m3

namespace recomp {

class FrameTiming;

inline constexpr std::uint64_t register_block_size = 640;

// Saves or loads the "ppc" section as the stream says. Saving settles the FPSCR class that
// translated code still owes; loading leaves no guest call or loop restart open and makes the next
// block run a slow tick.
void transfer_state(Context& context, m3::State& s);

// One board's state: the processor, the frame timing, the bus with its devices, and the sound
// section when one is given (the shown board's).
void transfer_board_state(m3::State& s, Context& context, FrameTiming& timing, m3::Bus& bus,
                          const m3::StateSection& sound = {});

}  // namespace recomp
