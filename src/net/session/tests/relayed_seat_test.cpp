// A seat reached through a real TURN relay (coturn's turnserver on 192.0.2.1, in a namespace of the
// test's own): A gets an allocation with use_relay, lets B's address through, and both keep their
// sealed channel over it. B only ever sees A's relayed address; A sees B marked relayed.
#include "net/session/tests/support/paired.hpp"

#include "support/eventually.hpp"
#include "support/namespace.hpp"
#include "support/run_program.hpp"
#include "support/turn_server.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using sessiontest::Bytes;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kPeerIp = 0xC6336402u;  // 198.51.100.2
const std::string kPassword = "relayed-seat-password";

// What one side took in, waited on by the test.
struct Inbox {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Bytes> messages;
    std::function<void(std::uint8_t, Bytes&&)> tap() {
        return [this](std::uint8_t, Bytes&& m) {
            std::lock_guard<std::mutex> hold(lock);
            messages.push_back(std::move(m));
            changed.notify_all();
        };
    }
    bool wait_for(std::size_t n, double seconds) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::duration<double>(seconds), [&] { return messages.size() >= n; });
    }
};

TEST(RelayedSeat, MessagesBothWaysThroughTheRelay) {
    if (!nettest::in_namespace()) {
        // Datagrams to the server's address leave from B's, so the relay sees both sessions at
        // 198.51.100.2, a public-looking peer it may relay for.
        auto run = nettest::rerun_beside_turn_server("RelayedSeat.MessagesBothWaysThroughTheRelay", /*from_the_peer=*/true, 120);
        if (!run.ran) GTEST_SKIP() << run.why;
        return nettest::expect_passed(run);
    }
    nettest::TurnServer server;
    nettest::TurnServerConfig config;
    config.folder = testsupport::fresh_folder("relayed-seat");
    config.password = kPassword;
    config.verbose = true;
    std::string why;
    ASSERT_TRUE(server.start(config, why)) << why;

    net::Session a({}, 42), b({}, 42);
    Inbox at_a, at_b;
    net::Session::TestPair pb;
    pb.session_id = 77;
    pb.our_seat = 1;
    pb.peer_seat = 0;
    pb.peer_key = a.public_key();
    pb.on_message = at_b.tap();
    ASSERT_TRUE(b.pair_for_tests(pb)) << b.failure();
    net::Session::TestPair pa;
    pa.session_id = 77;
    pa.peer = {kPeerIp, b.port(), true};
    pa.peer_key = b.public_key();
    pa.on_message = at_a.tap();
    ASSERT_TRUE(a.pair_for_tests(pa)) << a.failure();

    EXPECT_FALSE(a.relayed_address());
    a.use_relay({}, "quarrend", kPassword);  // no servers: nothing changes
    EXPECT_FALSE(a.relayed_address());
    a.use_relay({server.address()}, "quarrend", kPassword);
    ASSERT_TRUE(nettest::eventually([&] { return a.relayed_address().has_value(); }, 10)) << server.log();
    const net::Address relayed = *a.relayed_address();
    EXPECT_EQ(relayed.ip, server.address().ip);

    const Bytes big = sessiontest::big_message(300'000);
    a.send_reliable_for_tests(1, big);
    for (std::uint32_t i = 0; i < 50; ++i) a.send_reliable_for_tests(1, sessiontest::urgent_message(i));
    ASSERT_TRUE(at_b.wait_for(51, 30)) << server.log();
    {
        std::lock_guard<std::mutex> hold(at_b.lock);
        // Urgent ones go ahead of the bulk that had not left yet; each arrives whole.
        std::size_t urgent = 0;
        for (const Bytes& m : at_b.messages) {
            if (m[0] == 10) EXPECT_EQ(m, big);
            else EXPECT_EQ(m, sessiontest::urgent_message(static_cast<std::uint32_t>(urgent++)));
        }
        EXPECT_EQ(urgent, 50u);
    }
    // B took A's address from its datagrams: the relay's, an ordinary address to B.
    EXPECT_EQ(b.link_stats(0).address, (net::Address{relayed.ip, relayed.port, false}));

    const Bytes back = sessiontest::urgent_message(7);
    b.send_reliable_for_tests(0, back);
    ASSERT_TRUE(at_a.wait_for(1, 10)) << server.log();
    EXPECT_EQ(at_a.messages[0], back);
    const net::LinkStats from_b = a.link_stats(1);
    EXPECT_TRUE(from_b.address.relayed);
    EXPECT_EQ(from_b.address.ip, kPeerIp);
    EXPECT_EQ(a.relayed_seats(), 1u << 8);
    EXPECT_EQ(b.relayed_seats(), 0u);
    EXPECT_EQ(from_b.refused, 0u);
    EXPECT_EQ(b.link_stats(0).refused, 0u);
    // Leaving gives the allocation back: the server takes a refresh of lifetime 0 (the only
    // refresh of a session this short).
    a.stop();
    const auto given_back = [&] {
        const std::string log = server.log();
        return log.find("lifetime=0") != std::string::npos && log.find("REFRESH processed, success") != std::string::npos;
    };
    EXPECT_TRUE(nettest::eventually(given_back, 10)) << server.log();
    b.stop();
    server.stop();
}

}  // namespace
