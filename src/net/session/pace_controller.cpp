/*
 * Echoes from the peer become delay and rate estimates, and these move a pace through three
 * phases. note_sent logs what went out; take_echo looks a returned stamp up in that log, hands the
 * delay to delay_sample and refreshes the delivery rate; adjust_pace then reads the results and
 * sets c.rate. They share one PaceController and take no lock, so calls on the same one must not
 * overlap. eased_pace uses none of that state.
 */
#include "net/session/pace_controller.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace net {

namespace {

constexpr std::int64_t kMs = 1'000'000;

// Unsigned subtraction wraps, so 5 minus 0xFFFFFFFB gives 10 across the rollover. The sign is
// right only while the two values lie less than 2^31 apart, about 35 minutes in µs.
std::int32_t signed_diff(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b); }
// The smaller of two wrapping delays.
std::int32_t least(std::int32_t a, std::int32_t b) {
    return signed_diff(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)) < 0 ? a : b;
}

// Text that is not a number reads as 0, which makes eased_pace return its floor.
double ease_factor() {
    static const double e = [] {
        const char* v = std::getenv("QUARREND_PACE_EASE");
        return v && *v ? std::atof(v) : 0.75;
    }();
    return e;
}

}  // namespace

PaceController reset_pace() { return PaceController{}; }

void note_sent(PaceController& c, std::uint32_t stamp, std::size_t size) { c.sent.add(stamp, size); }

// Keeps one minimum per second that had samples; the least of the last ten is the base, so a
// lasting rise in path delay becomes the new base once the older minima drop out.
void delay_sample(PaceController& c, std::int32_t v, std::int64_t now) {
    const std::int64_t second = now / 1'000'000'000;
    if (!c.base_minima.empty() && c.base_minima.back().second == second)
        c.base_minima.back().first = least(c.base_minima.back().first, v);
    else
        c.base_minima.emplace_back(v, second);
    while (c.base_minima.size() > 10) c.base_minima.pop_front();
    std::int32_t base = c.base_minima.front().first;
    for (const auto& m : c.base_minima) base = least(base, m.first);

    // Added before the trim, so the list is never empty when back() is read below. low spans 30 ms
    // and low3 only the last three samples, so low3 reacts sooner: with base 5000 and samples
    // 9000, 30000, 31000, 32000, queue_delay is 4 ms and last_delay 25 ms.
    c.recent.emplace_back(now, v);
    while (!c.recent.empty() && now - c.recent.front().first >= 30 * kMs + 1) c.recent.pop_front();
    std::int32_t low = c.recent.back().second;
    for (const auto& r : c.recent) low = least(low, r.second);
    std::int32_t low3 = c.recent.back().second;
    for (std::size_t i = c.recent.size() > 3 ? c.recent.size() - 3 : 0; i < c.recent.size(); ++i)
        low3 = least(low3, c.recent[i].second);
    auto over_base = [base](std::int32_t d) {
        return std::max(signed_diff(static_cast<std::uint32_t>(d), static_cast<std::uint32_t>(base)) / 1000.0, 0.0);
    };
    c.queue_delay = over_base(low);
    c.last_delay = over_base(low3);
    c.delay_time = now;
}

void take_echo(PaceController& c, std::uint32_t a, std::uint32_t b, std::int64_t now) {
    // The delay counts even when the stamp is no longer in the log; only the rates need the byte
    // count.
    delay_sample(c, signed_diff(b, a), now);
    const auto& log = c.sent.entries;
    std::uint64_t n = 0;
    bool found = false;
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
        if (it->first == a) {
            n = it->second;
            found = true;
            break;
        }
        // The search runs from the newest entry back, so an entry older than the stamp means it is
        // not there.
        if (signed_diff(it->first, a) < 0) break;
    }
    if (!found) return;
    const PaceController::Echo echo{b, a, n};
    // The front is dropped only while the next echo is itself 300 ms old, so the history still
    // spans the full window after trimming.
    c.long_history.push_back(echo);
    while (c.long_history.size() > 2 && signed_diff(b, c.long_history[1].receive) >= 300'000) c.long_history.pop_front();
    c.short_history.push_back(echo);
    while (c.short_history.size() > 1 && signed_diff(b, c.short_history[1].receive) >= 80'000) c.short_history.pop_front();
    const PaceController::Echo& f = c.short_history.front();
    const std::int32_t span = signed_diff(b, f.receive);
    // A shorter span would make the rate jumpy. 30000 bytes received over 100 ms but sent over 75
    // ms give a delivery rate of 300000 and a sending rate of 400000 bytes a second.
    if (span >= 60'000 && f.bytes < n) {
        const double delivered = static_cast<double>(n - f.bytes);
        c.delivery_rate = delivered * 1e6 / span;
        const std::int32_t sent_span = signed_diff(a, f.stamp);
        c.sending_rate = sent_span > 0 ? delivered * 1e6 / sent_span : c.delivery_rate;
        // Here the estimate can only rise; adjust_pace is what lowers it.
        c.line_rate = std::max(c.line_rate, c.delivery_rate);
        c.delivery_time = now;
    }
}

bool delivery_lagging(const PaceController& c) {
    // Below 10 ms of noise the histories are not consulted. Above it, 300 ms of arrivals must have
    // been sent in under 270 ms to count as lagging.
    if (c.noise < 10) return true;
    if (c.long_history.size() < 2) return false;
    const auto& f = c.long_history.front();
    const auto& l = c.long_history.back();
    const std::int32_t received = signed_diff(l.receive, f.receive);
    if (received <= 299'999 || f.bytes >= l.bytes) return false;
    const std::int32_t sent = signed_diff(l.stamp, f.stamp);
    if (sent < 1) return true;
    return received * 0.9 > sent;
}

void adjust_pace(PaceController& c, std::int64_t now, bool busy_now) {
    std::int64_t elapsed;
    if (c.phase_time == 0) {
        c.phase_time = c.step_time = now;
        elapsed = 0;
    } else {
        elapsed = now - c.step_time;
    }
    // Busy turns accumulate until the step ends, when the result moves to busy_last_step and a new
    // step begins.
    c.busy = c.busy || busy_now;
    const std::int64_t step = std::max(c.rtt_input, 20) * kMs;

    if (c.noise > 0 && now - c.noise_time > 10'000 * kMs) c.noise = 0;
    // Older measurements read as zero delay, so without echoes the pace is not held down by a
    // queue seen long ago.
    const bool fresh = c.delay_time != 0 && now - c.delay_time <= 250 * kMs - 1;
    const double q = fresh ? std::max(c.queue_delay - c.noise, 0.0) : 0;
    const double l = fresh ? std::max(c.last_delay - c.noise, 0.0) : 0;
    const bool rate_fresh = c.delivery_time != 0 && now - c.delivery_time <= 250 * kMs - 1;

    auto set_rate = [&](double k) {
        // With no line rate measured yet, the pace stays as it is.
        if (c.line_rate > 0) c.rate = std::min(c.maximum_rate, std::max(16000.0, k * c.line_rate));
    };
    auto factor = [&] { return l > 24 ? 0.25 : q > 10 ? 0.5 : c.drain_from_start ? 0.5 : 0.75; };
    auto enter_drain = [&](bool from_start) {
        c.drain_minimum_time = now;
        c.growth_count = 0;
        // Must be set before set_rate below, because factor() reads it.
        c.drain_from_start = from_start;
        // Starts above any real delay so that the first fresh sample replaces it.
        c.drain_minimum = 1e9;
        c.drain_maximum = 0;
        c.phase = kPhaseDrain;
        c.phase_time = now;
        set_rate(factor());
    };
    // Only a step that the pace held back tried the line: a stretch short of it (a window waiting
    // on a lost piece) delivers less than the line carries, and must not lower its estimate.
    auto back_off = [&] {
        if (rate_fresh && c.busy_last_step && delivery_lagging(c)) c.line_rate = std::min(c.delivery_rate, c.line_rate);
        enter_drain(false);
    };
    auto leave_for_cruise = [&] {
        c.drain_from_start = false;
        c.phase = kPhaseCruise;
        c.phase_time = now;
        set_rate(0.9);
    };

    const int phase = c.phase;
    const bool is_step = elapsed >= step;
    if (is_step) {
        c.busy_last_step = c.busy;
        c.busy = false;
        c.step_time = now;
    }
    if (phase == kPhaseStart) {
        bool to_drain = false;
        if (is_step) {
            if (rate_fresh) {
                // A single slow step may be chance, so it takes two in a row, or 4 ms of delay, to
                // end the start phase. Until then each busy step multiplies the pace by 1.5:
                // 256000, 384000, 576000.
                if (c.delivery_rate < 0.8 * c.sending_rate) {
                    ++c.slow_count;
                    to_drain = c.line_rate > 0 && (l >= 4 || c.slow_count >= 2);
                } else {
                    c.slow_count = 0;
                    to_drain = c.line_rate > 0 && l >= 4;
                }
                // Replaces the running maximum, which may hold a short burst, with the current
                // measurement.
                if (to_drain && c.busy_last_step) c.line_rate = c.delivery_rate;
            } else {
                c.slow_count = 0;
                to_drain = c.line_rate > 0 && l >= 4;
            }
            if (to_drain && c.busy_last_step) enter_drain(true);
            else if (c.busy_last_step) c.rate = std::min(1.5 * c.rate, c.maximum_rate);
        } else if (c.busy && c.line_rate > 0 && (l >= 4 || c.slow_count > 1)) {
            // Between steps, a queue seen while busy starts the drain at once instead of waiting
            // for the step to end.
            if (rate_fresh && c.busy_last_step) c.line_rate = c.delivery_rate;
            enter_drain(true);
        }
    } else if (phase == kPhaseCruise) {
        if (q > 5 || l > 24) {
            back_off();
        } else {
            if (is_step) {
                if (!c.busy_last_step) {
                    c.growth_count = 0;
                } else if (c.noise > 0) {
                    if (q < 5) {
                        // Growth speeds up with each step in a row: 1.03 at count 0, about 1.061
                        // at count 4, and 1.25 from count 27.
                        const double g = std::min(std::pow(1.03, c.growth_count * 0.25 + 1), 1.25);
                        c.line_rate = std::min(g * c.line_rate, c.maximum_rate);
                        ++c.growth_count;
                    } else {
                        c.growth_count = 0;
                    }
                } else if (q < 1) {
                    // With no noise allowance, growth needs a delay under 1 ms; from 1 to 5 ms the
                    // line rate holds.
                    c.line_rate = std::min(1.03 * c.line_rate, c.maximum_rate);
                    ++c.growth_count;
                } else {
                    c.growth_count = 0;
                }
            }
            set_rate(0.9);
        }
    } else if (phase == kPhaseDrain) {
        if (fresh) {
            // A fall of more than 1 ms shows the queue is still emptying, so the watch for a level
            // delay restarts.
            if (q < c.drain_minimum - 1) {
                c.drain_minimum_time = now;
                c.drain_minimum = c.drain_maximum = q;
            } else {
                c.drain_maximum = std::max(c.drain_maximum, q);
            }
        }
        if (!fresh || q < 2) {
            leave_for_cruise();
            return;
        }
        const std::int64_t lasted = now - c.phase_time;
        // -1 means it is too early to judge. A 30 ms step needs 200 ms in drain and then a 100 ms
        // level stretch; a 100 ms step needs 400 ms and 200 ms.
        std::int64_t w = -1;
        if (step < 50 * kMs && lasted > 200 * kMs - 1) w = 100 * kMs;
        else if (step >= 50 * kMs && lasted >= 4 * step) w = 2 * step;
        if (w >= 0 && now - c.drain_minimum_time >= w && c.drain_maximum <= 50) {
            c.noise_time = now;
            // A delay that stops falling is taken as part of the path, so later readings subtract
            // it. A minimum of 12 and maximum of 20 add 15 ms.
            c.noise = std::min(std::max(c.drain_maximum - 5, c.drain_minimum) + c.noise, 50.0);
            leave_for_cruise();
            return;
        }
        if (!rate_fresh) {
            set_rate(factor());
        } else if (q > 5 || l > 24) {
            if (c.busy_last_step && delivery_lagging(c)) c.line_rate = std::min(c.delivery_rate, c.line_rate);
            set_rate(factor());
        } else {
            set_rate(c.drain_from_start ? 0.5 : 0.75);
        }
    }
}

double eased_pace(double rate, std::uint64_t bytes, std::int64_t elapsed_ns) {
    const double floor = std::max(rate / 2, 32000.0);
    const double seconds = static_cast<double>(elapsed_ns) / 1e9;
    const double achieved = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
    // At rate 200000, achieving 150000 with factor 0.75 gives 112500, while achieving 40000 gives
    // the floor of 100000. A zero or negative period counts as nothing achieved.
    if (achieved < rate / 4) return floor;
    return std::max(std::min(achieved * ease_factor(), rate), floor);
}

const char* pace_phase_name(int phase) {
    switch (phase) {
        case kPhaseStart: return "start";
        case kPhaseDrain: return "drain";
        case kPhaseCruise: return "cruise";
        default: return "?";
    }
}

}  // namespace net
