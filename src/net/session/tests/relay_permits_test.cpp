// The relay lets through whom the room names. In a namespace of the test's own with coturn's
// turnserver on 192.0.2.1: B (seat 1) takes an allocation, and C (seat 2), whom B knows only from
// the host's seat list, reaches B at B's relayed address; the relay forwards C's datagrams only
// because the seat list asked it to permit C's address. Beside it, on session records: the seat
// list's and the join's permits, and none while the relay isn't in use.
#include "net/session/session_impl.hpp"

#include "net/transport/udp_socket.hpp"

#include "support/namespace.hpp"
#include "support/run_program.hpp"
#include "support/turn_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using net::Session;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kLoopback = 0x7F000001u;
constexpr std::uint32_t kPeerIp = 0xC6336402u;  // 198.51.100.2: every session, as the relay sees it
const std::string kPassword = "relay-permits-password";

void seat_entry(Bytes& b, const std::string& name, const std::vector<net::Address>& at, const net::PublicKey& key) {
    net::put_u8(b, 1);
    net::write_short_text(b, name);
    net::write_short_text(b, "");
    net::write_addresses(b, at);
    b.insert(b.end(), key.begin(), key.end());
}

std::unique_ptr<net::TurnClient> relay_client() {
    return std::make_unique<net::TurnClient>(std::vector<net::Address>{{0xC0000201u, 3478}}, "quarrend", kPassword);
}

struct Inbox {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<std::uint8_t, Bytes>> messages;
    std::function<void(std::uint8_t, Bytes&&)> tap() {
        return [this](std::uint8_t seat, Bytes&& m) {
            std::lock_guard<std::mutex> hold(lock);
            messages.push_back({seat, std::move(m)});
            changed.notify_all();
        };
    }
    bool wait_for(const std::pair<std::uint8_t, Bytes>& want, double seconds) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::duration<double>(seconds),
                                [&] { return std::find(messages.begin(), messages.end(), want) != messages.end(); });
    }
};

}  // namespace

TEST(RelayPermits, TheSeatListAndTheJoinPermitTheirAddresses) {
    const net::Address far{0xC6336407u, 5000}, near{0x0A000005u, 5001}, other{0xCB007109u, 5002};
    const net::KeyPair key = net::KeyPair::generate();
    for (const bool in_use : {true, false}) {
        const std::vector<std::uint32_t> want = in_use ? std::vector<std::uint32_t>{far.ip, other.ip} : std::vector<std::uint32_t>{};
        // A seat: the host's seat list names seat 3 at a public, a private and another public address.
        Session::Impl m(nullptr, {}, 1);
        m.session_id = 0xABC;
        m.seat_count = 3;
        m.our_seat = 1;
        m.host_seat = 0;
        const net::KeyPair host = net::KeyPair::generate();
        m.seats[0].present = true;
        m.seats[0].peer = net::PeerChannel::make(m.keys, host.public_key());
        m.relay = relay_client();
        m.relay_in_use = in_use;
        Bytes list{2, 3};
        seat_entry(list, "host", {}, {});
        seat_entry(list, "", {}, {});
        seat_entry(list, "Cy", {far, near, other}, key.public_key());
        m.handle_room_message(0, list);
        ASSERT_TRUE(m.seats[2].present);
        EXPECT_EQ(m.relay->peers(), want)
            << (in_use ? "in use" : "not in use");

        // The host: a join from a public address listing another.
        Session::Impl h(nullptr, {}, 1);
        h.session_id = 0xABC;
        h.seat_count = 3;
        h.our_seat = 0;
        h.host_seat = 0;
        h.is_host = true;
        h.relay = relay_client();
        h.relay_in_use = in_use;
        Bytes join;
        net::put_u64(join, 1);
        net::put_u64(join, 77);
        net::write_short_text(join, "Di");
        net::write_addresses(join, {near, other});
        net::put_u8(join, 0);
        join.insert(join.end(), key.public_key().begin(), key.public_key().end());
        net::Reader in(join);
        h.take_join(far, in);
        ASSERT_TRUE(h.seats[1].present);
        EXPECT_EQ(h.relay->peers(), want)
            << (in_use ? "in use" : "not in use");
    }
}

TEST(RelayPermits, ASeatNamedInTheSeatListReachesUsThroughTheRelay) {
    if (!nettest::in_namespace()) {
        auto run = nettest::rerun_beside_turn_server("RelayPermits.ASeatNamedInTheSeatListReachesUsThroughTheRelay", /*from_the_peer=*/true, 120);
        if (!run.ran) GTEST_SKIP() << run.why;
        return nettest::expect_passed(run);
    }
    nettest::TurnServer server;
    nettest::TurnServerConfig config;
    config.folder = testsupport::fresh_folder("relay-permits");
    config.password = kPassword;
    std::string why;
    ASSERT_TRUE(server.start(config, why)) << why;

    // A hosts (seat 0) and B sits at seat 1, both on loopback, which the relay never permits.
    net::Session a({}, 42), b({}, 42), c({}, 42);
    Inbox at_b;
    net::Session::TestPair pb;
    pb.session_id = 77;
    pb.seat_count = 3;
    pb.our_seat = 1;
    pb.peer_seat = 0;
    pb.peer_key = a.public_key();
    pb.on_message = at_b.tap();
    ASSERT_TRUE(b.pair_for_tests(pb)) << b.failure();
    net::Session::TestPair pa;
    pa.session_id = 77;
    pa.seat_count = 3;
    pa.peer = {kLoopback, b.port()};
    pa.peer_key = b.public_key();
    ASSERT_TRUE(a.pair_for_tests(pa)) << a.failure();

    b.use_relay({server.address()}, "quarrend", kPassword);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!b.relayed_address() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(b.relayed_address()) << server.log();

    // C, seat 2, knows B only at B's relayed address.
    net::Session::TestPair pc;
    pc.session_id = 77;
    pc.seat_count = 3;
    pc.our_seat = 2;
    pc.peer_seat = 1;
    pc.peer = *b.relayed_address();
    pc.peer_key = b.public_key();
    ASSERT_TRUE(c.pair_for_tests(pc)) << c.failure();

    // The list names C at a port nobody reads, so that nothing of B's reaches C but through the
    // relay; the relay's permission is for C's address, whatever the port.
    net::UdpSocket unread;
    ASSERT_TRUE(unread.open(0));
    Bytes list{2, 3};
    seat_entry(list, "A", {}, {});
    seat_entry(list, "B", {}, {});
    seat_entry(list, "C", {{kPeerIp, unread.port()}}, c.public_key());
    a.send_reliable_for_tests(1, list);
    ASSERT_TRUE(at_b.wait_for({0, list}, 10));

    const Bytes hello{19, 1, 2, 3};
    c.send_reliable_for_tests(1, hello);
    EXPECT_TRUE(at_b.wait_for({2, hello}, 20)) << server.log();
    const net::LinkStats from_c = b.link_stats(2);
    EXPECT_TRUE(from_c.address.relayed) << "C came through the relay";
    EXPECT_EQ(from_c.address.port, c.port());
    c.stop();
    b.stop();
    a.stop();
    server.stop();
}
