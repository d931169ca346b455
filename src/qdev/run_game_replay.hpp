// run-game's --replay B@F:T: board B's backup copy is made at frame F as a seat would get it, with
// the link packets it takes after it and its inputs; once the boards have run past T, the copy is run
// on to T on a board of its own and its whole state compared with the board's own at T.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/backup/copies.hpp"
#include "tools/backup/packet_history.hpp"

struct Shared;
namespace m3 {
class LinkRing;
struct RomSet;
}  // namespace m3
namespace recomp {
class Board;
}

namespace qdev {

class OptionTable;

struct ReplaySpec {
    uint64_t board = 0, from = 0, to = 0;
    bool on = false;
};

void replay_options(OptionTable& t, ReplaySpec& spec);

class BackupReplayRun {
public:
    explicit BackupReplayRun(const ReplaySpec& spec) : spec_(spec) {}
    // After the boards are made: the ring's packets to the board go into its history.
    void watch_ring(m3::LinkRing* ring);
    // The board's step before each frame end (its board thread).
    void before_frame(recomp::Board& board, const m3::LinkRing* ring);
    // Once the boards have stopped: the verdict printed; the exit code.
    int finish(const m3::RomSet& rom, const Shared& shared);

private:
    const ReplaySpec& spec_;
    tools::backup::PacketHistory history_;
    tools::backup::Copy copy_;
    std::map<uint64_t, std::array<uint8_t, 4>> inputs_;  // written at the end of each frame
    std::vector<uint8_t> own_state_;
    uint64_t own_taken_ = 0;
    std::string failed_;
};

}  // namespace qdev
