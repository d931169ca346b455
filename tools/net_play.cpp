#include "tools/net_play.hpp"

#include "net/session/session.hpp"

namespace tools {

NetPlay::NetPlay(InputTable& table, uint64_t game_value, Log log_line)
    : value(game_value), log(std::move(log_line)), inputs(&table) {}

void NetPlay::set_callbacks(KeptState kept, ProblemEvent problem) {
    std::lock_guard lock(problem_lock);
    game_callback = std::move(kept);
    problem_event = std::move(problem);
}

// The callbacks run under the lock, so that leaving, which empties them, waits for a call under way.
void NetPlay::keep_state(uint64_t frame, const std::vector<uint8_t>& packed) {
    std::lock_guard lock(problem_lock);
    if (game_callback) game_callback(frame, packed);
}

void NetPlay::note_problem(const std::string& kind, const std::string& text, uint64_t frame) {
    std::lock_guard lock(problem_lock);
    if (problem_event) problem_event(kind, text, frame);
}

void NetPlay::set_paced_mark(uint64_t frame, int64_t deadline) {
    std::lock_guard lock(pacing_lock);
    paced_frame = frame;
    paced_deadline = deadline;
}

std::pair<uint64_t, int64_t> NetPlay::paced_mark() const {
    std::lock_guard lock(pacing_lock);
    return {paced_frame, paced_deadline};
}

SeatLead NetPlay::seat_lead(uint64_t seat, uint64_t our_frame) const {
    if (!session) return {};
    return tools::seat_lead(seat_reports(session->seat_overview(), seat, our_frame), session->timing_plan(), seat);
}

Estimate NetPlay::room_frame_estimate(uint64_t our_seat) const {
    if (!session) return {};
    return tools::room_frame_estimate(seat_reports(session->seat_overview(), our_seat, 0), session->timing_plan(),
                                      our_seat);
}

}  // namespace tools
