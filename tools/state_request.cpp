// Answering a request for every board's state: see state_request.hpp.
#include "tools/state_request.hpp"

#include "net/session/session.hpp"
#include "tools/net_play.hpp"

#include <chrono>
#include <cstdio>

namespace tools {

namespace {

// A host with sharers takes the state this far ahead: every sharer is still before it.
constexpr uint64_t kSharedAhead = 45;
// Without them, at the frame after next.
constexpr uint64_t kAlone = 2;
// Our board keeps its make-whole mark this many frames past the answer.
constexpr uint64_t kWholeFrames = 10;

void say(const std::function<void(const std::string&)>& print, const std::string& prefix, const char* text,
         uint64_t F) {
    char line[200];
    std::snprintf(line, sizeof line, text, prefix.c_str(), static_cast<unsigned long long>(F));
    if (print) {
        print(line);
    } else {
        std::fputs(line, stdout);
        std::fflush(stdout);
    }
}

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
                          std::atomic<uint64_t>& due, StateRequestGame* game, const std::string& prefix,
                          const std::function<void(const std::string&)>& print) {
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
    const auto ask_or_schedule = [&] {
        if (rollback)
            ask();
        else
            schedule();
    };
    // 2, 3. Every board runs here.
    const uint64_t n = room.take_asked_frame();
    if (!game) {
        if (n > 0 && due == 0 && !r.state_asked && F + 1 < n) due = n;
        if (due == 0 && !r.state_asked && room.take_request()) {
            if (room.share_at(F + kSharedAhead))
                due = F + kSharedAhead;
            else
                ask_or_schedule();
        }
        return;
    }

    // 4. One-board mode: every board whole here first (a sharer's frame means nothing here).
    if (due == 0 && !r.state_asked && room.take_request()) {
        if (game->all_others_shadows() && !game->copy_pending()) {
            game->whole_for_state(true);
            r.whole_until = F + kWholeFrames;
            ask_or_schedule();
        } else {
            bool stopped = false;
            if (game->has_copies()) {
                for (const StateRequestGame::Other& o : game->others()) {
                    if ((o.whole_here && o.marked_whole) || !o.nowhere_whole) continue;
                    say(print, prefix,
                        "%s: every board's state asked for at frame %llu: a board whose player went is had "
                        "nowhere whole, none sent\n",
                        F);
                    stopped = true;
                    break;
                }
            }
            if (!stopped) {
                say(print, prefix, "%s: every board's state asked for at frame %llu: every board whole here first\n", F);
                game->whole_for_state(true);
                r.whole_first = true;
            }
        }
    }
    // 5. The boards made whole: the answer goes.
    if (r.whole_first && due == 0 && game->all_others_shadows() && !game->copy_pending()) {
        ask_or_schedule();
        r.whole_first = false;
        r.whole_until = F + kWholeFrames;
    }
    // 6. The mark has run its frames.
    if (r.whole_until != 0 && F >= r.whole_until && due == 0 && !r.state_asked) {
        game->whole_for_state(false);
        r.whole_until = 0;
    }
}

}  // namespace tools
