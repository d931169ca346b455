/*
 * Imitates a slow or lossy network line by working out when each datagram would leave it, or that
 * it is lost. from_variables() turns text settings into a TestLineConfig, and up_line() and
 * down_line() copy one direction of it into a TestLine with its own random state. departure() then
 * takes each datagram through queue, loss, delay, jitter, stall and bunching in that order. It
 * carries the backlog, the burst count and the last departure from call to call, so datagrams must
 * be passed in sending order.
 */
#include "net/transport/test_line.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace net {

namespace {

// Numbers read as strtod reads them: a text that is no number reads as 0.
double number(const char* text) { return std::strtod(text, nullptr); }

// Reads a list such as "40,80@10": 40 ms from second 0, then 80 ms from second 10. The text gives
// the delay first, but a step stores the time first. Reading stops at the first piece that is no
// number and keeps the steps before it.
void read_latency(const char* text, LineSteps& out) {
    const char* p = text;
    for (;;) {
        char* end = nullptr;
        double ms = std::strtod(p, &end);
        if (end == p) return;
        double seconds = 0;
        p = end;
        if (*p == '@') {
            seconds = std::strtod(p + 1, &end);
            p = end;
        }
        out.push_back({seconds, ms});
        if (*p != ',') return;
        ++p;
    }
}

// Rates are given in units of 1024 bytes per second and losses in percent, so "up=64" gives 65536
// and "loss=2" gives 0.02. An unknown key changes nothing.
void read_line_item(const std::string& key, const std::string& value, TestLineConfig& c) {
    const double v = number(value.c_str());
    if (key == "up") c.up = v * 1024;
    else if (key == "down") c.down = v * 1024;
    else if (key == "cross") c.cross = v * 1024;
    else if (key == "greedy") c.greedy = v;
    else if (key == "upqueue") c.up_queue = v;
    else if (key == "downqueue") c.down_queue = v;
    else if (key == "upsteps") c.up_steps = parse_rate_steps(value.c_str());
    else if (key == "downsteps") c.down_steps = parse_rate_steps(value.c_str());
    else if (key == "out") c.out = {{0.0, v}};
    else if (key == "in") c.in = v;
    else if (key == "jitter") c.jitter = v;
    else if (key == "spike") std::sscanf(value.c_str(), "%lf@%lf", &c.spike, &c.spike_period);
    else if (key == "loss") c.loss = v / 100;
    else if (key == "burst") {
        // "%lf@%d", with the count held to int's range rather than overflowing it.
        char* end = nullptr;
        const double percent = std::strtod(value.c_str(), &end);
        long count = 0;
        // strtol holds an oversized count to long's range, and the clamp below brings it into
        // int's. "5@3" gives 0.05 and 3; a plain "5" leaves the count at 0, which departure()
        // treats as a single loss.
        if (end != value.c_str() && *end == '@') count = std::strtol(end + 1, nullptr, 10);
        c.burst = end == value.c_str() ? 0 : percent / 100;
        c.burst_length = static_cast<int>(std::clamp(count, 0L, long{INT_MAX}));
    } else if (key == "bunch") c.bunch = v;
}

// Times stay within ±2^62 ns (146 years) and sums saturate, so settings such as a rate of 1e-300 or
// a delay of "nan" give far-off times rather than overflowing.
constexpr double kFar = 4611686018427387904.0;

std::int64_t to_ns(double ns) {
    // NaN is the one value unequal to itself. It would pass through the clamp, and casting it to
    // an integer is undefined.
    if (!(ns == ns)) return 0;
    return static_cast<std::int64_t>(std::clamp(ns, -kFar, kFar));
}

std::int64_t ms_to_ns(double ms) { return to_ns(ms * 1e6); }

std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // A sum overflows only when both terms have the same sign, so b's sign alone tells the
    // direction.
    return b > 0 ? INT64_MAX : INT64_MIN;
}

// The minimal standard generator: x * 48271 mod (2^31 - 1), without a division (2^31 is 1 modulo
// the prime, so the high part folds onto the low).
inline std::uint32_t lehmer(std::uint32_t& state) {
    std::uint64_t p = std::uint64_t{state} * 48271u;
    std::uint64_t r = (p & 0x7FFFFFFFu) + (p >> 31);
    // The high part is below 48271, so the sum exceeds the prime by less than the prime and one
    // subtraction is enough. From a nonzero state below the prime the result stays between 1 and
    // 2^31 - 2; a state of 0 would stay 0.
    if (r >= 0x7FFFFFFFu) r -= 0x7FFFFFFFu;
    state = static_cast<std::uint32_t>(r);
    return state;
}

// A number in [0, 1) from two outputs: 62 bits of them cut to 53.
inline double uniform(std::uint32_t& state) {
    for (;;) {
        std::uint64_t g1 = lehmer(state), g2 = lehmer(state);
        // Each output less 1 is a digit in base 2^31 - 2, so the two form one number just under
        // 2^62.
        std::uint64_t s = (g1 - 1) + (g2 - 1) * 2147483646ull;
        double u = static_cast<double>(s / 511) * 0x1p-53;
        // Dividing by 511 instead of 512 lets about one draw in 512 reach 1.0 or more; those are
        // drawn again.
        if (u < 1.0) return u;
    }
}

}  // namespace

// Reads "64;16@10" as 65536 bytes per second from second 0 and 16384 from second 10. Semicolons
// part the steps because commas already part the items of the line setting. Null or empty text
// gives one step of rate 0, which departure() takes as no rate limit.
LineSteps parse_rate_steps(const char* text) {
    LineSteps steps;
    std::string all(text ? text : "");
    std::size_t from = 0;
    for (;;) {
        std::size_t semi = all.find(';', from);
        std::string piece = all.substr(from, semi == std::string::npos ? std::string::npos : semi - from);
        double rate = number(piece.c_str());
        double seconds = 0;
        std::size_t at = piece.find('@');
        if (at != std::string::npos) seconds = number(piece.c_str() + at + 1);
        steps.push_back({seconds, rate * 1024});
        if (semi == std::string::npos) break;
        from = semi + 1;
    }
    // departure() uses the last step whose time has come, so the steps must be in time order.
    std::sort(steps.begin(), steps.end());
    return steps;
}

TestLineConfig TestLineConfig::from_environment() {
    return from_variables([](const char* name) -> const char* { return std::getenv(name); });
}

// get returns null for a variable that isn't set, and the defaults then stay. The line setting is
// read last, so its items replace what the other variables gave.
TestLineConfig TestLineConfig::from_variables(const std::function<const char*(const char*)>& get) {
    TestLineConfig c;
    if (const char* link = get("QUARREND_TEST_LINK")) {
        char* end = nullptr;
        c.up = std::strtod(link, &end) * 1024;
        if (*end == ',') c.loss = number(end + 1) / 100;
    }
    if (const char* latency = get("QUARREND_TEST_LATENCY")) read_latency(latency, c.out);
    if (const char* in = get("QUARREND_TEST_LATENCY_IN")) c.in = number(in);
    if (const char* jitter = get("QUARREND_TEST_JITTER"))
        std::sscanf(jitter, "%lf,%lf@%lf", &c.jitter, &c.spike, &c.spike_period);
    if (const char* line = get("QUARREND_TEST_LINE")) {
        std::string all(line);
        std::size_t from = 0;
        for (;;) {
            std::size_t comma = all.find(',', from);
            std::string item = all.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            std::size_t eq = item.find('=');
            if (eq != std::string::npos) read_line_item(item.substr(0, eq), item.substr(eq + 1), c);
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
    }
    return c;
}

TestLine TestLine::up_line(const TestLineConfig& c, std::int64_t start_ns) {
    TestLine l;
    l.rate = c.up;
    l.queue_ms = c.up_queue;
    l.rate_steps = c.up_steps;
    l.cross = c.cross;
    l.greedy = c.greedy;
    l.delay_steps = c.out;
    l.jitter = c.jitter;
    l.spike = c.spike;
    l.spike_period = c.spike_period;
    l.loss = c.loss;
    l.burst = c.burst;
    l.burst_length = c.burst_length;
    l.bunch = c.bunch;
    l.start = start_ns;
    // With the same seed, settings and sequence of calls, a line draws the same numbers again.
    l.random = kUpSeed;
    return l;
}

// Takes only a rate, a queue and a fixed delay from the settings; loss, jitter, stalls and
// bunching keep TestLine's defaults. A delay of 0 adds no step, so that it doesn't make active()
// true.
TestLine TestLine::down_line(const TestLineConfig& c, std::int64_t start_ns) {
    TestLine l;
    l.rate = c.down;
    l.queue_ms = c.down_queue;
    l.rate_steps = c.down_steps;
    if (c.in > 0) l.delay_steps = {{0.0, c.in}};
    l.start = start_ns;
    l.random = kDownSeed;
    return l;
}

bool TestLine::active() const {
    // The cross traffic and the queue limit are left out because they act only when there is a
    // rate.
    return rate > 0 || !rate_steps.empty() || greedy > 0 || !delay_steps.empty() || jitter > 0 || spike > 0 ||
           loss > 0 || burst > 0 || bunch > 0;
}

// Shares its state with departure(), so a call here shifts the draws that follow there.
double TestLine::next_random() { return uniform(random); }

// Divisions are most of a departure's cost, so the backlog and the stall are compared in the units
// that need none, and the bunching divides once; only the time in seconds keeps its division, so that
// a stall ends on its nanosecond.
std::optional<std::int64_t> TestLine::departure(std::uint64_t bytes, std::int64_t now) {
    const double t = (static_cast<double>(now) - static_cast<double>(start)) / 1e9;
    double r = rate;
    for (const LineStep& s : rate_steps)
        if (s.first <= t) r = s.second;

    std::int64_t out = now;
    if (r > 0) {
        // busy_until is when the line will have sent all it has accepted. An idle line starts
        // again from now, so unused time earns no credit.
        if (busy_until < now) {
            busy_until = now;
            if (queue_ms < 0) return std::nullopt;
        } else if (static_cast<double>(busy_until) - static_cast<double>(now) > queue_ms * 1e6) {
            return std::nullopt;
        }
        // The datagram counts as 28 bytes larger than it is. Cross traffic takes its share but
        // leaves at least 5% of the rate: 1200 bytes at 65536 with cross 16384 take 1228 / 49152
        // s, about 25 ms.
        const double seconds = static_cast<double>(bytes + 28) / std::max(r - cross, 0.05 * r);
        busy_until = add(busy_until, to_ns(seconds * 1e9));
        out = busy_until;
    }
    // Losses are decided after the queue, so a lost datagram has still used its time on the line.
    if (burst_left > 0) {
        --burst_left;
        return std::nullopt;
    }
    // A setting of 0 draws no number, so it leaves the random sequence alone. With a burst length
    // of 3, this datagram and the next two are lost.
    if (burst > 0 && burst > uniform(random)) {
        burst_left = std::max(burst_length - 1, 0);
        return std::nullopt;
    }
    if (loss > 0 && loss > uniform(random)) return std::nullopt;

    double delay = greedy;
    double stepped = 0;
    for (const LineStep& s : delay_steps)
        if (s.first <= t) stepped = s.second;
    out = add(out, ms_to_ns(delay + stepped));
    if (jitter > 0) out = add(out, ms_to_ns(uniform(random) * jitter));
    if (spike > 0 && spike_period > 0) {
        const double w = std::fmod(t, spike_period);
        // A stall holds datagrams until it ends. With 200 ms every 5 s, one sent at 10.05 s is 50
        // ms into the stall and leaves no earlier than 150 ms later.
        if (w * 1000 < spike) out = std::max(out, add(now, ms_to_ns(spike - w * 1000)));
    }
    // Rounds the departure up to a multiple of bunch counted from start: with 20 ms, 33 ms becomes
    // 40 ms.
    if (bunch > 0)
        out = add(start, ms_to_ns(std::ceil((static_cast<double>(out) - static_cast<double>(start)) / (1e6 * bunch)) * bunch));
    // Jitter or a falling delay could let a datagram overtake the one before it; this keeps the
    // order.
    out = std::max(out, last_out);
    last_out = out;
    return out;
}

}  // namespace net
