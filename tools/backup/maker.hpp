// The backup maker of one board: after the board's frame it takes a snapshot into a store of its own
// (apart from rollback's), remembers which pages the last 64 snapshots changed, collects the pages
// of seats that couldn't be sent to for a while, and writes the backup messages (message.hpp).
// Network play decides which seat gets which message, packs and sends them; the maker writes plain
// bytes only and runs on the board's frame-end thread alone, so it has no lock.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "m3/state/snapshots.hpp"
#include "tools/backup/message.hpp"

namespace tools::backup {

// Region index to the indexes of its 4096-byte pages.
using PageSet = std::map<uint32_t, std::set<uint32_t>>;

// A board's state kept until its frame is final (rollback runs): the buffers in region order, the
// rest of the state, and the link counters with it.
struct SettledState {
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<uint8_t> state;
    uint64_t taken = 0;
    uint64_t sent = 0;
};

class Maker {
public:
    struct Held {
        uint64_t base = 0;  // the frame of the last message the seat was given
        PageSet pages;      // changed since then
    };
    struct Changed {
        uint64_t frame = 0;
        PageSet pages;  // changed from the snapshot before `frame` up to it
    };
    static constexpr size_t history_limit = 64;

    std::map<uint64_t, SettledState> settled_states;
    std::map<uint8_t, Held> held;  // by the seat's board index
    std::deque<Changed> history;   // newest last
    m3::Snapshots snapshots;
    uint64_t frame = 0;  // also the frame of the last backup taken
    uint64_t previous_frame = 0;  // 0: none, and no seat has a base to build on
    uint64_t taken = 0;
    uint64_t sent = 0;
    // A backup asked of the board and not taken yet: no other is asked meanwhile.
    bool busy = false;

    // After the board's game step for `new_frame`; `board` walks the board's state.
    void take(uint64_t new_frame, const m3::BoardStateFn& board, uint64_t taken_then, uint64_t sent_then);
    // The same from the settled state kept for exactly `new_frame`, which is used up.
    void take_settled(uint64_t new_frame, const m3::BoardStateFn& board);
    // The board's state at `at_frame` kept until that frame is final (rollback may run it again).
    void keep(uint64_t at_frame, const m3::BoardStateFn& board, uint64_t taken_then, uint64_t sent_then);
    void taken_now(uint64_t new_frame, uint64_t taken_then, uint64_t sent_then);
    // A seat that can't be sent to now collects the pages until `make_for` serves it.
    void hold(uint8_t seat);

    std::vector<uint8_t> changes() const;
    std::vector<uint8_t> make_for(uint8_t seat);
    // For a seat that holds `held_frame`; nothing when the history doesn't reach back to it, or it
    // claims a frame this board hasn't got to.
    std::optional<std::vector<uint8_t>> changes_since(uint64_t held_frame) const;
    std::vector<uint8_t> make_whole() const;

    void write_header(std::vector<uint8_t>& out, Kind kind, uint64_t base) const;
    void write_state(std::vector<uint8_t>& out) const;

private:
    PageSet newest_pages() const;
    void write_pages(std::vector<uint8_t>& out, const PageSet& pages) const;
};

}  // namespace tools::backup
