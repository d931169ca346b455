// The frame steps' rollback over the linked boards' rollback record: see linked_rollback.hpp.
#include "run/linked_rollback.hpp"

void LinkedRollback::frame_end(size_t board, uint64_t frame, bool) {
    // The rollback's frame end takes 0 for a game whose every frame may be guessed.
    const uint64_t from = shared_.rollback_from.load();
    const uint64_t target = from <= 1 ? 0 : from;
    bool asked = false;
    const tools::net_frame::RequestSnapshot request = [&](std::function<void(unsigned)> take) {
        asked = true;
        request_(std::move(take));
    };
    tools::net_frame::rollback_frame_end(linked_, seat_idle_at_, true, shared_.seats, board, frame, target, request);
    if (board < kBoardSlots) {
        if (asked) shared_.snapshots_asked[board] = frame;
        shared_.frames_ended[board] = frame;
    }
}
