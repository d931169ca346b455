// Join bases: when a player joins a running game, its cabinet is taken at an agreed frame (the
// taking frame). From then on every PC sends the others only changes of its board, so each needs a
// copy of every other board at that frame; nobody sends one: each PC makes its own, at the end of
// that very frame or, once it has passed, from the state rollback kept of it. A board whose base
// frame goes by 300 frames without a copy is asked for whole.
//
// Both calls run on the board's thread at its frame end, after the backup decision of our board;
// what they capture they capture at the board's next safe point through `FrameEnd::request`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "m3/state/snapshots.hpp"

namespace tools {
class NetPlay;
namespace backup {
class Maker;
}
namespace rollback {
class Linked;
}
}  // namespace tools

namespace tools::net_frame {

// The board at its frame end as the hooks see it.
struct FrameEnd {
    // Runs the hook at the board's next safe point (its argument is ignored).
    std::function<void(std::function<void(unsigned)>)> request;
    m3::BoardStateFn walk;                                       // the board without its sound
    std::function<std::pair<uint64_t, uint64_t>()> ring_counts;  // taken, sent; null: no ring
    std::function<void()> ring_backed_up;  // empties the ring's queue for the board; may be null
};

class JoinBases {
public:
    // A base frame further back than this with no copy: the board is asked for whole.
    static constexpr uint64_t kBaseReach = 300;
    // The ring's counts are noted every this many frames (and at a base frame).
    static constexpr uint64_t kNoteEvery = 32;

    // Our own board `own` at frame `c` of a game of `seats` seats.
    static void own_frame_end(NetPlay& play, uint64_t seats, size_t own, uint64_t c,
                              rollback::Linked* linked, backup::Maker& maker, const FrameEnd& board);
    // Another board `k` at its frame `b`.
    static void board_frame_end(NetPlay& play, size_t k, size_t own, uint64_t b,
                                rollback::Linked* linked, uint64_t seats, const FrameEnd& board);
};

}  // namespace tools::net_frame
