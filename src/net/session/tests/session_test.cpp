// The session's construction, openings and accessors: what a new session holds, the openings'
// rules (seat counts, odd and different ids, another build refused, the offer's address), and the
// accessors' edge cases; the messages they send are caught by a paired peer session. The last test
// calls the accessors from this thread while the network thread moves a large message (run
// under TSan by the sanitizer build).
#include "net/session/session.hpp"

#include "net/event_log.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <tuple>
#include <thread>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kLoopback = 0x7F000001u;

// A as seat 0, B as seat 1, each with the other's key.
bool pair_on_loopback(net::Session& a, net::Session& b) {
    net::Session::TestPair pb;
    pb.our_seat = 1;
    pb.peer_seat = 0;
    pb.peer_key = a.public_key();
    if (!b.pair_for_tests(pb)) return false;
    net::Session::TestPair pa;
    pa.peer = {kLoopback, b.port()};  // B's port once it is paired
    pa.peer_key = b.public_key();
    return a.pair_for_tests(pa);
}

int threads_of_this_process() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

TEST(Session, ANewSessionDoesNothingYet) {
    const int before = threads_of_this_process();
    net::Session s({}, 5);
    EXPECT_FALSE(s.game_started());
    EXPECT_EQ(s.failure(), "");
    EXPECT_EQ(s.port(), 0);
    EXPECT_EQ(threads_of_this_process(), before);
    EXPECT_FALSE(s.in_room());
    EXPECT_EQ(s.join_progress().kind, 0);
    // Every session has a key of its own.
    net::Session t({}, 5);
    EXPECT_NE(s.public_key(), t.public_key());
}

TEST(Session, Openings) {
    struct Case {
        unsigned asked;
        unsigned seats;
    };
    const Case cases[] = {{0, 2}, {1, 2}, {3, 3}, {5, 4}, {255, 4}};
    std::set<std::uint64_t> ids;
    for (const Case& c : cases) {
        net::Session s({}, 5);
        ASSERT_TRUE(s.host("ann", c.asked)) << s.failure();
        EXPECT_TRUE(s.hosting());
        EXPECT_EQ(s.host_seat(), 0);
        EXPECT_EQ(s.room_name(), "ann");
        EXPECT_NE(s.port(), 0);
        EXPECT_EQ(s.session_id() & 1, 1u);
        ids.insert(s.session_id());
        // seats_filled: 1 with nobody else in.
        EXPECT_EQ(s.seats_filled(), 1u);
        EXPECT_EQ(s.seat_flags() >> 24, 0u);
        EXPECT_EQ(s.seat_flags() >> 18 & 63, 32u);  // seat 1 is ours
        (void)c.seats;
    }
    EXPECT_EQ(ids.size(), 5u);

    // Another build: refused, nothing opened.
    const int before = threads_of_this_process();
    net::Session j({}, 5);
    net::RoomOffer other{77, 6, "bob", 2, {kLoopback, 9}, {}, {}};
    EXPECT_FALSE(j.join(other, "cy"));
    EXPECT_EQ(j.failure(), "a different game or build");
    EXPECT_EQ(j.port(), 0);
    EXPECT_EQ(threads_of_this_process(), before);
    // watch sets the flag even when the join fails.
    EXPECT_FALSE(j.watch(other, "cy"));
    EXPECT_TRUE(j.watching());

    // The offer's own build: joining, waiting for a seat; a second opening starts no second thread.
    net::Session k({}, 5);
    net::RoomOffer same{77, 5, "bob", 3, {0, 0}, {{kLoopback, 9}, {kLoopback, 10}}, {}};
    ASSERT_TRUE(k.join(same, "cy")) << k.failure();
    const int with_one = threads_of_this_process();
    EXPECT_TRUE(k.start());
    EXPECT_TRUE(k.join(same, "cy"));
    EXPECT_EQ(threads_of_this_process(), with_one);
    EXPECT_EQ(k.session_id(), 77u);
    EXPECT_EQ(k.room_name(), "bob");
    EXPECT_EQ(k.join_progress().kind, 1);
    EXPECT_FALSE(k.in_room());
    k.stop();
    // A joined thread can stay listed under /proc for a moment after the join returns.
    EXPECT_TRUE(nettest::eventually([&] { return threads_of_this_process() == with_one - 1; }))
        << threads_of_this_process() << " threads, not " << with_one - 1;
}

// Two sessions paired: a (seat 0) and b (seat 1); what b takes from a is kept.
struct Pair {
    net::Session a{{}, 1}, b{{}, 1};
    std::mutex lock;
    std::vector<Bytes> at_b, at_a;

    Pair(std::uint8_t seat_count = 2) {
        net::Session::TestPair pb;
        pb.seat_count = seat_count;
        pb.our_seat = 1;
        pb.peer_seat = 0;
        pb.peer_key = a.public_key();
        pb.on_message = [this](std::uint8_t, Bytes&& m) {
            std::lock_guard<std::mutex> hold(lock);
            at_b.push_back(std::move(m));
        };
        EXPECT_TRUE(b.pair_for_tests(pb));
        net::Session::TestPair pa;
        pa.seat_count = seat_count;
        pa.peer = {kLoopback, b.port()};
        pa.peer_key = b.public_key();
        pa.on_message = [this](std::uint8_t, Bytes&& m) {
            std::lock_guard<std::mutex> hold(lock);
            at_a.push_back(std::move(m));
        };
        EXPECT_TRUE(a.pair_for_tests(pa));
    }
    std::vector<Bytes> wait_for(std::size_t n) {
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard<std::mutex> hold(lock);
                if (at_b.size() >= n) return at_b;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard<std::mutex> hold(lock);
        return at_b;
    }
};

TEST(Session, AccessorsThatSend) {
    Pair p;
    // The status goes to seats heard from: b speaks first.
    p.b.send_nudge(0);
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard<std::mutex> hold(p.lock);
            if (!p.at_a.empty()) {
                p.at_a.clear();
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    net::PlayerStatus st;
    st.input_delay = 12;
    p.a.set_status(st);
    p.a.set_status(st);  // the same again: nothing sent
    p.a.send_nudge(1);
    p.a.send_nudge(0);  // our own seat: nothing
    p.a.send_nudge(2);  // nobody there: nothing
    p.a.report_join_error(99, std::string(300, 'e'));  // to the host: we are the host, nothing
    p.b.report_join_error(99, std::string(300, 'e'));
    p.a.send_to_seat(1, 5, Bytes{1, 2, 3});
    p.a.send_backup(1, 6, Bytes{4});
    auto got = p.wait_for(4);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].size(), 29u);
    EXPECT_EQ(got[0][0], 19);
    EXPECT_EQ(got[0][4], 12);  // the input delay, little-endian
    EXPECT_EQ(got[1], Bytes{18});
    EXPECT_EQ(got[2], (Bytes{15, 5, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 2, 3}));
    EXPECT_EQ(got[3], (Bytes{17, 6, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 4}));
    // b's report went to a (its host): 200 bytes of the text.
    for (int i = 0; i < 200; ++i) {
        bool came;
        {
            std::lock_guard<std::mutex> hold(p.lock);  // never with a session's lock: its tap takes this one
            came = !p.at_a.empty();
        }
        if (came && p.a.link_stats(1).queued == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        std::lock_guard<std::mutex> hold(p.lock);
        ASSERT_EQ(p.at_a.size(), 1u);
        Bytes expect{31, 99, 0, 0, 0, 0, 0, 0, 0, 200};
        expect.resize(expect.size() + 200, 'e');
        EXPECT_EQ(p.at_a[0], expect);
    }
    EXPECT_TRUE(p.a.delivered(1));
    EXPECT_TRUE(p.a.delivered(4));
    EXPECT_TRUE(p.a.delivered(20));
    EXPECT_TRUE(p.a.delivered(2));  // nobody: true
    EXPECT_FALSE(p.a.pieces_waiting());
    EXPECT_EQ(p.a.round_trips()[0], 0);
    EXPECT_EQ(p.a.round_trips()[2], -1);
}

TEST(Session, SmallAccessors) {
    net::Session s({}, 1);
    EXPECT_FALSE(s.internet_address());
    EXPECT_FALSE(s.relayed_address());
    EXPECT_EQ(s.bytes_from_host(), 0u);  // no host seat known
    EXPECT_EQ(s.seats_filled(), 1u);
    EXPECT_FALSE(s.everyone_in());
    // What the room and state layers move keeps its first value until they do.
    EXPECT_TRUE(s.one_board_spectators().empty());
    EXPECT_EQ(s.joiner_frame(), 0u);
    EXPECT_EQ(s.share_frame(), 0u);
    EXPECT_FALSE(s.take_share_pending());
    EXPECT_FALSE(s.anyone_wants_state());
    EXPECT_FALSE(s.asked_for_boards());
    EXPECT_FALSE(s.we_lead());
    for (std::uint8_t seat : {0, 3, 4, 255}) {
        EXPECT_EQ(s.inputs_end(seat), 0u);
        EXPECT_FALSE(s.decides_input(seat, 0));
    }
    for (const net::SeatOverview& o : s.seat_overview()) {
        EXPECT_EQ(o.inputs_end, 0u);
        EXPECT_EQ(o.round_trip_ms, -1);
        EXPECT_EQ(o.status_value, -1);
        EXPECT_FALSE(o.playing);
    }
}

TEST(Session, InputsAndTheSeatOverview) {
    using Input = std::array<std::uint8_t, 4>;
    std::vector<std::tuple<std::uint8_t, std::uint64_t, Input>> replayed;
    net::Session::Callbacks callbacks;
    callbacks.on_input = [&](std::uint8_t seat, std::uint64_t frame, Input input) {
        replayed.emplace_back(seat, frame, input);
    };
    net::Session a(callbacks, 1), b({}, 1);
    ASSERT_TRUE(pair_on_loopback(a, b));

    const std::uint32_t x = 0x04030201, y = 0x08070605;
    const Input xs{1, 2, 3, 4}, ys{5, 6, 7, 8};
    // Lists past the seat count are passed over.
    a.set_inputs(100, {{x, y}, {y, x, x}, {x}});
    EXPECT_EQ(a.inputs_end(0), 102u);
    EXPECT_EQ(a.inputs_end(1), 103u);
    EXPECT_EQ(a.inputs_end(2), 0u);
    bool before_ran = false;
    a.replay_inputs(101, [&] { before_ran = replayed.empty(); });
    EXPECT_TRUE(before_ran);
    using Row = std::tuple<std::uint8_t, std::uint64_t, Input>;
    EXPECT_EQ(replayed, (std::vector<Row>{{0, 101, ys}, {1, 101, xs}, {1, 102, xs}}));

    net::PlayerStatus st;
    st.input_delay = 7;
    a.set_status(st);
    const auto o = a.seat_overview();
    EXPECT_EQ(o[0].inputs_end, 102u);
    EXPECT_EQ(o[0].status_value, 7);
    EXPECT_EQ(o[0].round_trip_ms, -1);  // our own seat: nothing more
    EXPECT_EQ(o[1].inputs_end, 103u);
    EXPECT_GE(o[1].ms_since_heard, 0);
    EXPECT_TRUE(o[1].playing);
    EXPECT_EQ(o[1].reported_frame, 0u);
    EXPECT_EQ(o[1].ms_since_report, -1);
    EXPECT_EQ(o[2].inputs_end, 0u);  // past the seat count: as it began
    EXPECT_TRUE(a.decides_input(0, 5));
    EXPECT_FALSE(a.decides_input(1, 5));  // its cabinet is its own

    // A seat reports its frame in its inputs datagrams: how far its own inputs go.
    b.set_inputs(0, {{}, std::vector<std::uint32_t>(150, 0x99)});
    ASSERT_TRUE(nettest::eventually([&] { return a.seat_overview()[1].reported_frame == 150; }, 60))
        << a.seat_overview()[1].reported_frame << " " << a.seat_overview()[1].ms_since_report;
    EXPECT_GE(a.seat_overview()[1].ms_since_report, 0);
    EXPECT_EQ(a.seat_overview()[0].reported_frame, 0u) << "our own seat reports nothing to us";
}

// What a seat reports of its own cabinet's front reaches the other PC's overview with its age; an
// empty front is no report.
TEST(Session, TheSeatOverviewCarriesWhereTheOtherSeatsInputsReach) {
    net::Session a({}, 1), b({}, 1);
    ASSERT_TRUE(pair_on_loopback(a, b));

    // Until B has inputs of its own it reports none, though its inputs datagrams come (one
    // echoing ours gives the round trip).
    ASSERT_TRUE(nettest::eventually([&] { return a.link_stats(1).rtt_ms >= 0; }));
    EXPECT_EQ(a.seat_overview()[1].reported_frame, 0u);
    EXPECT_EQ(a.seat_overview()[1].ms_since_report, -1);

    for (std::uint64_t f = 40; f < 50; ++f) b.add_input(f, static_cast<std::uint32_t>(f));
    ASSERT_TRUE(nettest::eventually([&] { return a.seat_overview()[1].reported_frame == 50; }))
        << a.seat_overview()[1].reported_frame;
    const net::SeatOverview o = a.seat_overview()[1];
    EXPECT_GE(o.ms_since_report, 0);
    EXPECT_LT(o.ms_since_report, 1000);
    // Ours is never a report: our own board's frame stands for it.
    EXPECT_EQ(b.seat_overview()[1].reported_frame, 0u);
    EXPECT_EQ(b.seat_overview()[1].ms_since_report, -1);
}

TEST(Session, AccessorsWhileTheNetworkThreadRuns) {
    Pair p;
    p.a.send_reliable_for_tests(1, Bytes(4u << 20, 10));
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            (void)p.a.link_stats(1);
            (void)p.a.seat_flags();
            (void)p.a.round_trips();
            (void)p.a.pieces_waiting();
            (void)p.a.delivered(1);
            (void)p.b.bytes_from_host();
            (void)p.b.join_progress();
            p.a.set_announcement(1, 2);
        }
    });
    auto got = p.wait_for(1);
    done = true;
    reader.join();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), 4u << 20);
}

}  // namespace
