// Two sessions paired by the test seam in one process (keys pinned, addresses set) keep a sealed
// reliable channel: a 64 MiB message and 10,000 urgent ones arrive whole and in order, over
// loopback and through the seeded relay (loss, delay, jitter, reordering, copies). A failure
// prints the relay's seed.
#include "net/session/tests/support/paired.hpp"

#include "support/udp_relay.hpp"

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001u;
constexpr std::size_t kBig = 64u << 20;

TEST(PairedSessions, OverLoopback) {
    const auto o = sessiontest::exchange(kBig, 10000, [](std::uint16_t port) { return net::Address{kLoopback, port}; }, 120);
    EXPECT_TRUE(o.whole);
    EXPECT_FALSE(o.timed_out);
    EXPECT_EQ(o.receiver.refused, 0u);
    sessiontest::print("loopback", kBig, o);
}

TEST(PairedSessions, ThroughALossyReorderingRelay) {
    nettest::RelayConfig config;
    config.seed = 0x5eed + static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count() % 1000);
    config.loss = 0.05;
    config.delay_ms = 30;
    config.jitter_ms = 10;
    config.reorder = 0.01;
    config.dup = 0.01;
    std::unique_ptr<nettest::UdpRelay> relay;
    const auto o = sessiontest::exchange(
        kBig, 10000,
        [&](std::uint16_t port) {
            relay = std::make_unique<nettest::UdpRelay>(net::Address{kLoopback, 0}, net::Address{kLoopback, port}, config);
            std::string error;
            EXPECT_TRUE(relay->start(error)) << error;
            return relay->address();
        },
        300);
    EXPECT_TRUE(o.whole) << relay->describe();
    EXPECT_FALSE(o.timed_out) << relay->describe();
    // The relay's copies are refused as replays, never taken twice (the whole check above).
    sessiontest::print("relay", kBig, o);
    std::printf("relay: %s\n", relay->describe().c_str());
    relay->stop();
}

}  // namespace
