// A joiner of a running game that can't reach the frame its cabinet is handed back at, as real
// sessions on loopback in one process: a host and a player play, a third PC joins from every
// board's state and is handed its cabinet from a frame; it asks for the frame to be moved and every
// PC moves it; asked again while not gaining, every PC calls the hand-over off, and when the others
// go it runs its own idle cabinet. And one board's
// state a seat sends at its stepping-aside frame reaches the others whole, once.
#include "net/session/session_impl.hpp"

#include "net/formats/pack.hpp"
#include "support/board_states.hpp"
#include "support/eventually.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace {

using Bytes = std::vector<std::uint8_t>;
using nettest::eventually;
constexpr std::uint32_t kLoopback = 0x7F000001u;
constexpr std::uint64_t kBuild = 4041;
// A busy machine is slow; a hang is what these guard against.
constexpr double kHangBound = 90;

struct Seen {
    std::mutex lock;
    std::vector<std::string> notes;
    std::vector<std::pair<std::uint8_t, std::uint64_t>> taken;
    std::vector<std::uint8_t> not_taken;
    std::vector<std::tuple<std::uint8_t, std::uint64_t, Bytes>> board_states;
    std::atomic<bool> state_wanted{false};
    std::atomic<bool> started{false};

    bool noted(const std::string& text) {
        std::lock_guard<std::mutex> hold(lock);
        return std::find(notes.begin(), notes.end(), text) != notes.end();
    }
    std::string all() {
        std::lock_guard<std::mutex> hold(lock);
        std::string out;
        for (const auto& n : notes) out += "  " + n + "\n";
        return out;
    }
    bool was_taken(std::uint8_t seat, std::uint64_t frame) {
        std::lock_guard<std::mutex> hold(lock);
        return std::find(taken.begin(), taken.end(), std::make_pair(seat, frame)) != taken.end();
    }
    std::size_t states() {
        std::lock_guard<std::mutex> hold(lock);
        return board_states.size();
    }
    net::Session::Callbacks callbacks() {
        net::Session::Callbacks c;
        c.on_notice = [this](const std::string& t) {
            std::lock_guard<std::mutex> hold(lock);
            notes.push_back(t);
        };
        c.on_taken = [this](std::uint8_t s, std::uint64_t f) {
            std::lock_guard<std::mutex> hold(lock);
            taken.emplace_back(s, f);
        };
        c.on_not_taken = [this](std::uint8_t s) {
            std::lock_guard<std::mutex> hold(lock);
            not_taken.push_back(s);
        };
        c.on_board_state = [this](std::uint8_t s, std::uint64_t f, Bytes b) {
            std::lock_guard<std::mutex> hold(lock);
            board_states.emplace_back(s, f, std::move(b));
        };
        c.on_every_board_wanted = [this] { state_wanted = true; };
        c.on_start = [this](const net::StartInfo&) { started = true; };
        return c;
    }
};

void give_inputs(net::Session& s, std::uint64_t from, std::uint64_t to, std::uint32_t word) {
    for (std::uint64_t f = from; f < to; ++f) s.give_input(f, word + static_cast<std::uint32_t>(f));
}

// A room of three seats started by two players, its frames given up to 200 on both.
struct Room {
    Seen host_seen, bo_seen, cy_seen;
    net::Session host{host_seen.callbacks(), kBuild};
    net::Session bo{bo_seen.callbacks(), kBuild};
    net::Session cy{cy_seen.callbacks(), kBuild};
    net::RoomOffer offer;

    void start_two() {
        ASSERT_TRUE(host.host("Ana", 3));
        offer.session_id = host.session_id();
        offer.build_id = kBuild;
        offer.host_name = "Ana";
        offer.seat_count = 3;
        offer.host = {kLoopback, host.port()};
        offer.host_key = host.public_key();
        bo.set_join_blobs({1}, {2});
        ASSERT_TRUE(bo.join(offer, "Bo"));
        ASSERT_TRUE(eventually([&] {
            auto& m = host.impl_for_tests();
            std::lock_guard<std::mutex> hold(m.lock);
            return m.seats[1].present && m.seats[1].introduced;
        }, kHangBound));
        net::StartInfo info;
        host.start_game(info);
        ASSERT_TRUE(eventually([&] { return bo.game_started(); }, kHangBound));
        give_inputs(host, 0, 200, 0x1000000);
        give_inputs(bo, 0, 200, 0x2000000);
        ASSERT_TRUE(eventually([&] { return host.inputs_end(1) >= 200 && bo.inputs_end(0) >= 200; }, kHangBound));
    }
};

}  // namespace

TEST(CabinetMoveOnLoopback, AJoinerOutOfReachHasItsFrameMovedThenCalledOffOnEveryPc) {
    Room r;
    r.start_two();
    if (HasFatalFailure()) return;

    // Cy joins the running game; the host sends every board's state at its frame 199.
    r.cy.set_join_blobs({3}, {4});
    ASSERT_TRUE(r.cy.join(r.offer, "Cy"));
    ASSERT_TRUE(eventually([&] { return r.host_seen.state_wanted.load(); }, kHangBound)) << r.host_seen.all();
    const Bytes state = sessiontest::joined({Bytes(300, 0x5a), sessiontest::board(100'000, 1)});
    r.host.send_whole_state(199, net::compress(state, 3));
    ASSERT_TRUE(eventually([&] { return r.cy_seen.started.load(); }, kHangBound)) << r.cy_seen.all();

    // Its cabinet asked from frame 800, the room 100 frames ahead of it: handed over from 800.
    r.cy.ask_for_cabinet(210, 800, 57.52);
    for (Seen* pc : {&r.host_seen, &r.bo_seen, &r.cy_seen})
        ASSERT_TRUE(eventually([&] { return pc->was_taken(2, 800); }, kHangBound)) << pc->all();
    EXPECT_EQ(r.cy.catch_up_frame(), 800u) << "its taking frame, towards which it runs";

    // At frame 100 and 70 frames a second (12.48 more than the room's 57.52), 100 frames behind the
    // host's 200: the meeting lies at 200 + (100 / 12.48 x 1.5 + 1) x 57.52 = 948, so from 960.
    ASSERT_TRUE(r.cy.move_taking_frame(900, 100, 70));
    EXPECT_TRUE(r.cy.cabinet_asked());
    EXPECT_FALSE(r.cy.move_taking_frame(900, 100, 70)) << "asked once until the room answers";
    for (Seen* pc : {&r.host_seen, &r.bo_seen, &r.cy_seen})
        ASSERT_TRUE(eventually([&] { return pc->was_taken(2, 960); }, kHangBound)) << pc->all();
    EXPECT_TRUE(r.host_seen.noted("seat 3 won't reach its cabinet's frame 800 (at 100, 1.21x; we're at 200): from 960"))
        << r.host_seen.all();
    for (Seen* pc : {&r.host_seen, &r.bo_seen, &r.cy_seen})
        EXPECT_TRUE(pc->noted("seat 3's cabinet moved from frame 800 to 960: its player still catching up (the room "
                              "plays on)"))
            << pc->all();
    EXPECT_TRUE(r.cy_seen.noted("our cabinet's frame 800 out of reach: asked to move it to 900"));
    ASSERT_TRUE(eventually([&] { return r.cy.catch_up_frame() == 960 && !r.cy.cabinet_asked(); }, kHangBound));

    // Not gaining on the room: the hand-over called off on every PC, the seat kept.
    ASSERT_TRUE(r.cy.move_taking_frame(0, 150, 57.52));
    EXPECT_TRUE(r.cy_seen.noted("our cabinet's frame 960 out of reach: asked to move it (not gaining: not taken after all)"));
    for (Seen* pc : {&r.host_seen, &r.bo_seen, &r.cy_seen})
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> hold(pc->lock);
            return std::count(pc->not_taken.begin(), pc->not_taken.end(), 2) == 1;
        }, kHangBound)) << pc->all();
    EXPECT_TRUE(r.host_seen.noted("seat 3 won't reach its cabinet's frame 960 (at 150, 1.00x; we're at 200): not taken "
                                  "after all, watching"));
    EXPECT_EQ(r.cy.catch_up_frame(), 0u);
    EXPECT_FALSE(r.cy.our_cabinet_ours());

    // Both players go quiet while Cy watches: it hosts the room alone, and its own cabinet, idle
    // and kept for it, gets its inputs from it now (no one else is left to give them).
    const std::uint64_t before = r.cy.inputs_end(2);
    r.host.stop();
    r.bo.stop();
    ASSERT_TRUE(eventually([&] { return r.cy_seen.noted("the host left: this machine hosts the room now (port " +
                                                        std::to_string(r.cy.port()) + ")"); },
                           kHangBound))
        << r.cy_seen.all();
    give_inputs(r.cy, 200, 400, 0x3000000);
    EXPECT_GE(r.cy.inputs_end(2), 400u) << "our idle cabinet's inputs ended at " << before << ", then at "
                                        << r.cy.inputs_end(2) << "\n" << r.cy_seen.all();
    EXPECT_FALSE(r.cy.our_cabinet_ours());
}

TEST(CabinetMoveOnLoopback, ABoardStateAtASeatsSteppingAsideFrameComesOnce) {
    Room r;
    r.start_two();
    if (HasFatalFailure()) return;

    // Nothing expected yet: refused with its note.
    r.bo.send_board_state(0, 150, Bytes{1, 2, 3});
    ASSERT_TRUE(eventually([&] { return r.host_seen.noted("a board's state from seat 2 at frame 150 not asked for: ignored"); },
                           kHangBound))
        << r.host_seen.all();

    ASSERT_TRUE(r.bo.step_aside(199));
    ASSERT_TRUE(eventually([&] {
        auto& m = r.host.impl_for_tests();
        std::lock_guard<std::mutex> hold(m.lock);
        return m.room.idle[1].idle;
    }, kHangBound));
    // A board's state of some size, in several pieces of the reliable stream; then the same again.
    const Bytes board = sessiontest::board(300'000, 9);
    r.bo.send_board_state(0, 199, board);
    r.bo.send_board_state(0, 199, board);
    ASSERT_TRUE(eventually([&] { return r.host_seen.noted("a board's state from seat 2 at frame 199 not asked for: ignored"); },
                           kHangBound))
        << r.host_seen.all();
    ASSERT_EQ(r.host_seen.states(), 1u);
    {
        std::lock_guard<std::mutex> hold(r.host_seen.lock);
        const auto& [seat, frame, bytes] = r.host_seen.board_states[0];
        EXPECT_EQ(seat, 1);
        EXPECT_EQ(frame, 199u);
        EXPECT_TRUE(bytes == board);
    }
    // To our own seat, or a seat nobody sits at: nothing goes.
    r.bo.send_board_state(1, 199, board);
    r.bo.send_board_state(2, 199, board);
    auto& m = r.bo.impl_for_tests();
    std::lock_guard<std::mutex> hold(m.lock);
    for (std::uint8_t s : {1, 2}) EXPECT_TRUE(m.seats[s].channel.out.empty()) << +s;
}
