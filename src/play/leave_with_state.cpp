// Leaving with this board's state: see leave_with_state.hpp.
#include "play/leave_with_state.hpp"

#include "net/session/session.hpp"
#include "tools/net_play.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr int64_t kStateWaitNs = 3'000'000'000;
constexpr int64_t kDrainWaitNs = 10'000'000'000;

}  // namespace

bool leave_with_state(const LeaveWithState& l) {
    Shared& sh = l.shared;
    if (!sh.one_board || sh.one_board_from == ~0ull) return false;
    // The caller's clock and sleep replace the real ones when given, so both waits below can run
    // without real time passing.
    const auto now = [&] {
        if (l.now_ns) return l.now_ns();
        return int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count());
    };
    const auto nap = [&] {
        if (l.sleep)
            l.sleep();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    // The board thread leaves 30 frames on and sends the state there; nobody asking for it (left)
    // has nothing to wait for.
    sh.leaving = true;
    // The first wait ends at the state sent, at left, or after 3 s, whichever comes first.
    const int64_t first = now();
    while (!sh.state_sent && !sh.left && now() - first < kStateWaitNs) nap();
    // The second wait has its own start, so a state that took the full 3 s still leaves 10 s for
    // the queues: about 13 s at most. It follows the first so that the state just sent can drain
    // too.
    const int64_t second = now();
    while (l.drained && !l.drained() && now() - second < kDrainWaitNs) nap();
    // The wording reads state_sent, so it has to be built before the resets below.
    const std::string line = std::string("quarrend: ") +
                             (sh.state_sent ? "this board's state sent, leaving" : "leaving without this board's state sent") +
                             "\n";
    print_line(l.print, line);
    sh.leaving = false;
    sh.state_sent = false;
    sh.leave_by_board = false;
    sh.leave_after = 0;
    return true;
}

// A null play record has no backups to wait for; one link among the four with anything queued is
// enough for false.
bool network_drained(tools::NetPlay* play, net::Session* session) {
    if (play && !play->backups_idle()) return false;
    if (!session) return true;
    for (std::uint8_t s = 0; s < 4; ++s)
        if (session->link_stats(s).queued != 0) return false;
    return true;
}
