// The pacing controller and the once-a-second rules on an injected clock: the phases' edge cases,
// the delay base, the echoes that measure a rate and those that don't, easing, the old rule's
// steps, rising round trips, the watchers' cap; and the controller against a simulated line of a
// fixed rate with a queue, where it must settle under the line's rate with a short queue.
#include "net/session/pace_controller.hpp"
#include "net/session/pace_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kT0 = 3'600'000 * kMs;  // an hour into the clock, so nothing sits at 0

TEST(PaceController, BusyStepsWithoutEchoesGrowToTheMaximum) {
    net::PaceController c = net::reset_pace();
    std::int64_t now = kT0;
    net::adjust_pace(c, now, true);  // the first call only starts the clock
    EXPECT_EQ(c.rate, 256000);
    double expect = 256000;
    for (int i = 0; i < 20; ++i) {
        now += 100 * kMs;  // one step (rtt input 100 ms)
        net::adjust_pace(c, now, true);
        expect = std::min(expect * 1.5, 16e6);
        EXPECT_DOUBLE_EQ(c.rate, expect) << i;
    }
    EXPECT_EQ(c.rate, 16e6);
    EXPECT_EQ(c.phase, net::kPhaseStart);
    // Between steps nothing grows.
    net::adjust_pace(c, now + 50 * kMs, true);
    EXPECT_EQ(c.rate, 16e6);
}

TEST(PaceController, CruiseWithoutDelaySamples) {
    net::PaceController c = net::reset_pace();
    c.phase = net::kPhaseCruise;
    c.line_rate = 1e6;
    c.phase_time = c.step_time = kT0;
    c.delay_time = kT0 - 300 * kMs;  // stale: the delays count as 0
    c.queue_delay = 40;              // would back off if it counted
    net::adjust_pace(c, kT0 + 100 * kMs, true);
    EXPECT_EQ(c.phase, net::kPhaseCruise);
    EXPECT_DOUBLE_EQ(c.line_rate, 1.03e6);
    EXPECT_DOUBLE_EQ(c.rate, 0.9 * 1.03e6);
    // Fresh and high, it backs off into drain.
    c.delay_time = kT0 + 150 * kMs;
    net::adjust_pace(c, kT0 + 160 * kMs, false);
    EXPECT_EQ(c.phase, net::kPhaseDrain);
    EXPECT_DOUBLE_EQ(c.rate, 0.5 * 1.03e6);  // q > 10
}

// A queue building makes the controller back off; the delivery it measured lowers its estimate
// of the line only when the pace held sends back in that step: a stretch short of the pace (the
// window waiting on a lost piece) says nothing of the line.
TEST(PaceController, OnlyAPacedStretchJudgesTheLine) {
    for (bool busy : {false, true}) {
        net::PaceController c = net::reset_pace();
        c.phase = net::kPhaseCruise;
        c.line_rate = 1e6;
        c.phase_time = c.step_time = kT0;
        c.delay_time = c.delivery_time = kT0 + 95 * kMs;
        c.queue_delay = 8;
        c.delivery_rate = 100000;
        net::adjust_pace(c, kT0 + 100 * kMs, busy);
        EXPECT_EQ(c.phase, net::kPhaseDrain);
        EXPECT_DOUBLE_EQ(c.line_rate, busy ? 100000 : 1e6) << busy;
        EXPECT_DOUBLE_EQ(c.rate, 0.75 * c.line_rate) << busy;
    }
    // The same in the start: a delay rise (the path's jitter, say) ends it only when the pace was
    // being tried.
    for (bool busy : {false, true}) {
        net::PaceController c = net::reset_pace();
        c.line_rate = 1e6;
        c.rate = 2e6;
        c.phase_time = c.step_time = kT0;
        c.delay_time = kT0 + 95 * kMs;
        c.last_delay = 6;
        net::adjust_pace(c, kT0 + 100 * kMs, busy);
        EXPECT_EQ(c.phase, busy ? net::kPhaseDrain : net::kPhaseStart) << busy;
        EXPECT_DOUBLE_EQ(c.rate, busy ? 0.5 * 1e6 : 2e6) << busy;
    }
}

TEST(PaceController, NoiseClearsAfterTenSeconds) {
    net::PaceController c = net::reset_pace();
    c.phase_time = c.step_time = kT0;
    c.noise = 30;
    c.noise_time = kT0;
    net::adjust_pace(c, kT0 + 10'000 * kMs, false);
    EXPECT_EQ(c.noise, 30);
    net::adjust_pace(c, kT0 + 10'000 * kMs + 1, false);
    EXPECT_EQ(c.noise, 0);
}

TEST(PaceController, EchoesAndTheDelayBase) {
    net::PaceController c = net::reset_pace();
    // Sent: stamps 1000, 2000, ... each 1061 bytes.
    for (std::uint32_t i = 1; i <= 200; ++i) net::note_sent(c, i * 1000, 1033);
    EXPECT_EQ(c.sent.sent_bytes, 200u * 1061);
    // An echo older than every entry measures a delay but no rate.
    net::take_echo(c, 500, 50'500, kT0);
    EXPECT_EQ(c.delay_time, kT0);
    EXPECT_TRUE(c.short_history.empty());
    // Echoes 70 ms apart measure a rate: 70 datagrams in 70 ms of receive time.
    net::take_echo(c, 10'000, 60'000, kT0 + 1 * kMs);
    net::take_echo(c, 80'000, 130'000, kT0 + 71 * kMs);
    EXPECT_NEAR(c.delivery_rate, 70 * 1061 / 0.070, 1);
    EXPECT_NEAR(c.sending_rate, c.delivery_rate, 1);
    EXPECT_EQ(c.line_rate, c.delivery_rate);
    EXPECT_EQ(c.delivery_time, kT0 + 71 * kMs);
    EXPECT_EQ(c.queue_delay, 0);

    // The base forgets a minimum after 10 distinct seconds of samples.
    net::PaceController d = net::reset_pace();
    const std::int64_t s0 = 1000LL * 1'000'000'000;
    net::delay_sample(d, 5000, s0);
    for (int s = 1; s <= 9; ++s) net::delay_sample(d, 30000, s0 + s * 1'000'000'000LL);
    EXPECT_DOUBLE_EQ(d.queue_delay, 25);  // 30 ms over the 5 ms base
    net::delay_sample(d, 30000, s0 + 10'000'000'000LL);
    EXPECT_DOUBLE_EQ(d.queue_delay, 0);  // the 5 ms second fell out
    // Wrapping delays compare by their difference.
    net::PaceController w = net::reset_pace();
    net::delay_sample(w, 0x7FFFFFF0, kT0);
    net::delay_sample(w, static_cast<std::int32_t>(0x80000010u), kT0 + 1 * kMs);
    EXPECT_DOUBLE_EQ(w.last_delay, 0);  // the wrapped value is the later, larger one: the base stays
    EXPECT_DOUBLE_EQ(w.queue_delay, 0);
}

TEST(PaceRules, EasedPace) {
    struct Case {
        double rate;
        std::uint64_t bytes;
        std::int64_t elapsed;
        double result;
    };
    const Case cases[] = {
        {1e6, 100'000, 1'000'000'000, 500'000}, {1e6, 600'000, 1'000'000'000, 500'000},
        {1e6, 900'000, 1'000'000'000, 675'000}, {1e6, 900'000, 0, 500'000},
        {40'000, 0, 1'000'000'000, 32'000},     {1e6, 4'000'000, 1'000'000'000, 1e6},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(net::eased_pace(c.rate, c.bytes, c.elapsed), c.result) << c.bytes;
}

TEST(PaceRules, OldRuleStepAndRisingRoundTrips) {
    const std::int64_t s = 1'000'000'000;
    struct Case {
        std::uint32_t sent, resent;
        bool rising;
        double result;
    };
    const Case cases[] = {
        {120, 6, false, 1.25e6}, {120, 7, false, 675'000}, {120, 0, true, 675'000},
        {10, 0, false, 1e6},     {10, 5, false, 675'000},  {16, 4, false, 1.25e6}, {16, 4, true, 675'000},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(net::rate_step(1e6, c.sent, c.resent, c.rising, 900'000, s), c.result) << c.sent << "/" << c.resent;
    EXPECT_EQ(net::rate_step(15e6, 200, 0, false, 0, s), 16e6);

    int least = -1;
    EXPECT_FALSE(net::note_rtt(least, 90));  // the first becomes the least
    EXPECT_EQ(least, 90);
    EXPECT_FALSE(net::note_rtt(least, 30));
    EXPECT_FALSE(net::note_rtt(least, 70));
    EXPECT_TRUE(net::note_rtt(least, 71));
    EXPECT_FALSE(net::note_rtt(least, -1));
    EXPECT_EQ(least, 30);
}

TEST(PaceRules, WatchersCapAndRates) {
    net::Pace cap;
    std::int64_t now = kT0;
    const double falls[] = {128000, 64000, 32000, 16000, 16000};
    for (double f : falls) {
        now += 1001 * kMs;
        net::cap_step(cap, true, now);
        EXPECT_EQ(cap.rate, f);
        EXPECT_EQ(cap.not_before, now + 1000 * kMs);
        EXPECT_EQ(cap.tokens, 0);
    }
    net::cap_step(cap, false, now + 500 * kMs);  // within the second: no step
    EXPECT_EQ(cap.rate, 16000);
    for (int i = 0; i < 40; ++i) net::cap_step(cap, false, now += 1001 * kMs);
    EXPECT_EQ(cap.rate, 4'000'000);

    struct Case {
        std::uint32_t sent, resent;
        double result;
    };
    const Case cases[] = {{100, 5, 1.25e6}, {100, 6, 500'000}, {99, 5, 500'000}, {16, 0, 1.25e6}, {15, 0, 1e6}};
    for (const Case& c : cases) {
        net::Pace p;
        std::uint32_t sent = 0, resent = 0;
        net::watcher_rate_step(p, false, sent, resent, kT0);
        EXPECT_EQ(p.rate, 1e6);
        sent = c.sent;
        resent = c.resent;
        net::watcher_rate_step(p, false, sent, resent, kT0 + 999'999'999);  // not yet
        EXPECT_EQ(p.rate, 1e6);
        net::watcher_rate_step(p, false, sent, resent, kT0 + 1'000'000'000);
        EXPECT_EQ(p.rate, c.result) << c.sent << "/" << c.resent;
        EXPECT_EQ(sent + resent, 0u);
    }
    net::Pace near;
    std::uint32_t z = 0;
    net::watcher_rate_step(near, true, z, z, kT0);
    EXPECT_EQ(near.rate, 8e6);
    EXPECT_TRUE(net::on_this_network({0xC0A80002, 1}, false));
    EXPECT_TRUE(net::on_this_network({0x7F000001, 1}, false));
    EXPECT_FALSE(net::on_this_network({0x08080808, 1}, false));
    EXPECT_FALSE(net::on_this_network({0x0A000001, 1, true}, false));
    EXPECT_FALSE(net::on_this_network({0x0A000001, 1}, true));
}

// The controller driving a sender into a line of a fixed rate with a 200 ms queue and 20 ms each
// way; the receiver echoes every datagram. It must end up cruising under the line's rate with
// little queue, whatever the rate.
struct LineRun {
    double delivered_rate;  // over the last 5 s
    double mean_queue_ms;   // over the last 5 s
    int phase;
};

LineRun run_line(double line_bytes_per_s, double seconds) {
    net::PaceController c = net::reset_pace();
    c.rtt_input = 40;
    net::Pace bucket;
    bucket.depth = 0.003;
    struct InFlight {
        std::int64_t arrive;
        std::uint32_t stamp;
    };
    std::deque<InFlight> line;  // to the receiver
    struct Echo {
        std::int64_t back;
        std::uint32_t stamp, receive;
    };
    std::deque<Echo> echoes;
    std::int64_t line_free = kT0;
    const std::int64_t start = kT0;
    const std::size_t size = 1061;
    const std::int64_t end = kT0 + static_cast<std::int64_t>(seconds * 1e9);
    double delivered = 0, queue_sum = 0;
    int queue_samples = 0;
    for (std::int64_t now = kT0; now < end; now += kMs / 4) {
        const bool measuring = now >= end - 5'000 * kMs;
        // Arrivals and echoes due.
        while (!line.empty() && line.front().arrive <= now) {
            const auto peer_clock = static_cast<std::uint32_t>((line.front().arrive - start) / 1000 + 7'000'000);
            echoes.push_back({line.front().arrive + 20 * kMs, line.front().stamp, peer_clock});
            if (measuring) delivered += size;
            line.pop_front();
        }
        while (!echoes.empty() && echoes.front().back <= now) {
            net::take_echo(c, echoes.front().stamp, echoes.front().receive, now);
            echoes.pop_front();
        }
        // The sender always has more to send.
        bucket.rate = c.rate;
        bool busy = false;
        while (true) {
            if (!bucket.take(size + 32, now)) {
                busy = true;
                bucket.blocked = false;
                break;
            }
            const auto stamp = static_cast<std::uint32_t>((now - start) / 1000);
            net::note_sent(c, stamp, size);
            const std::int64_t queue_ns = std::max<std::int64_t>(line_free - now, 0);
            if (queue_ns > 200 * kMs) continue;  // the line's queue is full: lost
            line_free = std::max(line_free, now) + static_cast<std::int64_t>((size + 28) / line_bytes_per_s * 1e9);
            line.push_back({line_free + 20 * kMs, stamp});
            if (measuring) {
                queue_sum += static_cast<double>(queue_ns) / kMs;
                ++queue_samples;
            }
        }
        net::adjust_pace(c, now, busy);
    }
    return {delivered / 5.0, queue_samples ? queue_sum / queue_samples : 0, c.phase};
}

TEST(PaceController, SettlesUnderALineRate) {
    for (double rate : {500'000.0, 2'000'000.0, 6'000'000.0}) {
        const LineRun r = run_line(rate, 12);
        EXPECT_GE(r.delivered_rate, 0.7 * rate) << rate;
        EXPECT_LE(r.delivered_rate, 1.0 * rate) << rate;
        EXPECT_LT(r.mean_queue_ms, 30) << rate;
        std::printf("line %.0f B/s: delivered %.0f B/s, mean queue %.1f ms, phase %s\n", rate, r.delivered_rate,
                    r.mean_queue_ms, net::pace_phase_name(r.phase));
    }
}

}  // namespace
