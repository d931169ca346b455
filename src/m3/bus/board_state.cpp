/*
 * Runs one fixed sequence of tags, sections and the bus transfer for both directions, so the order
 * of calls here is the stream format.
 */
#include "m3/bus/board_state.hpp"

#include "m3/bus/bus.hpp"
#include "m3/state/state.hpp"

namespace m3 {

void serialize_game_state(State& s, const StateSection& ppc, const StateSection& frame_timing, Bus& bus,
                          const StateSection& sound) {
  s.tag("quarrend save state 1");
  if (ppc) ppc(s);
  if (frame_timing) frame_timing(s);
  bus.transfer_state(s);
  // On a load this starts false and the stream's byte decides.
  bool has_sound = !s.loading && bool(sound);
  s.flag(has_sound);
  if (has_sound) {
    if (!sound) return;
    sound(s);
  }
  s.tag("end");
  if (s.loading && s.pos != s.in_size) State::fail("save state: longer than this build's");
}

}  // namespace m3
