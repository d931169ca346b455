// Seat events and liveness on a session record with an injected clock: a cabinet taken and its
// hand-over moved, a seat leaving, our frame report; late and lost seats, the authority seat, and a
// drop driven by the authority through the front questions and answers.
#include "net/session/session_impl.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using net::Session;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::int64_t kMs = 1'000'000;

// A game of `seats` cabinets running at ours; every other seat taken, heard at time 0.
struct Game {
    std::int64_t clock = 0;
    std::vector<std::string> notes;
    std::vector<std::pair<std::uint8_t, bool>> late;
    std::vector<std::pair<std::uint8_t, std::uint64_t>> taken, idle;
    std::vector<std::uint8_t> not_taken;
    Session::Impl m;

    explicit Game(std::uint8_t seats = 3, std::uint8_t ours = 0) : m(nullptr, callbacks(), 1) {
        m.test_clock = [this] { return clock; };
        m.session_id = 0xABC;
        m.seat_count = seats;
        m.our_seat = ours;
        m.host_seat = 0;
        m.is_host = ours == 0;
        m.in_game = true;
        for (std::uint8_t s = 0; s < seats; ++s) {
            if (s == ours) continue;
            m.seats[s].present = m.seats[s].linked = true;
            m.seats[s].peer = net::PeerChannel::make(m.keys, net::KeyPair::generate().public_key());
            m.seats[s].address = {0x7F000001, static_cast<std::uint16_t>(9 + s)};
        }
    }
    Session::Callbacks callbacks() {
        Session::Callbacks c;
        c.on_notice = [this](const std::string& t) { notes.push_back(t); };
        c.on_quiet = [this](std::uint8_t s, bool on) { late.push_back({s, on}); };
        c.on_taken = [this](std::uint8_t s, std::uint64_t f) { taken.push_back({s, f}); };
        c.on_not_taken = [this](std::uint8_t s) { not_taken.push_back(s); };
        c.on_idle = [this](std::uint8_t s, std::uint64_t f) { idle.push_back({s, f}); };
        return c;
    }
    void at_ms(std::int64_t ms) { clock = ms * kMs; }
    void heard(std::uint8_t s) { m.seats[s].heard_at = clock; }
    std::vector<Bytes> queued(std::uint8_t s) const {
        std::vector<Bytes> out;
        for (const net::Piece& p : m.seats[s].channel.out) out.push_back(p.bytes);
        return out;
    }
    bool noted(const std::string& t) const { return std::find(notes.begin(), notes.end(), t) != notes.end(); }
    void line(std::uint8_t c, std::uint64_t front) {
        m.room.timelines[c].started = true;
        m.room.timelines[c].first = 0;
        m.room.timelines[c].words.assign(front, net::kNoInput);
    }
};

Bytes with_u64(Bytes b, std::uint64_t v) {
    net::put_u64(b, v);
    return b;
}

}  // namespace

TEST(SeatEvents, ACabinetIsTakenOncePerHandOver) {
    Game g(3, 0);
    g.m.seat_taken(1, 900);
    g.m.seat_taken(1, 900);
    EXPECT_EQ(g.taken, (std::vector<std::pair<std::uint8_t, std::uint64_t>>{{1, 900}}));
    EXPECT_EQ(std::count(g.notes.begin(), g.notes.end(), "seat 2 taken from frame 900"), 1);
}

TEST(SeatEvents, HandOversMove) {
    struct Case {
        const char* what;
        std::uint8_t cabinet;  // we sit at 1
        std::uint64_t hand_back, from, to;
        std::string note;
        std::uint64_t want_hand_back;
        bool want_known;
    };
    const Case cases[] = {
        {"another's, moved later", 2, 900, 900, 950,
         "seat 3's cabinet moved from frame 900 to 950: its player still catching up (the room plays on)", 950, true},
        {"another's, not the pending frame", 2, 880, 900, 950, "", 880, true},
        {"another's, called off", 2, 900, 900, 0,
         "seat 3's cabinet not taken after all (frame 900): its player not gaining on the room, watching until their "
         "PC keeps up (the seat kept)",
         900, false},
        {"ours, moved earlier", 1, 900, 900, 800, "our cabinet's frame not moved (the room too near it): ours from frame 900",
         900, true},
        {"ours, moved later", 1, 900, 900, 950,
         "seat 2's cabinet moved from frame 900 to 950: its player still catching up (the room plays on)", 950, true},
    };
    for (const Case& c : cases) {
        Game g(3, 1);
        g.m.room.idle[c.cabinet].hand_back = c.hand_back;
        g.m.room.idle[c.cabinet].hand_back_known = true;
        g.m.cabinet_moved(c.cabinet, c.from, c.to);
        EXPECT_EQ(g.notes.empty() ? "" : g.notes.back(), c.note) << c.what;
        EXPECT_EQ(g.m.room.idle[c.cabinet].hand_back, c.want_hand_back) << c.what;
        EXPECT_EQ(g.m.room.idle[c.cabinet].hand_back_known, c.want_known) << c.what;
        if (c.cabinet == 1 && c.to > c.from) EXPECT_EQ(g.m.room.take_over, c.to) << c.what;
        if (c.to == 0) EXPECT_EQ(g.not_taken, (std::vector<std::uint8_t>{c.cabinet})) << c.what;
    }
}

TEST(SeatEvents, TheHostLeavingBeforeTheStartClosesTheRoom) {
    Game g(2, 1);
    g.m.in_game = false;
    g.m.seats[0].name = "Ana";
    g.m.seat_left(0);
    EXPECT_EQ(g.notes, (std::vector<std::string>{"Ana left", "the host closed the room"}));
    g.m.seat_left(0);
    EXPECT_EQ(std::count(g.notes.begin(), g.notes.end(), "the host closed the room"), 1);

    net::StartInfo info;
    info.cabinets = 2;
    info.joined_at = 4000;
    g.m.start_game(info);
    EXPECT_EQ(g.notes.back(), "the game starts: 2 cabinets (joined in progress)");
}

TEST(SeatEvents, TheFrameReportGoesToTheAuthority) {
    Game g(2, 1);
    g.m.report_frame(0);
    EXPECT_EQ(g.queued(0), (std::vector<Bytes>{{12}})) << "no wanted frame: the one byte";
    g.m.room.wanted_frame = 700;
    g.m.room.progress = {600, 0, 57.5};
    g.at_ms(2000);
    g.m.report_frame(g.clock);
    const Bytes want = [] {
        Bytes b{12};
        net::put_u64(b, 700);
        net::put_u64(b, 715);  // 600 + 2 s × 57.5
        net::put_u32(b, 57500);
        return b;
    }();
    EXPECT_EQ(g.queued(0).back(), want);
}

TEST(Liveness, TheAuthoritySeat) {
    struct Case {
        const char* what;
        std::uint8_t ours;
        std::vector<std::uint8_t> unheard;
        std::vector<std::uint8_t> idle;
        std::uint8_t want;
    };
    const Case cases[] = {
        {"the host, live", 2, {}, {}, 0},
        {"the host idle: the lowest live seat", 2, {}, {0}, 1},
        {"the host unheard", 2, {0}, {}, 1},
        {"nobody else live", 2, {0, 1}, {}, 2},
        {"we host", 0, {}, {}, 0},
    };
    for (const Case& c : cases) {
        Game g(3, c.ours);
        for (auto s : c.unheard) g.m.seats[s].linked = false;
        for (auto s : c.idle) g.m.room.idle[s].idle = true;
        EXPECT_EQ(g.m.authority_seat(), c.want) << c.what;
    }
}

TEST(Liveness, LateThenLost) {
    Game g(3, 0);
    g.heard(1);
    g.at_ms(100);
    g.heard(2);
    g.m.check_seats();
    EXPECT_TRUE(g.late.empty());
    g.at_ms(200);
    g.m.check_seats();
    EXPECT_EQ(g.late, (std::vector<std::pair<std::uint8_t, bool>>{{1, true}}));
    g.heard(1);
    g.at_ms(2900);
    g.m.check_seats();
    EXPECT_FALSE(g.m.room.seats[2].lost) << "2.8 s unheard";
    g.at_ms(3200);
    g.m.check_seats();
    EXPECT_TRUE(g.m.room.seats[2].lost) << "3.1 s unheard";
    EXPECT_FALSE(g.m.room.seats[1].lost);
    ASSERT_FALSE(g.notes.empty());
    EXPECT_EQ(g.notes[0],
              "seat 3 isn't answering (heard 3100 ms ago; our inputs to it 3200 ms ago, 0 reliable pieces waiting; 0 "
              "datagrams in, 0 sends failed, in all)");
}

TEST(Liveness, ALargeTransferWaitsFifteenSeconds) {
    Game g(2, 0);
    g.m.seats[1].channel.queue(Bytes(3000, 1));
    g.m.seats[1].large = {true, 0, g.m.seats[1].channel.next_seq};
    g.at_ms(3200);
    g.m.check_seats();
    EXPECT_FALSE(g.m.room.seats[1].lost);
    g.at_ms(15100);
    g.m.check_seats();
    EXPECT_TRUE(g.m.room.seats[1].dropped) << "lost, and with nobody else to ask dropped at once";
}

TEST(Liveness, TheAuthorityDropsALostSeatOnceEveryoneAnswered) {
    Game g(3, 0);
    g.line(0, 50);
    g.line(1, 40);  // seat 2's cabinet, known here to 40
    g.line(2, 50);
    g.at_ms(3500);
    g.heard(2);
    g.m.check_seats();
    ASSERT_TRUE(g.m.room.seats[1].lost);
    // The question about seat 2 goes to seat 3, reliably (and as urgent copies), and again with
    // the once-a-second line of the drop's wait.
    EXPECT_EQ(g.queued(2), (std::vector<Bytes>{{4, 1}, {4, 1}}));
    EXPECT_TRUE(g.noted("seat 2's drop waits: no answer yet from seat 3"));
    EXPECT_TRUE(g.idle.empty());
    // Seat 3 knows seat 2's inputs further than we do: no drop until we have them.
    g.m.handle_room_message(2, with_u64({5, 1}, 45));
    g.at_ms(5000);
    g.heard(2);
    g.m.check_seats();
    EXPECT_TRUE(g.idle.empty());
    EXPECT_TRUE(g.noted("seat 2's drop waits: its frames to 45 (here to 40)"));
    g.line(1, 45);
    g.m.check_seats();
    EXPECT_EQ(g.idle, (std::vector<std::pair<std::uint8_t, std::uint64_t>>{{1, 45}}));
    EXPECT_EQ(g.queued(2).back(), with_u64({6, 1}, 45));
    EXPECT_TRUE(g.m.room.seats[1].dropped);
    EXPECT_FALSE(g.m.seats[1].present);
    EXPECT_FALSE(g.m.seats[1].peer) << "its key forgotten";
    EXPECT_TRUE(g.m.room.idle[1].idle);
    EXPECT_EQ(g.m.room.idle[1].first_idle, 45u);
}

TEST(Liveness, FrontQuestionsAndDrops) {
    Game g(3, 1);  // a player; seat 0 hosts
    g.at_ms(10);
    g.line(2, 30);
    g.m.handle_room_message(0, Bytes{4, 1});  // about us: ignored
    EXPECT_TRUE(g.queued(0).empty());
    g.m.handle_room_message(0, Bytes{4, 2});
    EXPECT_TRUE(g.m.room.seats[2].lost) << "asked about, though heard here";
    EXPECT_EQ(g.queued(0), (std::vector<Bytes>{with_u64({5, 2}, 30)}));
    g.m.handle_room_message(0, with_u64({6, 2}, 31));
    EXPECT_EQ(g.idle, (std::vector<std::pair<std::uint8_t, std::uint64_t>>{{2, 31}}));
    EXPECT_TRUE(g.m.room.seats[2].dropped);
    EXPECT_TRUE(g.noted("seat 3 dropped: idle from frame 31 (0 ms after it went quiet here)"));
}

TEST(Liveness, TheHostDroppedHandsTheRoomOver) {
    Game g(3, 1);
    g.m.seats[0].name = "Ana";
    g.m.drop_seat(0, 100);
    EXPECT_TRUE(g.m.is_host);
    EXPECT_EQ(g.m.host_seat, 1);
    EXPECT_EQ(g.notes.back(), "the host left: this machine hosts the room now (port 0)");

    Game other(3, 2);
    other.m.seats[1].name = "Bo";
    other.m.drop_seat(0, 100);
    EXPECT_FALSE(other.m.is_host);
    EXPECT_EQ(other.notes.back(), "the host left: Bo hosts the room now");
}
