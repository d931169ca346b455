// Answering a request for every board's state: see state_request.hpp.
#include "tools/state_request.hpp"

#include "net/session/session.hpp"
#include "tools/net_play.hpp"

#include <chrono>

namespace tools {

namespace {

// A host with sharers takes the state this far ahead: every sharer is still before it.
constexpr uint64_t kSharedAhead = 45;
// Without them, at the frame after next.
constexpr uint64_t kAlone = 2;

}  // namespace

int64_t PlayStateRoom::now_ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}
bool PlayStateRoom::take_request() { return play_.every_board_wanted.exchange(false); }
uint64_t PlayStateRoom::take_asked_frame() {
    return play_.session && play_.session->take_share_pending() ? play_.session->share_frame() : 0;
}
std::array<bool, 4> PlayStateRoom::playing() {
    std::array<bool, 4> out{};
    if (!play_.session) return out;
    const auto seats = play_.session->seat_overview();
    for (size_t s = 0; s < out.size(); ++s) out[s] = seats[s].playing;
    return out;
}
uint64_t PlayStateRoom::inputs_in(uint64_t seat) {
    return play_.session && seat < 4 ? play_.session->inputs_end(static_cast<uint8_t>(seat)) : 0;
}
bool PlayStateRoom::share_at(uint64_t frame) { return play_.session && !play_.session->ask_for_parts(frame).empty(); }

void answer_state_request(StateRequest& r, StateRequestRoom& room, bool rollback, uint64_t seat, uint64_t F,
                          std::atomic<uint64_t>& due) {
    const auto ask = [&] {
        if (r.state_asked) return;
        r.state_asked = true;
        r.state_asked_at = room.now_ns();
    };
    const auto schedule = [&] { due.exchange(F + kAlone); };

    // 1. A request waiting for inputs: released once every other playing seat's are in past F.
    if (r.state_asked && due == 0) {
        const std::array<bool, 4> playing = room.playing();
        bool in = true;
        for (uint64_t s = 0; s < playing.size() && in; ++s)
            if (s != seat && playing[s]) in = F + 1 < room.inputs_in(s);
        if (in) {
            schedule();
            r.state_asked = false;
        }
    }
    // 2, 3. Every board runs here.
    const uint64_t n = room.take_asked_frame();
    if (n > 0 && due == 0 && !r.state_asked && F + 1 < n) due = n;
    if (due == 0 && !r.state_asked && room.take_request()) {
        if (room.share_at(F + kSharedAhead))
            due = F + kSharedAhead;
        else if (rollback)
            ask();
        else
            schedule();
    }
}

}  // namespace tools
