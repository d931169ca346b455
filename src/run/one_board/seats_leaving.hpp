// Players leaving, gone and taken again, as the session tells network play: every frame the run
// loop's network step hands the notices to the one-board game, which takes a left player's
// board over here (whole from a frame) and gives it back to a new player's machine. Without a
// one-board game the step only empties the notice queues.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/net_play.hpp"

namespace tools::one_board {

class Game;

// Players who said they leave after a frame, not handled yet (the run loop keeps it).
using LeavingList = std::vector<NetPlay::SeatFrame>;

// A gone seat's board is whole here from this frame: 600 frames after it went, but never sooner
// than the copy here can be run on to this PC's frame again (twice its distance, at least 120).
inline constexpr uint64_t kGoneLead = 600, kLeastRunOn = 120;
uint64_t gone_whole_from(uint64_t gone_at, uint64_t now, uint64_t copy_at);

// Once a frame, at this PC's frame `now`. `keep_not_due`: leavings after `now` or later wait.
void seats_leaving(LeavingList& leaving, NetPlay& play, Game* game, uint64_t now, bool keep_not_due);

}  // namespace tools::one_board
