// A simulated line for tests: the session passes its datagrams through one line each way, which
// limits their rate, queues, delays, spreads and bunches them and loses some. Off unless the
// QUARREND_TEST_* variables below ask for it; read once, when a session is made.
//
// Rates are bytes per second, times of day steady-clock nanoseconds, delays milliseconds, and step
// times seconds since the line's start.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace net {

using LineStep = std::pair<double, double>;  // (seconds since the start, value)
using LineSteps = std::vector<LineStep>;

struct TestLineConfig {
    double up = 0;            // up line rate (0: no limit)
    double up_queue = 1000;   // most ms of backlog the up line holds
    LineSteps up_steps;       // later up rates
    double cross = 0;         // rate other traffic takes on the up line
    double greedy = 0;        // fixed extra delay on the up line, ms
    double down = 0;
    double down_queue = 1000;
    LineSteps down_steps;
    LineSteps out;            // up line delay in ms, by time
    double in = 0;            // down line delay, ms
    double jitter = 0;        // up line: up to this many ms more, at random
    double spike = 0;         // up line: stall length, ms ...
    double spike_period = 0;  // ... at the start of every period of this many seconds
    double loss = 0;          // up line: chance 0 to 1 of a lone loss
    double burst = 0;         // up line: chance 0 to 1 of a burst of losses
    int burst_length = 0;     // datagrams lost in a burst, the first included
    double bunch = 0;         // up line: datagrams come out only at multiples of this many ms

    // QUARREND_TEST_LINK, _LATENCY, _LATENCY_IN, _JITTER and _LINE, in that order, each over
    // what came before.
    static TestLineConfig from_environment();
    // The same from any source of variables (nullptr: not set).
    static TestLineConfig from_variables(const std::function<const char*(const char*)>& get);
};

// "rate[@seconds];..." in KB/s, sorted by time and then by rate.
LineSteps parse_rate_steps(const char* text);

class TestLine {
public:
    static constexpr std::uint32_t kUpSeed = 12345;
    static constexpr std::uint32_t kDownSeed = 54321;

    static TestLine up_line(const TestLineConfig& config, std::int64_t start_ns);
    static TestLine down_line(const TestLineConfig& config, std::int64_t start_ns);

    // true when the line does anything at all.
    bool active() const;
    // When a datagram of `bytes` handed to the line at now_ns comes out, or nothing when it is lost.
    std::optional<std::int64_t> departure(std::uint64_t bytes, std::int64_t now_ns);

    // The line's next random number in [0, 1).
    double next_random();

    double rate = 0;
    double queue_ms = 1000;
    double cross = 0;
    double greedy = 0;
    LineSteps rate_steps;
    LineSteps delay_steps;
    double jitter = 0;
    double spike = 0;
    double spike_period = 0;
    double loss = 0;
    double burst = 0;
    double bunch = 0;
    int burst_length = 0;
    std::int64_t start = 0;
    std::uint32_t random = kUpSeed;
    std::int64_t busy_until = 0;
    std::int64_t last_out = 0;
    int burst_left = 0;
};

}  // namespace net
