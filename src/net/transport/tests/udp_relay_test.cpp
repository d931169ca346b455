// The tests' seeded relay: a seed replays which datagrams are lost and copied, whatever the timing;
// each client reaches the target from a port of its own and gets its own answers back; held-back
// datagrams are overtaken.
#include "support/udp_relay.hpp"

#include "net/transport/udp_socket.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001u;

std::vector<std::uint8_t> numbered(std::uint32_t n) {
    return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16), 0xAB};
}

std::uint32_t number_of(const std::vector<std::uint8_t>& b) { return b[0] | (b[1] << 8) | (b[2] << 16); }

// Sends `count` numbered datagrams through a relay to a target and gives how often each arrived,
// and in which order.
struct Arrivals {
    std::map<std::uint32_t, int> arrivals;
    std::vector<std::uint32_t> order;
    nettest::RelayStats stats;
};

Arrivals through_relay(const nettest::RelayConfig& config, std::uint32_t count) {
    net::UdpSocket target, client;
    EXPECT_TRUE(target.open(0) && client.open(0));
    nettest::UdpRelay relay({kLoopback, 0, false}, {kLoopback, target.port(), false}, config);
    std::string error;
    EXPECT_TRUE(relay.start(error)) << error;
    Arrivals run;
    auto drain = [&] {
        while (auto d = target.receive()) {
            ++run.arrivals[number_of(d->bytes)];
            run.order.push_back(number_of(d->bytes));
        }
    };
    for (std::uint32_t i = 0; i < count; ++i) {
        EXPECT_TRUE(client.send_to(relay.address(), numbered(i)));
        if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // within the buffers
        drain();
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
        target.wait(5);
        drain();
        if (relay.stats().sent == relay.stats().received - relay.stats().lost + relay.stats().copied) break;
    }
    drain();
    run.stats = relay.stats();
    return run;
}

TEST(UdpRelay, ASeedReplaysItsLossesAndCopies) {
    nettest::RelayConfig config;
    config.seed = 20270101;
    config.loss = 0.2;
    config.dup = 0.05;
    config.reorder = 0.1;
    config.delay_ms = 1;
    config.jitter_ms = 1;
    SCOPED_TRACE(nettest::UdpRelay({}, {}, config).describe());
    const Arrivals first = through_relay(config, 3000);
    const Arrivals again = through_relay(config, 3000);
    EXPECT_EQ(first.arrivals, again.arrivals);
    EXPECT_EQ(first.stats.lost, again.stats.lost);
    EXPECT_NEAR(first.stats.lost / 3000.0, 0.2, 0.03);
    EXPECT_NEAR(first.stats.copied / 3000.0, 0.05 * 0.8, 0.015);
    int twice = 0;
    for (const auto& [n, times] : first.arrivals) twice += times == 2;
    EXPECT_EQ(twice, static_cast<int>(first.stats.copied));
    int overtaken = 0;
    for (std::size_t i = 1; i < first.order.size(); ++i) overtaken += first.order[i] < first.order[i - 1];
    EXPECT_GT(overtaken, 50);

    config.seed += 1;
    const Arrivals other = through_relay(config, 3000);
    EXPECT_NE(first.arrivals, other.arrivals);
}

TEST(UdpRelay, EachClientHasItsOwnPortAndGetsItsOwnAnswers) {
    net::UdpSocket target;
    ASSERT_TRUE(target.open(0));
    nettest::UdpRelay relay({kLoopback, 0, false}, {kLoopback, target.port(), false}, {});
    std::string error;
    ASSERT_TRUE(relay.start(error)) << error;
    net::UdpSocket clients[3];
    std::map<std::uint16_t, std::uint32_t> seen;  // target-side port -> the client number it carried
    for (std::uint32_t k = 0; k < 3; ++k) {
        ASSERT_TRUE(clients[k].open(0));
        ASSERT_TRUE(clients[k].send_to(relay.address(), numbered(k)));
        ASSERT_TRUE(target.wait(1000));
        auto d = target.receive();
        ASSERT_TRUE(d);
        EXPECT_EQ(number_of(d->bytes), k);
        seen[d->from.port] = k;
        // The target answers that port; only that client hears it.
        ASSERT_TRUE(target.send_to(d->from, numbered(100 + k)));
    }
    EXPECT_EQ(seen.size(), 3u);
    for (std::uint32_t k = 0; k < 3; ++k) {
        ASSERT_TRUE(clients[k].wait(1000)) << k;
        auto d = clients[k].receive();
        ASSERT_TRUE(d);
        EXPECT_EQ(number_of(d->bytes), 100 + k);
        EXPECT_EQ(d->from, relay.address());
    }
    EXPECT_EQ(relay.stats().clients, 3u);
    // A stranger's datagram to a client's port toward the target is not carried back.
    net::UdpSocket stranger;
    ASSERT_TRUE(stranger.open(0));
    for (const auto& [port, k] : seen) ASSERT_TRUE(stranger.send_to({kLoopback, port, false}, numbered(999)));
    for (auto& c : clients) EXPECT_FALSE(c.wait(50));
}

}  // namespace
