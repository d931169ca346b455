// The pace of one seat's stream, set from two signals the other PC echoes back: the one-way delay
// of our datagrams (its growth over the path's base delay shows a queue building) and the rate at
// which our bytes arrive. It probes in "start", backs off in "drain" when a queue builds, and
// "cruise"s just under the measured line rate. Delays are differences of two clocks (their
// receive time minus our send stamp): only their change matters, so the clock offset cancels.
//
// Every 32-bit stamp and delay is compared by the sign of its difference, so they wrap.
#pragma once

#include "net/session/piece_sender.hpp"

#include <cstdint>
#include <deque>
#include <utility>

namespace net {

enum PacePhase : int { kPhaseStart = 0, kPhaseDrain = 1, kPhaseCruise = 2 };

struct PaceController {
    double rate = 256000;
    double maximum_rate = 16'000'000;
    double line_rate = 0;
    int rtt_input = 100;  // ms
    int phase = kPhaseStart;
    bool drain_from_start = false;
    int slow_count = 0;
    std::int64_t phase_time = 0;  // 0: never updated
    std::int64_t step_time = 0;
    std::int64_t delay_time = 0;
    std::int64_t delivery_time = 0;
    bool busy = false;
    bool busy_last_step = false;
    std::deque<std::pair<std::int32_t, std::int64_t>> base_minima;  // {least delay µs, second}, at most 10
    std::deque<std::pair<std::int64_t, std::int32_t>> recent;       // {time ns, delay µs}, the last 30 ms
    double queue_delay = 0;  // ms
    double last_delay = 0;   // ms
    SentLog sent;
    struct Echo {
        std::uint32_t receive;  // µs, the peer's clock
        std::uint32_t stamp;    // µs, ours
        std::uint64_t bytes;    // what we had sent up to that stamp
    };
    std::deque<Echo> short_history;  // the last 80 ms of echoes
    std::deque<Echo> long_history;   // the last 300 ms
    double noise = 0;  // ms of delay forgiven as the path's standing queue, at most 50
    double drain_minimum = 1e9;
    double drain_maximum = 0;
    std::int64_t noise_time = 0;
    std::int64_t drain_minimum_time = 0;
    int growth_count = 0;
    double delivery_rate = 0;
    double sending_rate = 0;
};

PaceController reset_pace();
void note_sent(PaceController& c, std::uint32_t stamp, std::size_t size);
void delay_sample(PaceController& c, std::int32_t delay_us, std::int64_t now);
// stamp: our clock value the peer echoes; receive: the peer's clock when it came.
void take_echo(PaceController& c, std::uint32_t stamp, std::uint32_t receive, std::int64_t now);
bool delivery_lagging(const PaceController& c);
// Once a network turn; afterwards c.rate is the seat's pace.
void adjust_pace(PaceController& c, std::int64_t now, bool busy);

// A rate eased toward what was achieved: never below max(rate / 2, 32000). E is
// QUARREND_PACE_EASE (read once; 0.75 when unset or empty).
double eased_pace(double rate, std::uint64_t bytes, std::int64_t elapsed_ns);

const char* pace_phase_name(int phase);

}  // namespace net
