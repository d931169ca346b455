// Two sessions paired by the test seam in one process (keys pinned, addresses set) keep a sealed
// reliable channel: a 64 MiB message and 10,000 urgent ones arrive whole and in order, over
// loopback and through the seeded relay (loss, delay, jitter, reordering, copies). A failure
// prints the relay's seed.
#include "net/session/session.hpp"

#include "support/udp_relay.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001u;
using Bytes = std::vector<std::uint8_t>;

Bytes big_message(std::size_t n) {
    Bytes b(n);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b[i] = static_cast<std::uint8_t>(x);
    }
    b[0] = 10;  // a whole state, as the room sends them: the ordinary path
    return b;
}

Bytes urgent_message(std::uint32_t i) {
    // Kind 19 (a status) is one of the small kinds that go ahead of the bulk.
    Bytes b{19, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i >> 16)};
    b.resize(4 + i % 200, static_cast<std::uint8_t>(i * 7));
    return b;
}

struct Received {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Bytes> big;
    std::vector<std::uint32_t> urgent;
    bool urgent_bad = false;
};

struct Outcome {
    bool whole = false;
    double seconds = 0;
    net::LinkStats sender, receiver;
};

// A (seat 0) sends to B (seat 1) at `to_b`; B learns A's address from A's first datagram.
Outcome exchange(std::size_t big_bytes, std::uint32_t urgent, const std::function<net::Address(std::uint16_t)>& to_b,
                 double timeout_s) {
    net::Session a({}, 42), b({}, 42);
    Received got;
    net::Session::TestPair pb;
    pb.session_id = 77;
    pb.our_seat = 1;
    pb.peer_seat = 0;
    pb.peer_key = a.public_key();
    pb.on_message = [&](std::uint8_t seat, Bytes&& m) {
        std::lock_guard<std::mutex> hold(got.lock);
        if (seat != 0 || m.empty()) return;
        if (m[0] == 10) got.big.push_back(std::move(m));
        else if (m[0] == 19) {
            const std::uint32_t i = m[1] | (m[2] << 8) | (m[3] << 16);
            if (m != urgent_message(i)) got.urgent_bad = true;
            got.urgent.push_back(i);
        }
        got.changed.notify_all();
    };
    EXPECT_TRUE(b.pair_for_tests(pb)) << b.failure();
    net::Session::TestPair pa;
    pa.session_id = 77;
    pa.our_seat = 0;
    pa.peer_seat = 1;
    pa.peer = to_b(b.port());
    pa.peer_key = b.public_key();
    EXPECT_TRUE(a.pair_for_tests(pa)) << a.failure();

    const Bytes big = big_message(big_bytes);
    const auto started = std::chrono::steady_clock::now();
    if (big_bytes) a.send_reliable_for_tests(1, big);
    for (std::uint32_t i = 0; i < urgent; ++i) a.send_reliable_for_tests(1, urgent_message(i));
    Outcome out;
    {
        std::unique_lock<std::mutex> hold(got.lock);
        got.changed.wait_for(hold, std::chrono::duration<double>(timeout_s), [&] {
            return got.big.size() == (big_bytes ? 1u : 0u) && got.urgent.size() == urgent;
        });
        out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        bool in_order = !got.urgent_bad && got.urgent.size() == urgent;
        for (std::uint32_t i = 0; in_order && i < urgent; ++i) in_order = got.urgent[i] == i;
        out.whole = in_order && (big_bytes ? got.big.size() == 1 && got.big[0] == big : got.big.empty());
        EXPECT_EQ(got.urgent.size(), urgent);
        EXPECT_EQ(got.big.size(), big_bytes ? 1u : 0u);
    }
    out.sender = a.link_stats(1);
    out.receiver = b.link_stats(0);
    a.stop();
    b.stop();
    return out;
}

void print(const char* what, std::size_t bytes, const Outcome& o) {
    std::printf("%s: %.2f s, %.2f MB/s goodput, sent %llu, resent %llu, refused %llu, pace %.0f KB/s, rtt %d ms\n", what,
                o.seconds, bytes / o.seconds / 1e6, static_cast<unsigned long long>(o.sender.first_sent),
                static_cast<unsigned long long>(o.sender.resent), static_cast<unsigned long long>(o.receiver.refused),
                o.sender.pace / 1024, o.sender.rtt_ms);
}

TEST(PairedSessions, OverLoopback) {
    const std::size_t big = 64u << 20;
    const Outcome o = exchange(big, 10000, [](std::uint16_t port) { return net::Address{kLoopback, port}; }, 120);
    EXPECT_TRUE(o.whole);
    EXPECT_EQ(o.receiver.refused, 0u);
    print("loopback", big, o);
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
    const std::size_t big = 64u << 20;
    const Outcome o = exchange(
        big, 10000,
        [&](std::uint16_t port) {
            relay = std::make_unique<nettest::UdpRelay>(net::Address{kLoopback, 0}, net::Address{kLoopback, port}, config);
            std::string error;
            EXPECT_TRUE(relay->start(error)) << error;
            return relay->address();
        },
        300);
    EXPECT_TRUE(o.whole) << relay->describe();
    // Copies the relay made are refused as replays, never taken twice.
    print("relay", big, o);
    std::printf("relay: %s\n", relay->describe().c_str());
    relay->stop();
}

}  // namespace
