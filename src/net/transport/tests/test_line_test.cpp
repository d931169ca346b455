// The simulated line on an injected clock: the environment's settings, the queue, losses and
// bursts against an independent generator, delays by time, stalls, bunching and order.
#include "net/transport/test_line.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>

namespace {

// Nanoseconds in a millisecond; the line's clock counts in nanoseconds.
constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kStart = 5'000'000'000;  // the line's start: not 0, so offsets show

// Feeds the settings through a lookup that answers like getenv, with nullptr for an unset name, so
// no test touches the process's real environment. The pointers it returns live as long as vars.
net::TestLineConfig config_of(const std::map<std::string, std::string>& vars) {
    return net::TestLineConfig::from_variables([&](const char* name) -> const char* {
        auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    });
}

// An up line that starts at kStart, so step and stall times in the tests count from there.
net::TestLine up_of(const std::map<std::string, std::string>& vars) {
    return net::TestLine::up_line(config_of(vars), kStart);
}

TEST(TestLine, SettingsFromTheEnvironment) {
    using V = std::map<std::string, std::string>;
    using C = net::TestLineConfig;
    struct Case {
        V vars;
        std::function<bool(const C&)> check;
        const char* what;
    };
    // Rates are given in KB/s and kept in bytes per second (100 becomes 102400), and chances are
    // given in percent and kept as fractions (2 becomes 0.02). Reading is lenient: what isn't a
    // number counts as 0 or ends a list, and names are case-sensitive, so UP=5 is ignored, while
    // up=2=3 reads as 2 and gives 2048.
    const Case cases[] = {
        {{}, [](const C& c) { return c.up == 0 && c.loss == 0 && c.out.empty() && c.up_queue == 1000; }, "nothing set"},
        {{{"QUARREND_TEST_LINK", "100,2"}}, [](const C& c) { return c.up == 102400 && c.loss == 0.02; }, "link with loss"},
        {{{"QUARREND_TEST_LINK", "64"}}, [](const C& c) { return c.up == 65536 && c.loss == 0; }, "link alone"},
        {{{"QUARREND_TEST_LINK", "fast"}}, [](const C& c) { return c.up == 0; }, "no number reads as 0"},
        {{{"QUARREND_TEST_LATENCY", "50,200@30"}},
         [](const C& c) { return c.out == net::LineSteps{{0, 50}, {30, 200}}; }, "latency steps"},
        {{{"QUARREND_TEST_LATENCY", "80@10,x,90"}},
         [](const C& c) { return c.out == net::LineSteps{{10, 80}}; }, "latency stops at a non-number"},
        {{{"QUARREND_TEST_LATENCY", "80 90"}}, [](const C& c) { return c.out == net::LineSteps{{0, 80}}; },
         "latency stops without a comma"},
        {{{"QUARREND_TEST_LATENCY_IN", "35"}}, [](const C& c) { return c.in == 35; }, "latency in"},
        {{{"QUARREND_TEST_JITTER", "12"}}, [](const C& c) { return c.jitter == 12 && c.spike == 0; }, "jitter alone"},
        {{{"QUARREND_TEST_JITTER", "12,200@10"}},
         [](const C& c) { return c.jitter == 12 && c.spike == 200 && c.spike_period == 10; }, "jitter and stalls"},
        {{{"QUARREND_TEST_LINE", "up=10,down=20,cross=5,greedy=3,upqueue=40,downqueue=60,in=7,jitter=2,bunch=16"}},
         [](const C& c) {
             // Only the four rates are multiplied by 1024, where greedy is none of them: queues,
             // delays and bunching stay in milliseconds as written.
             return c.up == 10240 && c.down == 20480 && c.cross == 5120 && c.greedy == 3 && c.up_queue == 40 &&
                    c.down_queue == 60 && c.in == 7 && c.jitter == 2 && c.bunch == 16;
         },
         "line keys"},
        {{{"QUARREND_TEST_LINE", "loss=100,burst=10@3,spike=200@10,out=45"}},
         [](const C& c) {
             return c.loss == 1 && c.burst == 0.1 && c.burst_length == 3 && c.spike == 200 && c.spike_period == 10 &&
                    c.out == net::LineSteps{{0, 45}};
         },
         "loss keys"},
        {{{"QUARREND_TEST_LINE", "burst=10"}}, [](const C& c) { return c.burst == 0.1 && c.burst_length == 0; },
         "burst without a count"},
        {{{"QUARREND_TEST_LINE", "upsteps=100@120;20@60;100@0,downsteps=5"}},
         [](const C& c) {
             // Steps are parted by semicolons, since commas already part the items. Whatever order
             // they are written in, they end up sorted by time, and a step without a time starts
             // at 0.
             return c.up_steps == net::LineSteps{{0, 102400}, {60, 20480}, {120, 102400}} &&
                    c.down_steps == net::LineSteps{{0, 5120}};
         },
         "steps sorted"},
        {{{"QUARREND_TEST_LINE", "loss,UP=5,nothing=3,up=2=3"}}, [](const C& c) { return c.up == 2048 && c.loss == 0; },
         "items without = and unknown keys"},
        {{{"QUARREND_TEST_LINK", "100,2"}, {"QUARREND_TEST_LINE", "loss=5,up=50"}},
         [](const C& c) { return c.up == 51200 && c.loss == 0.05; }, "the line's items come last"},
    };
    for (const Case& c : cases) EXPECT_TRUE(c.check(config_of(c.vars))) << c.what;
}

TEST(TestLine, WhichLinesAreActive) {
    EXPECT_FALSE(up_of({}).active());
    EXPECT_FALSE(net::TestLine::down_line(config_of({}), kStart).active());
    // Settings that alone do nothing.
    EXPECT_FALSE(up_of({{"QUARREND_TEST_LINE", "cross=5,upqueue=3"}}).active());
    EXPECT_FALSE(up_of({{"QUARREND_TEST_JITTER", "0,0@10"}}).active());
    // The down line only limits, queues and delays.
    auto down = net::TestLine::down_line(config_of({{"QUARREND_TEST_LINE", "loss=50,jitter=5,in=20"}}), kStart);
    EXPECT_TRUE(down.active());
    // loss=50 and jitter=5 were set but must not reach the down line, while in=20 becomes its
    // single delay step from time 0. Its random numbers start from a seed of its own.
    EXPECT_EQ(down.loss, 0);
    EXPECT_EQ(down.jitter, 0);
    EXPECT_EQ(down.delay_steps, (net::LineSteps{{0, 20}}));
    EXPECT_EQ(down.random, net::TestLine::kDownSeed);
    // With no line, a datagram leaves when it is given.
    auto idle = up_of({});
    // departure gives an optional time, empty for a datagram that is lost or refused. An empty one
    // equals no time, so comparisons like this also fail on a loss.
    EXPECT_EQ(idle.departure(1000, kStart + 7 * kMs), kStart + 7 * kMs);
}

TEST(TestLine, RateQueueAndCrossTraffic) {
    auto line = up_of({{"QUARREND_TEST_LINE", "up=100,upqueue=50"}});
    // Each datagram counts 28 bytes beyond its payload: 1028 / 102400 s is 10.039 ms on the line.
    const std::int64_t each = static_cast<std::int64_t>(1028.0 / 102400 * 1e9);  // about 10.04 ms
    std::vector<std::optional<std::int64_t>> got;
    for (int i = 0; i < 8; ++i) got.push_back(line.departure(1000, kStart));
    // All eight are given at the same moment, so each leaves one slot after the one before. The
    // fifth finds 4 slots waiting, 40.2 ms, and is taken; the sixth finds 5, or 50.2 ms, which is
    // over the limit of 50.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i], kStart + (i + 1) * each) << i;
    for (int i = 5; i < 8; ++i) EXPECT_FALSE(got[i]) << i;  // backlog over 50 ms
    // Once the queue drains below 50 ms, it takes datagrams again.
    EXPECT_FALSE(line.departure(1000, kStart + 10 * kMs / 100));
    // After 5 ms the backlog is down to 45.2 ms. The datagram gets the sixth slot, which shows
    // that the refused ones before it used up no line time.
    EXPECT_EQ(line.departure(1000, kStart + 5 * kMs), kStart + 6 * each);

    // A 100 KB/s line with 99 KB/s taken by other traffic still carries 5 %.
    auto crossed = up_of({{"QUARREND_TEST_LINE", "up=100,cross=99"}});
    // Only 1 KB/s would be left, so the 5 % floor of 5120 bytes per second applies and the
    // datagram takes 1028 / 5120 s, about 200.8 ms.
    EXPECT_EQ(crossed.departure(1000, kStart), kStart + static_cast<std::int64_t>(1028.0 / (0.05 * 102400) * 1e9));
    // A negative queue takes nothing once the line is idle.
    auto none = up_of({{"QUARREND_TEST_LINE", "up=100,upqueue=-1"}});
    // An idle line has a backlog of 0 ms, which is already over -1.
    EXPECT_FALSE(none.departure(10, kStart));
}

TEST(TestLine, RateStepsByTime) {
    auto line = up_of({{"QUARREND_TEST_LINE", "upsteps=100@0;20@60;100@120"}});
    struct Case {
        double at_seconds;
        double rate;
    };
    // A step holds from its very second on: 59.9 still has the first rate, 60 the second. The
    // times rise, and lie far enough apart for the line to be idle again before each datagram.
    for (const Case c : {Case{1, 102400}, Case{59.9, 102400}, Case{60, 20480}, Case{119, 20480}, Case{120, 102400}}) {
        const std::int64_t now = kStart + static_cast<std::int64_t>(c.at_seconds * 1e9);
        // 996 bytes and the 28 added make 1024, so a datagram takes 10 ms at 102400 bytes per
        // second and 50 ms at 20480.
        EXPECT_EQ(line.departure(996, now), now + static_cast<std::int64_t>(1024.0 / c.rate * 1e9)) << c.at_seconds;
    }
}

// The line's numbers from an independent copy of its generator (the minimal standard one).
struct Reference {
    std::minstd_rand g;
    explicit Reference(std::uint32_t seed) : g(seed) {}
    double next() {
        for (;;) {
            // g1 has to be drawn before g2, as they weigh differently below; declarators of one
            // declaration are evaluated in order.
            std::uint64_t g1 = g(), g2 = g();
            // minstd_rand gives 1 to 2147483646, so two draws less 1 are the digits of one number
            // in base 2147483646. Dividing by 511 brings it close to 2^53, the divisor that makes
            // it a fraction.
            double u = static_cast<double>(((g1 - 1) + (g2 - 1) * 2147483646ull) / 511) / 9007199254740992.0;
            // The largest results come to about 1.002, so roughly one pair in 500 is thrown away
            // and drawn again. The line must do the same or the two streams part.
            if (u < 1) return u;
        }
    }
};

TEST(TestLine, TheGeneratorIsTheMinimalStandardOne) {
    net::TestLine line = up_of({});
    Reference ref(net::TestLine::kUpSeed);
    double sum = 0;
    for (int i = 0; i < 100000; ++i) {
        double u = line.next_random();
        // Exact equality on purpose: loss decisions compare these numbers with a chance, so even a
        // last-bit difference could change which datagram is lost.
        ASSERT_EQ(u, ref.next()) << i;
        ASSERT_GE(u, 0);
        ASSERT_LT(u, 1);
        sum += u;
    }
    // The mean of 100,000 even draws strays by about 0.001, so 0.01 leaves ample room.
    EXPECT_NEAR(sum / 100000, 0.5, 0.01);
}

TEST(TestLine, LossesAndBurstsReplayTheirSeed) {
    {
        auto line = up_of({{"QUARREND_TEST_LINE", "loss=100"}});
        // A chance of 1 exceeds every number the generator gives, as they stay below 1.
        for (int i = 0; i < 1000; ++i) ASSERT_FALSE(line.departure(100, kStart + i));
    }
    // burst=10@3 over 100,000 datagrams, against the reference generator: the same datagrams are
    // lost, every run of losses is whole bursts, and a quarter are lost (a burst of 3 per 9 passed).
    auto line = up_of({{"QUARREND_TEST_LINE", "burst=10@3"}});
    Reference ref(net::TestLine::kUpSeed);
    // left counts the losses still due in the current burst, run the length of the current streak
    // of losses, and broken_runs the streaks that aren't whole bursts.
    int left = 0, lost = 0, run = 0, broken_runs = 0;
    for (int i = 0; i < 100000; ++i) {
        bool want_lost;
        if (left > 0) {
            // No number is drawn inside a burst. Drawing one here would put the reference out of
            // step with the line.
            --left;
            want_lost = true;
        } else if (0.1 > ref.next()) {
            // The datagram that starts the burst is its first loss, so 2 of the 3 remain.
            left = 2;
            want_lost = true;
        } else {
            want_lost = false;
        }
        bool is_lost = !line.departure(200, kStart + i * kMs);
        ASSERT_EQ(is_lost, want_lost) << "datagram " << i;
        lost += is_lost;
        if (is_lost) ++run;
        else {
            // A burst may start right after another, so a streak of 6 is fine while one of 4 would
            // count as broken. Streaks are judged when a datagram passes; one still open at the
            // end of the loop isn't.
            broken_runs += run % 3 != 0;
            run = 0;
        }
    }
    EXPECT_EQ(broken_runs, 0);
    EXPECT_NEAR(lost / 100000.0, 0.25, 0.01);

    // A loss and a burst together draw the burst's number first.
    auto both = up_of({{"QUARREND_TEST_LINE", "burst=5@2,loss=20"}});
    Reference r2(net::TestLine::kUpSeed);
    int due = 0;
    for (int i = 0; i < 20000; ++i) {
        bool want_lost = false;
        if (due > 0) {
            --due;
            // As above, the rest of a burst uses no numbers, neither for the burst nor for the
            // loss.
            want_lost = true;
        } else if (0.05 > r2.next()) {
            due = 1;
            want_lost = true;
        } else {
            // Reached only when no burst starts, so such a datagram uses two numbers, while one
            // that starts a burst uses one.
            want_lost = 0.2 > r2.next();
        }
        ASSERT_EQ(!both.departure(64, kStart + i * kMs), want_lost) << i;
    }
}

TEST(TestLine, DelaysStallsBunchingAndOrder) {
    {
        auto line = up_of({{"QUARREND_TEST_LATENCY", "50,200@30"}});
        EXPECT_EQ(line.departure(10, kStart + 1000 * kMs), kStart + 1050 * kMs);
        // One millisecond before the step the old delay still holds; at exactly 30 s, in the next
        // check, the new one does.
        EXPECT_EQ(line.departure(10, kStart + 29999 * kMs), kStart + 30049 * kMs);
        EXPECT_EQ(line.departure(10, kStart + 30000 * kMs), kStart + 30200 * kMs);
        auto down = net::TestLine::down_line(config_of({{"QUARREND_TEST_LATENCY_IN", "35"}}), kStart);
        EXPECT_EQ(down.departure(10, kStart + 7 * kMs), kStart + 42 * kMs);
        auto greedy = up_of({{"QUARREND_TEST_LINE", "greedy=3,out=4"}});
        // greedy is a delay too and adds to out: 3 + 4 = 7 ms.
        EXPECT_EQ(greedy.departure(10, kStart), kStart + 7 * kMs);
    }
    {
        // A stall for the first 200 ms of every 10 s.
        auto line = up_of({{"QUARREND_TEST_LINE", "spike=200@10"}});
        // Given 50 ms into the stall, the datagram waits for its end at 200 ms, not for 200 ms
        // more.
        EXPECT_EQ(line.departure(10, kStart + 50 * kMs), kStart + 200 * kMs);
        EXPECT_EQ(line.departure(10, kStart + 5000 * kMs), kStart + 5000 * kMs);
        // The second stall runs from 10,000 to 10,200 ms. Its end is exclusive: a datagram given
        // at 10,200 leaves at once.
        EXPECT_EQ(line.departure(10, kStart + 10100 * kMs), kStart + 10200 * kMs);
        EXPECT_EQ(line.departure(10, kStart + 10200 * kMs), kStart + 10200 * kMs);
    }
    {
        auto line = up_of({{"QUARREND_TEST_LINE", "bunch=16"}});
        // Departures fall on multiples of 16 ms from the line's start, at the next one or at once
        // when given on one: 0 stays 0, 1, 15 and 16 leave at 16, 17 at 32 and 100 at 112.
        for (std::int64_t at : {0, 1, 15, 16, 17, 100}) {
            auto out = line.departure(10, kStart + at * kMs);
            ASSERT_TRUE(out);
            EXPECT_EQ((*out - kStart) % (16 * kMs), 0) << at;
            EXPECT_GE(*out, kStart + at * kMs);
            EXPECT_LT(*out, kStart + (at + 16) * kMs);
        }
    }
    {
        // Jitter alone never lets a datagram overtake the one before it.
        auto line = up_of({{"QUARREND_TEST_JITTER", "30"}});
        std::int64_t last = 0;
        bool spread = false;
        for (int i = 0; i < 10000; ++i) {
            // Datagrams come 0.1 ms apart with up to 30 ms of jitter, so independent delays would
            // often reverse neighbours.
            const std::int64_t now = kStart + i * kMs / 10;
            auto out = line.departure(100, now);
            ASSERT_TRUE(out);
            ASSERT_GE(*out, last);
            ASSERT_GE(*out, now);
            // Keeping the order can't break this bound: the datagram before was given earlier, so
            // its own limit lies earlier too.
            ASSERT_LE(*out, now + 30 * kMs);
            // At least one delay over 20 ms is required, or a line that ignored the jitter setting
            // would pass as well.
            spread = spread || *out - now > 20 * kMs;
            last = *out;
        }
        EXPECT_TRUE(spread);
    }
}

}  // namespace

namespace {

// Settings no one means, but a typo or a fuzzer gives: far-off times or losses, never an overflow
// (the sanitizer builds catch a conversion out of range).
TEST(TestLine, ExtremeSettingsGiveFarTimes) {
    const char* lines[] = {
        "up=1e-300",     "out=nan",       "out=1e300",  "jitter=1e308", "bunch=1e-300", "spike=1e300@1e-300",
        "greedy=-1e300", "upqueue=nan,up=1", "burst=50@99999999999", "upsteps=1e-300@0;nan@1",
    };
    for (const char* setting : lines) {
        auto line = up_of({{"QUARREND_TEST_LINE", setting}});
        // Starts at the lowest value because a setting such as greedy=-1e300 may give times far
        // below zero.
        std::int64_t last = INT64_MIN;
        for (int i = 0; i < 50; ++i) {
            auto out = line.departure(1000, kStart + i * kMs);
            // A refused or lost datagram is a fair outcome here; only the times that are given
            // must not go backwards.
            if (!out) continue;
            EXPECT_GE(*out, last) << setting;
            last = *out;
        }
    }
    // The count doesn't fit in 32 bits and is held at the largest value, 2147483647, instead of
    // wrapping round.
    EXPECT_EQ(up_of({{"QUARREND_TEST_LINE", "burst=50@99999999999"}}).burst_length, INT32_MAX);
}

}  // namespace
