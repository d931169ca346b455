// The frame steps' rollback over the linked boards' rollback record: a re-run frame is the
// record's `running_again`, the rewind mark its board's rewound flag, and the frame end the
// rollback's frame end, which asks the board's guest for a snapshot at its next safe point.
// One adapter a board, made and called on that board's thread.
#pragma once

#include "run/frame_step.hpp"
#include "run/shared.hpp"
#include "tools/rollback/frame_end.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// How deep the goings back went (frames run again each time): noted by the boards' meeting, read
// by the status line once a second and at the end.
class RollbackDepths {
public:
    struct Since {
        uint64_t times = 0, most = 0;
        double mean = 0;
    };
    void note(uint64_t depth);
    // The goings back since the last call.
    Since since_last();
    // "none", or each depth seen with its count: "1 x30, 2 x12".
    std::string histogram() const;

private:
    mutable std::mutex lock_;
    std::map<uint64_t, uint64_t> counts_;
    Since since_;
    uint64_t since_sum_ = 0;
};

// Waits for every seat's input of the frames before `frame`; false while one of them was guessed
// wrong (the boards' next meeting goes back, and the frame runs again). True when the table stops.
bool ran_on_real_inputs(tools::rollback::Linked& linked, uint64_t seats, uint64_t frame);

class LinkedRollback final : public Rollback {
public:
    // From `Shared`: `rollback_from`, the first frame that may run on a guess (all ones: none yet,
    // while this PC catches up; frame ends before it take no snapshots, the two before it always
    // do), the seat count, and the board's slot of `frames_ended`, written at each frame end.
    // `seat_idle_at` null: no play record; the record's certain boards stay as they are.
    LinkedRollback(tools::rollback::Linked& linked, Shared& shared, tools::net_frame::RequestSnapshot request,
                   const tools::net_frame::SeatIdleAt* seat_idle_at = nullptr)
        : linked_(linked), shared_(shared), request_(std::move(request)), seat_idle_at_(seat_idle_at) {}

    bool is_rerun(size_t board, uint64_t frame) override { return linked_.running_again(board, frame); }
    bool take_rewind_mark(size_t board) override { return linked_.take_rewound(board); }
    void frame_end(size_t board, uint64_t frame, bool shown) override;
    bool may_end_after(uint64_t frame) override;

private:
    tools::rollback::Linked& linked_;
    Shared& shared_;
    tools::net_frame::RequestSnapshot request_;
    const tools::net_frame::SeatIdleAt* seat_idle_at_;
};
