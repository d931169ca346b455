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

bool LinkedRollback::may_end_after(uint64_t frame) { return ran_on_real_inputs(linked_, shared_.seats, frame); }

bool ran_on_real_inputs(tools::rollback::Linked& linked, uint64_t seats, uint64_t frame) {
    // A frame's RAM depends on the inputs read at the frame ends before it.
    tools::InputTable& table = linked.inputs;
    if (frame == 0) return true;
    const size_t rows = std::min<size_t>(seats == 0 ? 1 : seats, table.boards.size());
    for (size_t b = 0; b < rows; ++b)
        if (!table.input(b, frame - 1)) return true;  // stopped
    std::lock_guard<std::mutex> g(table.mutex);
    return table.wrong_from >= frame;
}

void RollbackDepths::note(uint64_t depth) {
    std::lock_guard<std::mutex> g(lock_);
    ++counts_[depth];
    ++since_.times;
    since_.most = std::max(since_.most, depth);
    since_sum_ += depth;
}

RollbackDepths::Since RollbackDepths::since_last() {
    std::lock_guard<std::mutex> g(lock_);
    Since out = since_;
    out.mean = out.times ? static_cast<double>(since_sum_) / static_cast<double>(out.times) : 0;
    since_ = {};
    since_sum_ = 0;
    return out;
}

std::string RollbackDepths::histogram() const {
    std::lock_guard<std::mutex> g(lock_);
    std::string out;
    for (const auto& [depth, count] : counts_)
        out += (out.empty() ? "" : ", ") + std::to_string(depth) + " x" + std::to_string(count);
    return out.empty() ? "none" : out;
}
