// A whole board's saved state, in one stream: the opening tag, the run-time context's section, the
// frame timing's section, the main bus with every device, one byte saying whether a sound section
// follows, that section, and the closing tag. Save states, snapshots, backups and board copies all
// take this form.
#pragma once

#include <functional>

namespace m3 {

class Bus;
class State;

using StateSection = std::function<void(State&)>;

// Saves or loads as the stream says. An empty `ppc` or `frame_timing` leaves its slot out (the
// run-time's sections are its own). Saving writes the sound byte as 1 when `sound` is set; loading
// a sound byte of 1 with no `sound` reader returns at once, before the closing tag. Bytes left
// after the closing tag fail the load.
void serialize_game_state(State& s, const StateSection& ppc, const StateSection& frame_timing, Bus& bus,
                          const StateSection& sound);

}  // namespace m3
