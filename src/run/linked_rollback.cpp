// The frame steps' rollback over the linked boards' rollback record: see linked_rollback.hpp.
#include "run/linked_rollback.hpp"

#include <algorithm>
#include <mutex>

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

bool LinkedRollback::may_end_after(uint64_t frame) {
    // A frame's RAM depends on the inputs read at the frame ends before it.
    tools::InputTable& table = linked_.inputs;
    if (frame == 0) return true;
    const size_t seats = std::min<size_t>(shared_.seats == 0 ? 1 : shared_.seats, table.boards.size());
    for (size_t b = 0; b < seats; ++b)
        if (!table.input(b, frame - 1)) return true;  // stopped
    std::lock_guard<std::mutex> g(table.mutex);
    return table.wrong_from >= frame;
}
