// The rollback's part of a board's frame end in a network game: which seats need no waiting for
// at the next frame, and whether the board's snapshot of this frame is to be taken at the board's
// next safe point. Runs on each board's thread after its frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "tools/rollback/linked.hpp"

namespace tools::net_frame {

// Hands a function to the board's guest context, which calls it once on the board's thread at its
// next snapshot point (with the guest address it stopped at).
using RequestSnapshot = std::function<void(std::function<void(unsigned)>)>;
// Whether a seat's input at a frame needs no waiting for: our own seat's, or one this PC makes.
using SeatIdleAt = std::function<bool(size_t seat, uint64_t frame)>;

// After frame d of board `board`. With a play record (`seat_idle_at` set) and rollback on, the
// rollback's certain boards become the seats idle at d + 1. A target frame e (0: none), the frame
// three after the one this PC caught up at, asks for the snapshots of d = e - 1 and e - 2 whatever
// the rollback says, and for none before them; otherwise the rollback's decision for d holds.
void rollback_frame_end(rollback::Linked& linked, const SeatIdleAt* seat_idle_at, bool rollback_on, size_t seats,
                        size_t board, uint64_t d, uint64_t e, const RequestSnapshot& request_snapshot);

}  // namespace tools::net_frame
