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
#include <utility>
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
    bool in_base = false;  // the buffers are the maker's kept base (the newest kept state's)
};

// The board's buffers as of the newest kept state, brought up to date at each keep by copying only
// the pages written since the one before (a page watcher of its own): a whole copy of the board at
// every backup frame cost milliseconds on the board's thread.
class KeptBase {
public:
    KeptBase() = default;
    ~KeptBase();
    KeptBase(KeptBase&& other) noexcept { *this = std::move(other); }
    KeptBase& operator=(KeptBase&& other) noexcept;
    KeptBase(const KeptBase&) = delete;
    KeptBase& operator=(const KeptBase&) = delete;

    // The board's small state now into `small`; its buffers into the base.
    void keep(const m3::BoardStateFn& board, std::vector<uint8_t>& small);
    const std::vector<std::vector<uint8_t>>& buffers() const { return buffers_; }
    // The pages written since `forget_changes` (each region's, ascending); none known when the
    // base was made whole since.
    std::optional<std::vector<std::vector<uint64_t>>> changes() const;
    void forget_changes();

private:
    void unwatch();

    std::vector<std::pair<uint8_t*, uint64_t>> regions_;
    std::vector<std::vector<uint8_t>> buffers_;
    std::vector<std::set<uint64_t>> changed_;
    bool whole_since_ = true;
    int32_t watcher_ = -1;
    std::vector<uint64_t> scratch_;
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
    KeptBase base;
    // The newest save of `snapshots` from which the base's changes count, while its copy is the base's.
    uint64_t base_frame = 0;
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
