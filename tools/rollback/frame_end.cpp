/*
 * Passes the idle seats for frame d + 1 to the rollback, then decides whether to request a save of
 * frame d.
 */
#include "tools/rollback/frame_end.hpp"

#include <mutex>
#include <vector>

namespace tools::net_frame {

void rollback_frame_end(rollback::Linked& linked, const SeatIdleAt* seat_idle_at, bool rollback_on, size_t seats,
                        size_t board, uint64_t d, uint64_t e, const RequestSnapshot& request_snapshot) {
    if (seat_idle_at && *seat_idle_at && rollback_on) {
        std::vector<bool> idle(seats);
        for (size_t i = 0; i < seats; ++i) idle[i] = (*seat_idle_at)(i, d + 1);
        std::lock_guard<std::mutex> g(linked.decision_mutex);
        linked.certain_boards = std::move(idle);
    }
    if (e != 0) {
        // With e = 100, frames 98 and 99 are saved and earlier ones skipped.
        if (d + 1 == e || d + 2 == e) {
            request_snapshot([&linked, board, d](unsigned) { linked.save(board, d); });
            return;
        }
        if (d < e) return;
    }
    // Frame e itself is saved without asking, and so is frame 0 when e is 0.
    if (d != e && !linked.needs_snapshot(d)) return;
    request_snapshot([&linked, board, d](unsigned) { linked.save(board, d); });
}

}  // namespace tools::net_frame
