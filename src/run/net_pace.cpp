// The frame pace's view of a network game: see net_pace.hpp.
#include "run/net_pace.hpp"

#include "net/event_log.hpp"
#include "net/session/session.hpp"
#include "tools/input_table.hpp"
#include "tools/net_play.hpp"

#include <algorithm>
#include <mutex>

// Answers the frame pace from the play record, its session and its input table, and passes marks
// and sync events the other way. Without a session no state is waited for and the catch-up frame
// is 0; without an input table there is no front to follow.
bool NetPlayPace::waiting_for_state() { return play_.session && play_.session->asked_for_boards(); }

uint64_t NetPlayPace::catch_up_frame() { return play_.session ? play_.session->catch_up_frame() : 0; }

std::pair<int64_t, int64_t> NetPlayPace::lead(uint64_t board, uint64_t frame) {
    const tools::SeatLead lead = play_.seat_lead(board, frame);
    return {lead.ahead, lead.behind};
}

std::optional<uint64_t> NetPlayPace::inputs_in_to() {
    if (!play_.inputs) return std::nullopt;
    std::optional<uint64_t> least;
    tools::InputTable& table = *play_.inputs;
    for (size_t s = 0; s < std::min<uint64_t>(seats_, table.boards.size()); ++s) {
        // One seat at a time: the session's thread pushes meanwhile.
        std::lock_guard<std::mutex> g(table.mutex);
        const tools::BoardInputs& row = table.boards[s];
        // A seat that hasn't started doesn't hold the result down: ends of 500 and 480 beside an
        // unstarted seat give 480, and no started seat at all gives no value.
        if (!row.started) continue;
        least = least ? std::min(*least, row.end) : row.end;
    }
    return least;
}

void NetPlayPace::paced(uint64_t frame, int64_t deadline) { play_.set_paced_mark(frame, deadline); }

void NetPlayPace::sync_event(uint64_t ahead, uint64_t behind, std::string text) {
    // Two separate stores, so a reader in between can pair the new ahead with the old behind.
    last_ahead_ = ahead;
    last_behind_ = behind;
    net::events::record(net::events::Kind::sync, net::events::kNoSeat, net::events::kNoSeat, ahead, behind,
                        std::move(text));
}
