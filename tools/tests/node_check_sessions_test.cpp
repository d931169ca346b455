// Two PCs' node checks over two real sessions, the sealed datagrams of each way through a seeded
// relay that loses 5 %, delays, spreads, reorders and copies: each PC's network play record runs
// both boards' link areas past its check, its own seat's going to the other as speak packets
// (room message 25) once final, at once or with a rollback's lag; speaking at once, each goes as a
// provisional one first too (datagram 8), and the finals' deltas then name provisional bases.
// Every final area pairs with its made one and compares equal, but for one byte poked in one of
// B's made areas, which B reports once and counts in its end line.
#include "tools/net_play.hpp"
#include "tools/node_check.hpp"

#include "net/session/session.hpp"
#include "net/transport/address.hpp"
#include "support/udp_relay.hpp"
#include "tools/input_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kLoopback = 0x7F000001u;
constexpr std::uint64_t kBuild = 64;
constexpr std::uint64_t kCycles = 1000;  // a frame's link time
constexpr std::uint32_t kPackets = 400;
constexpr std::uint32_t kPoked = 233;      // the packet of seat 1 that B's board makes wrong
constexpr std::size_t kPokedAt = 0x3A7;

// A seat's link areas as the game would move them: 2 % of the bytes change a frame, the frame word
// and the count count up (one more than the packets counted: the frame that ends a lagging run).
std::vector<Bytes> areas_of(std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes a(tools::speak::kAreaSize);
    for (auto& b : a) b = static_cast<std::uint8_t>(random());
    std::vector<Bytes> out;
    for (std::uint32_t n = 1; n <= kPackets + 1; ++n) {
        for (std::size_t k = 0; k < a.size() / 50; ++k) a[0x20 + random() % (a.size() - 0x20)] = static_cast<std::uint8_t>(random());
        std::memcpy(a.data(), &n, 4);
        std::memcpy(a.data() + 0x1C, &n, 4);
        out.push_back(a);
    }
    return out;
}

// One PC: its network play record over a session of its own, the problems it files kept.
struct Pc {
    tools::InputTable table;
    tools::NetPlay play{table, 1, {}};
    std::mutex lock;
    std::vector<std::string> problems;
    std::uint64_t speak_heard = 0;
    net::Session session;
    static net::Session::Callbacks callbacks(Pc& pc) {
        net::Session::Callbacks c = pc.play.session_callbacks();
        auto to_play = c.on_speak_packet;
        c.on_speak_packet = [&pc, to_play](std::uint8_t seat, std::uint64_t n, Bytes packet) {
            {
                std::lock_guard<std::mutex> hold(pc.lock);
                ++pc.speak_heard;
            }
            to_play(seat, n, std::move(packet));
        };
        return c;
    }
    Pc() : session(callbacks(*this), kBuild) {
        play.set_callbacks({}, [this](const std::string& kind, const std::string& text, std::uint64_t frame) {
            std::lock_guard<std::mutex> hold(lock);
            problems.push_back(kind + "|" + text + "|" + std::to_string(frame));
        });
    }
    std::uint64_t heard() {
        std::lock_guard<std::mutex> hold(lock);
        return speak_heard;
    }
};

template <typename Done>
bool eventually(Done done, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// An empty speak packet: taken by the session's room layer, dropped by a check if there is one.
Bytes empty_speak() {
    Bytes m{25};
    m.resize(1 + 8 + 4, 0);
    return m;
}

struct Case {
    const char* name;
    std::uint64_t lag;  // frames until a frame is final (0: no rollback)
    bool speaking;      // our packets go at once, provisional, as well as final
};

void run_pair(const Case& k) {
    SCOPED_TRACE(k.name);
    Pc a, b;
    nettest::RelayConfig config;
    config.seed = 0x64c0 + static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count() % 1000);
    config.loss = 0.05;
    config.delay_ms = 2;
    config.jitter_ms = 1;
    config.reorder = 0.02;
    config.dup = 0.01;
    net::Session::TestPair pb;
    pb.session_id = 64;
    pb.our_seat = 1;
    pb.peer_seat = 0;
    pb.peer_key = a.session.public_key();
    ASSERT_TRUE(b.session.pair_for_tests(pb));
    nettest::UdpRelay relay(net::Address{kLoopback, 0}, net::Address{kLoopback, b.session.port()}, config);
    std::string error;
    ASSERT_TRUE(relay.start(error)) << error;
    SCOPED_TRACE(relay.describe());
    net::Session::TestPair pa;
    pa.session_id = 64;
    pa.peer = relay.address();
    pa.peer_key = b.session.public_key();
    ASSERT_TRUE(a.session.pair_for_tests(pa));
    a.play.session = &a.session;
    b.play.session = &b.session;

    // Each seat counts the other as linked once a datagram of it came: A speaks first (B learns
    // its address through the relay), then B.
    a.session.send_reliable_for_tests(1, empty_speak());
    ASSERT_TRUE(eventually([&] { return b.heard() > 0; }, 30));
    b.session.send_reliable_for_tests(0, empty_speak());
    ASSERT_TRUE(eventually([&] { return a.heard() > 0; }, 30));

    // Both boards run on each PC, A's seat 1 and B's seat 2. With a lag a frame is final once the
    // boards are that far past it, and every frame at the end, when one more frame runs.
    std::atomic<std::uint64_t> ran{0};
    std::atomic<bool> all_final{false};
    std::function<bool(std::uint64_t)> settled;
    if (k.lag)
        settled = [&ran, &all_final, lag = k.lag](std::uint64_t frame) { return all_final || frame + lag <= ran; };
    a.play.start_node_check(2, 0, kCycles, settled);
    b.play.start_node_check(2, 1, kCycles, settled);
    a.play.node_check()->set_speaking(k.speaking);
    b.play.node_check()->set_speaking(k.speaking);
    const std::vector<Bytes> seat_areas[2] = {areas_of(0x5eed01), areas_of(0x5eed02)};
    const std::uint32_t last = k.lag ? kPackets + 1 : kPackets;
    for (std::uint32_t n = 1; n <= last; ++n) {
        ran = n;
        if (n > kPackets) all_final = true;
        for (std::size_t seat = 0; seat < 2; ++seat) {
            // A seat's packet passes the ring after the board that follows it.
            const std::size_t position = (seat + 1) % 2;
            a.play.node_packet(position, n, n * kCycles, seat_areas[seat][n - 1]);
            Bytes made = seat_areas[seat][n - 1];
            if (seat == 0 && n == kPoked) made[kPokedAt] ^= 0x40;
            b.play.node_packet(position, n, n * kCycles, made);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    const auto a_check = a.play.node_check(), b_check = b.play.node_check();
    ASSERT_TRUE(eventually([&] { return a_check->stats().compared == last && b_check->stats().compared == last; }, 120))
        << "A compared " << a_check->stats().compared << ", B " << b_check->stats().compared << " of " << last;
    EXPECT_EQ(a_check->stats().differed, 0u) << a.play.node_check_text();
    EXPECT_EQ(b_check->stats().differed, 1u) << b.play.node_check_text();
    EXPECT_EQ(b_check->stats().whole_compared, last);
    {
        std::lock_guard<std::mutex> hold(b.lock);
        ASSERT_EQ(b.problems.size(), 1u);
        char pair[64];
        std::snprintf(pair, sizeof pair, "+%zx %02x/%02x", kPokedAt, seat_areas[0][kPoked - 1][kPokedAt],
                      seat_areas[0][kPoked - 1][kPokedAt] ^ 0x40);
        EXPECT_EQ(b.problems[0], "node|seat 1's made packet " + std::to_string(kPoked) +
                                     ": 1 bytes differ from its real one (real/made): " + pair + "|" +
                                     std::to_string(kPoked));
    }
    {
        std::lock_guard<std::mutex> hold(a.lock);
        EXPECT_TRUE(a.problems.empty()) << a.problems[0];
    }
    const std::string end = b.play.node_check_text();
    EXPECT_EQ(end.rfind(std::to_string(last) + " packets compared, 1 differed;", 0), 0u) << end;
    char often[32];
    std::snprintf(often, sizeof often, "; most often: +%zx (1)", kPokedAt);
    EXPECT_NE(end.find(often), std::string::npos) << end;
    EXPECT_GT(relay.stats().lost, 0u);

    a.play.session = b.play.session = nullptr;
    a.session.stop();
    b.session.stop();
    relay.stop();
}

}  // namespace

TEST(NodeCheckSessions, EveryFinalAreaPairsThroughALossyRelayAndAPokedByteIsReportedOnce) {
    net::confine_to_loopback();
    for (const Case& k : {Case{"no rollback", 0, false}, Case{"a rollback's lag", 3, false},
                          Case{"a rollback's lag, speaking at once", 3, true}}) run_pair(k);
}
