/*
 * Paces are set here from resend counts and rising round trips, mostly in steps that grow by a
 * quarter or cut back. The callers hold the state and pass it in.
 */
#include "net/session/pace_rules.hpp"

#include "net/session/pace_controller.hpp"

#include <algorithm>

namespace net {

namespace {
constexpr std::int64_t kSecond = 1'000'000'000;
}

bool note_rtt(int& least_rtt, int rtt) {
    if (rtt < 0) return false;
    // A negative least means none is known yet. With a least of 30, 70 is not rising and 71 is.
    if (least_rtt < 0) {
        least_rtt = rtt;
        return false;
    }
    least_rtt = std::min(least_rtt, rtt);
    return least_rtt + 40 < rtt;
}

double rate_step(double r, std::uint32_t sent, std::uint32_t resent, bool rising, std::uint64_t bytes,
                 std::int64_t period_ns) {
    if (sent > 99) {
        // Of 100 sent, 5 resent still allows growth and 6 eases the pace.
        if (resent <= sent / 20 && !rising) return std::min(1.25 * r, kMaxPace);
        return eased_pace(r, bytes, period_ns);
    }
    if (resent >= 5) return eased_pace(r, bytes, period_ns);
    if (sent >= 16) return rising ? eased_pace(r, bytes, period_ns) : std::min(1.25 * r, kMaxPace);
    // Under 16 sent with few resends is too little evidence to change anything.
    return r;
}

void cap_step(Pace& cap, bool any_player_rising, std::int64_t now) {
    if (now - cap.step_time <= kSecond) return;
    if (any_player_rising) {
        cap.tokens = 0;
        cap.rate = std::max(cap.rate / 2, 16000.0);
        cap.not_before = now + kSecond;
    } else {
        cap.rate = std::min(1.25 * cap.rate, 4'000'000.0);
    }
    cap.step_time = now;
}

void watcher_rate_step(Pace& pace, bool on_this_network, std::uint32_t& sent, std::uint32_t& resent,
                       std::int64_t now) {
    // A zero step time marks the first call, which only sets the starting rate.
    if (pace.step_time == 0) {
        pace.rate = on_this_network ? 8'000'000 : 1'000'000;
        pace.step_time = now;
        return;
    }
    if (now - pace.step_time <= kSecond - 1) return;
    const bool halve = sent >= 100 ? resent > sent / 20 : resent >= 5;
    const bool grow = sent >= 100 ? !halve : !halve && sent > 15;
    if (halve) pace.rate = std::max(pace.rate / 2, 32000.0);
    else if (grow) pace.rate = std::min(pace.rate * 1.25, kMaxPace);
    // Cleared in the caller's counters, so each step judges only its own period.
    sent = resent = 0;
    pace.step_time = now;
}

bool on_this_network(const Address& address, bool simulated_line_out) {
    return !address.relayed && is_private(address.ip) && !simulated_line_out;
}

}  // namespace net
