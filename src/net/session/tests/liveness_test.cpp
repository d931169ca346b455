// Seat events and liveness on a session record with an injected clock: a cabinet taken and its
// hand-over moved, a seat leaving, our frame report; late and lost seats, the authority seat, and a
// drop driven by the authority through the front questions and answers.
#include "net/session/session_impl.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using net::Session;

namespace {

using Bytes = std::vector<std::uint8_t>;
// The session's clock counts nanoseconds; this is one millisecond of it.
constexpr std::int64_t kMs = 1'000'000;

// A game of `seats` cabinets running at ours; every other seat taken, heard at time 0.
struct Game {
    std::int64_t clock = 0;
    std::vector<std::string> notes;
    std::vector<std::pair<std::uint8_t, bool>> late;
    std::vector<std::pair<std::uint8_t, std::uint64_t>> taken, idle;
    std::vector<std::uint8_t> not_taken;
    // Declared after the lists its callbacks fill, so they exist first and are destroyed last.
    // Both the callbacks and the test clock hold this, so a Game can't be copied or moved; the
    // tests keep pointers to them instead.
    Session::Impl m;

    explicit Game(std::uint8_t seats = 3, std::uint8_t ours = 0) : m(nullptr, callbacks(), 1) {
        // Time stands still until a test moves it, so limits can be checked to the millisecond
        // without sleeping. No socket is opened here, and the notices of a new host therefore say
        // port 0.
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
            // Only the public half of the generated key is kept, so nothing can be sealed in this
            // seat's name. A test that needs a real datagram from a seat must pin a key pair of
            // its own.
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
    // Sets the time outright rather than adding to it, and runs nothing: lateness, losses and
    // drops show up at the next check_seats or network_turn.
    void at_ms(std::int64_t ms) { clock = ms * kMs; }
    // Stamps the seat with the current test time, so at_ms must be called before it and not after.
    void heard(std::uint8_t s) { m.seats[s].heard_at = clock; }
    std::vector<Bytes> queued(std::uint8_t s) const {
        std::vector<Bytes> out;
        for (const net::Piece& p : m.seats[s].channel.out) out.push_back(p.bytes);
        return out;
    }
    bool noted(const std::string& t) const { return std::find(notes.begin(), notes.end(), t) != notes.end(); }
    // Gives a cabinet inputs for frames 0 to front - 1. The front is thus the first frame not
    // known: line(1, 40) knows 39 and lacks 40.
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
    // The same hand-over may be reported more than once. The second call names the same cabinet
    // and frame, and must add neither a callback nor a notice.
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
    // A `to` of 0 calls the hand-over off: hand_back keeps its 900, but hand_back_known turns
    // false. A move counts only if `from` is the pending frame, so with 880 pending a move from
    // 900 changes nothing and is not noted. Our own cabinet isn't moved earlier: asked for 800, it
    // stays at 900.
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
        // take_over is checked only for our own cabinet moved later, where it must follow
        // hand_back; otherwise we would take the cabinet at the old frame.
        if (c.cabinet == 1 && c.to > c.from) EXPECT_EQ(g.m.room.take_over, c.to) << c.what;
        if (c.to == 0) EXPECT_EQ(g.not_taken, (std::vector<std::uint8_t>{c.cabinet})) << c.what;
    }
}

TEST(SeatEvents, TheHostLeavingBeforeTheStartClosesTheRoom) {
    Game g(2, 1);
    // The Game is built as running. Before the start, the host's leaving ends the room for us,
    // which is why a second notice follows the ordinary "left" one; repeating the event must not
    // repeat it.
    g.m.in_game = false;
    g.m.seats[0].name = "Ana";
    g.m.seat_left(0);
    EXPECT_EQ(g.notes, (std::vector<std::string>{"Ana left", "the host closed the room"}));
    g.m.seat_left(0);
    EXPECT_EQ(std::count(g.notes.begin(), g.notes.end(), "the host closed the room"), 1);

    net::StartInfo info;
    info.cabinets = 2;
    // A nonzero joined_at is what marks the start as one joined in progress and adds the words in
    // brackets to the notice.
    info.joined_at = 4000;
    g.m.start_game(info);
    EXPECT_EQ(g.notes.back(), "the game starts: 2 cabinets (joined in progress)");
}

TEST(Liveness, AQuietHostBeforeTheStartIsNotedOnceUnlessItSaidGoodbye) {
    const std::string closed = "the host isn't answering: the room is closed (seat 1, quiet 3001 ms)";
    struct Case {
        const char* what;
        std::uint8_t ours;
        bool goodbye, running;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"a seated joiner", 1, false, false, {closed}},
        {"the host said goodbye", 1, true, false, {}},
        {"the game runs", 1, false, true, {}},
        {"we host", 0, false, false, {}},
        {"no seat yet", 255, false, false, {}},
    };
    for (const Case& c : cases) {
        Game g(2, 1);
        g.m.in_game = c.running;
        // The Game is built for seat 1 and reseated here, with is_host set to match, so one setup
        // serves the joiner, the host and the PC with no seat yet.
        g.m.our_seat = c.ours;
        g.m.is_host = c.ours == 0;
        g.m.seats[0].present = true;
        g.m.seats[0].heard_at = 1000 * kMs;
        g.m.room.seats[0].said_goodbye = c.goodbye;
        // Quiet 3 s, then a moment longer, then long after: one note at most, at the network turn.
        for (const std::int64_t at_ms : {4000, 4001, 30000}) {
            g.clock = at_ms * kMs;
            g.m.network_turn();
            EXPECT_EQ(g.m.host_silent, !c.want.empty() && at_ms > 4000) << c.what << " at " << at_ms;
        }
        // Just the notes about the host's silence are compared, so anything else a network turn
        // reports can't upset the test.
        std::vector<std::string> got;
        for (const std::string& n : g.notes)
            if (n.starts_with("the host isn't answering")) got.push_back(n);
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST(SeatEvents, TheFrameReportGoesToTheAuthority) {
    Game g(2, 1);
    g.m.report_frame(0);
    EXPECT_EQ(g.queued(0), (std::vector<Bytes>{{12}})) << "no wanted frame: the one byte";
    g.m.room.wanted_frame = 700;
    // Frame 600 at time 0, running at 57.5 frames a second. Two seconds later the report sends an
    // estimate rather than the stale 600: 600 + 2 × 57.5 = 715. The rate goes out in thousandths,
    // 57500, so its fraction survives as a whole number.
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
    // The host keeps the authority while it is linked and its cabinet isn't idle. Otherwise the
    // lowest live seat has it, our own included, so with seats 0 and 1 both unheard seat 2 finds
    // itself.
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
    // Seat 1 is last heard at 0 ms and seat 2 at 100 ms, so each check catches them at different
    // ages. At 200 ms seat 1 is late after 200 ms while seat 2, at 100 ms, is not.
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
    // Seat 1 was heard again at 200 ms and is now exactly 3000 ms quiet, which isn't lost yet;
    // seat 2 at 3100 ms is. A seat is lost past three seconds, not at them.
    g.at_ms(3200);
    g.m.check_seats();
    EXPECT_TRUE(g.m.room.seats[2].lost) << "3.1 s unheard";
    EXPECT_FALSE(g.m.room.seats[1].lost);
    ASSERT_FALSE(g.notes.empty());
    // This is the first notice of the whole test: being late goes to the on_quiet callback alone,
    // and only a loss is written out. We sent no input, so the 3200 ms in it is counted from time
    // 0.
    EXPECT_EQ(g.notes[0],
              "seat 3 isn't answering (heard 3100 ms ago; our inputs to it 3200 ms ago, 0 reliable pieces waiting; 0 "
              "datagrams in, 0 sends failed, in all)");
}

// A seat that left, by a leave datagram or by message 8, is noted once and, when it falls silent,
// as having said goodbye rather than as not answering.
TEST(Liveness, ALeaveIsAGoodbye) {
    for (const bool by_datagram : {true, false}) {
        Game g(3, 0);
        // The test keeps the leaver's key pair and pins its public half in the seat, because the
        // goodbye datagram must be sealed as that player to be accepted.
        const net::KeyPair leaver = net::KeyPair::generate();
        g.m.seats[2].peer = net::PeerChannel::make(g.m.keys, leaver.public_key());
        g.m.seats[2].name = "Cy";
        auto channel = net::PeerChannel::make(leaver, g.m.keys.public_key());
        ASSERT_TRUE(channel);
        // Each route delivers the goodbye twice, as repeats do on a real link, and the leave must
        // still be noted once.
        for (int twice = 0; twice < 2; ++twice) {
            if (by_datagram) {
                const Bytes header = net::datagram_header(static_cast<std::uint8_t>(net::DatagramKind::goodbye), 0xABC, 2);
                g.m.take_datagram(g.m.seats[2].address, channel->seal(header, {}));
            } else {
                g.m.handle_room_message(2, Bytes{8});
            }
        }
        EXPECT_EQ(std::count(g.notes.begin(), g.notes.end(), "Cy left"), 1) << by_datagram;
        g.heard(1);
        g.at_ms(3200);
        // Seat 1 has to be heard at this check. It leaves somebody to ask before the drop, so seat
        // 2 stays lost; with nobody to ask it would be dropped at once, and a drop clears the lost
        // mark that is checked next.
        g.heard(1);
        g.m.check_seats();
        EXPECT_TRUE(g.m.room.seats[2].lost);
        EXPECT_TRUE(g.noted("Cy said goodbye: its cabinet let go")) << by_datagram;
        EXPECT_FALSE(std::any_of(g.notes.begin(), g.notes.end(),
                                 [](const std::string& t) { return t.find("isn't answering") != std::string::npos; }));
    }
}

TEST(Liveness, ALargeTransferWaitsFifteenSeconds) {
    Game g(2, 0);
    g.m.seats[1].channel.queue(Bytes(3000, 1));
    // Marks the queued bytes as a large transfer up to the channel's next sequence number. A seat
    // busy with one may be silent for 15 s instead of 3 s, so it survives 3200 ms and goes at
    // 15100 ms.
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
    // We hold less of the lost seat's input than seat 3 will claim, 40 against 45, and the drop
    // must wait on that difference.
    g.line(1, 40);  // seat 2's cabinet, known here to 40
    g.line(2, 50);
    // Seat 2 (index 1) was last heard at time 0 and is lost at 3500 ms, while index 2 is refreshed
    // so that it remains as the one to ask.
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
    // The missing frames 40 to 44 arrive. Our front now equals the highest answer, so the next
    // check drops the seat without asking again, and message 6 gives the others the frame, 45.
    g.line(1, 45);
    g.m.check_seats();
    EXPECT_EQ(g.idle, (std::vector<std::pair<std::uint8_t, std::uint64_t>>{{1, 45}}));
    EXPECT_EQ(g.queued(2).back(), with_u64({6, 1}, 45));
    EXPECT_TRUE(g.m.room.seats[1].dropped);
    // A drop clears the seat itself as well as marking the room's record, so the place is free for
    // a joiner with a key of its own.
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
    // The asker has lost touch with seat 2, so we treat it as lost too and answer with our front
    // for it, 30: frames 0 to 29 are known here.
    g.m.handle_room_message(0, Bytes{4, 2});
    EXPECT_TRUE(g.m.room.seats[2].lost) << "asked about, though heard here";
    EXPECT_EQ(g.queued(0), (std::vector<Bytes>{with_u64({5, 2}, 30)}));
    // The authority's frame is used as it stands, 31, though our own front is 30; all PCs must
    // idle the cabinet from the same frame. The loss and the drop both fall at 10 ms, hence the 0
    // ms in the notice.
    g.m.handle_room_message(0, with_u64({6, 2}, 31));
    EXPECT_EQ(g.idle, (std::vector<std::pair<std::uint8_t, std::uint64_t>>{{2, 31}}));
    EXPECT_TRUE(g.m.room.seats[2].dropped);
    EXPECT_TRUE(g.noted("seat 3 dropped: idle from frame 31 (0 ms after it went quiet here)"));
}

TEST(Drops, TheDropNoticeAndTheIdleRecord) {
    struct Case {
        const char* what;
        std::int64_t quiet_at_ms;  // 0: never went quiet here
        bool parted_letting_go;
        std::uint64_t frame;
        std::string note;
        std::uint64_t want_first_idle;
        bool want_repeat;
    };
    // In the first case the drop at 3250 ms follows a loss at 2000 ms, which gives the 1250 ms. In
    // the last the seat had already let its cabinet go from 991: that earlier frame wins over the
    // drop's 1000 in the record, the callback and the notice, and repeat_last stays off.
    const Case cases[] = {
        {"went quiet 1250 ms before", 2000, false, 500, "seat 2 dropped: idle from frame 500 (1250 ms after it went quiet here)",
         500, true},
        {"no quiet time", 0, false, 500, "seat 2 dropped: idle from frame 500", 500, true},
        {"parted at 990 letting its cabinet go", 0, true, 1000, "seat 2 dropped: idle from frame 991", 991, false},
    };
    for (const Case& c : cases) {
        Game g(3, 0);
        if (c.quiet_at_ms) {
            g.at_ms(c.quiet_at_ms);
            g.m.room.seats[1].lost = true;
            g.m.room.seats[1].lost_at = g.clock;
        }
        if (c.parted_letting_go) {
            g.m.room.seats[1].parted = g.m.room.seats[1].let_go = true;
            g.m.room.idle[1] = {true, 991, 0, false, false};
        }
        g.at_ms(3250);
        g.m.drop_seat(1, c.frame);
        // The seat is already dropped, so the later frame, five further on, must change nothing;
        // otherwise this PC's idle cabinet would begin at another frame than the rest of the
        // room's.
        g.m.drop_seat(1, c.frame + 5);  // the room's message after our own drop: nothing more
        EXPECT_EQ(g.notes, std::vector<std::string>{c.note}) << c.what;
        EXPECT_EQ(g.idle, (std::vector<std::pair<std::uint8_t, std::uint64_t>>{{1, c.want_first_idle}})) << c.what;
        EXPECT_EQ(g.m.room.idle[1].first_idle, c.want_first_idle) << c.what;
        EXPECT_EQ(g.m.room.idle[1].repeat_last, c.want_repeat) << c.what;
        EXPECT_TRUE(g.m.room.seats[1].dropped) << c.what;
        EXPECT_FALSE(g.m.room.seats[1].lost) << c.what << ": the drop record starts anew";
        EXPECT_EQ(g.m.room.seats[1].parted, c.parted_letting_go) << c.what << ": kept until a join";
    }
}

TEST(Drops, TheHostsRoleGoesToTheAuthority) {
    struct Case {
        const char* what;
        std::uint8_t ours;
        bool in_game, joining, start_kept;
        std::vector<std::uint8_t> also_dropped;  // after the host, in order
        std::vector<std::string> notes;          // after the drop notices
        bool want_host;
        std::uint8_t want_host_seat;
        bool boards_asked;  // kind 11 waits for the new host
    };
    const std::string closed = "the host left before the game came: can't join this time (the host closed the room)";
    // A running PC hands the role to the authority, which may be itself. A joining PC can't host,
    // as it has no game to offer: with the start kept it asks the next host for the boards, and it
    // gives up once the role would fall to itself. In those cases host_seat becomes 2 while
    // is_host stays false.
    const Case cases[] = {
        {"in game, the authority is ours", 1, true, false, false, {}, {"the host left: this machine hosts the room now (port 0)"},
         true, 1, false},
        {"in game, another seat hosts", 2, true, false, false, {}, {"the host left: Bo hosts the room now"}, false, 1, false},
        {"joining with the start kept", 2, false, true, true, {},
         {"the host left while we joined: asking Bo, the room's host now, for every board's state"}, false, 1, true},
        {"joining with no start: closed once", 2, false, true, false, {1}, {closed}, false, 2, false},
        {"joining, the new host dropped too: we'd be the host", 2, false, true, true, {1},
         {"the host left while we joined: asking Bo, the room's host now, for every board's state", closed}, false, 2, false},
        {"not joining, no game: nothing", 2, false, false, true, {}, {}, false, 0, false},
    };
    for (const Case& c : cases) {
        Game g(3, c.ours);
        g.m.in_game = c.in_game;
        g.m.room.wants_every_board = c.joining;
        // Set beforehand so that a change shows: only a PC that turns to a new host may clear it,
        // since that host has yet to answer.
        g.m.asked_for_boards = true;
        // An idle cabinet keeps our own seat from counting as live while we join, so the authority
        // is looked for among the other seats first.
        if (c.joining) g.m.room.idle[c.ours].idle = true;  // a cabinet a player left: ours to take
        if (c.start_kept) g.m.room.join_start = net::StartInfo{};
        g.m.seats[0].name = "Ana";
        g.m.seats[1].name = "Bo";
        // Any nonzero time would do: a PC that becomes host must set it to 0, and one that doesn't
        // must leave the 5 alone.
        g.m.beacon_targets_at = 5;
        g.m.drop_seat(0, 100);
        for (std::uint8_t s : c.also_dropped) g.m.drop_seat(s, 100);
        std::vector<std::string> rest;
        // Each drop writes its own notice. Those are checked in another test, so they are taken
        // out here and what remains is about the host's role.
        for (const std::string& n : g.notes)
            if (n.find(" dropped: idle from frame ") == std::string::npos) rest.push_back(n);
        EXPECT_EQ(rest, c.notes) << c.what;
        EXPECT_EQ(g.m.is_host, c.want_host) << c.what;
        EXPECT_EQ(g.m.beacon_targets_at, c.want_host ? 0 : 5) << c.what << ": a new host lists its beacon's targets at once";
        EXPECT_EQ(g.m.host_seat, c.want_host_seat) << c.what;
        // Our own seat has no queue to look into. When the role falls to us there is nobody to
        // send message 11 to, so an empty list stands in for it.
        const std::vector<Bytes> to_new_host = c.want_host_seat == c.ours ? std::vector<Bytes>{} : g.queued(c.want_host_seat);
        EXPECT_EQ(std::count(to_new_host.begin(), to_new_host.end(), Bytes{11}), c.boards_asked ? 1 : 0) << c.what;
        const bool asked = !rest.empty() && rest[0].find("asking") != std::string::npos;
        EXPECT_EQ(g.m.asked_for_boards, !asked) << c.what << ": cleared for the new host's answer";
    }
}

// The player who left a seat is refused for 10 s at each of its addresses, also once a joiner
// took the seat; the new occupant is heard at its own address throughout.
TEST(Drops, WhoLeftIsRefusedForTenSeconds) {
    Game g(3, 0);
    // The leaver has two addresses on record, the one it was heard at and one it listed; both must
    // be refused after the drop, or it could be heard through the other one.
    const net::Address old_at{0x7F000001, 9001}, old_listed{0x0A000002, 9002}, new_at{0x7F000001, 9100};
    g.m.seats[1].address = old_at;
    g.m.seats[1].candidates = {old_listed};
    g.m.seats[1].name = "Cy";
    g.at_ms(1000);
    g.m.drop_seat(1, 50);
    EXPECT_EQ(g.m.room.dropped_occupants[1].name, "Cy");

    const net::KeyPair joiner = net::KeyPair::generate();
    // A join request by hand, in the order take_join reads it: the build, which must match the 1
    // this Game was made with, the instance, the name, an empty address list, a zero byte and the
    // public key. The bytes must outlive the Reader placed over them.
    Bytes join;
    net::put_u64(join, 1);     // our build
    net::put_u64(join, 4242);  // its instance
    net::write_short_text(join, "Di");
    net::write_addresses(join, {});
    net::put_u8(join, 0);
    join.insert(join.end(), joiner.public_key().begin(), joiner.public_key().end());
    net::Reader in(join);
    g.m.take_join(new_at, in);
    ASSERT_TRUE(g.m.seats[1].present);
    EXPECT_EQ(g.m.room.dropped_occupants[1].name, "") << "the seat's new player is named";

    auto channel = net::PeerChannel::make(joiner, g.m.keys.public_key());
    ASSERT_TRUE(channel);
    // Each goodbye is sealed with the new occupant's key, so it would open in any case and the
    // sender's address alone decides. `left` is cleared first, as an accepted goodbye from an
    // earlier case would otherwise be mistaken for this one's.
    auto goodbye_from = [&](const net::Address& from) {
        const Bytes header = net::datagram_header(static_cast<std::uint8_t>(net::DatagramKind::goodbye), 0xABC, 1);
        g.m.seats[1].left = false;
        g.m.take_datagram(from, channel->seal(header, {}));
        return g.m.seats[1].left;
    };
    struct Case {
        std::int64_t at_ms;
        net::Address from;
        bool taken;
    };
    // The drop was at 1000 ms, so its addresses are refused until 11000 ms. At 5000 both old ones
    // fail while the new one passes, and at 11001 the listed old one is taken again.
    const Case cases[] = {
        {5000, old_at, false}, {5000, old_listed, false}, {5000, new_at, true}, {11001, old_listed, true},
    };
    for (const Case& c : cases) {
        g.at_ms(c.at_ms);
        EXPECT_EQ(goodbye_from(c.from), c.taken) << net::to_string(c.from) << " at " << c.at_ms << " ms";
    }
}

TEST(Drops, TheChunksAskedForAgain) {
    Game g(2, 1);
    // A state for frame 900 is coming in as four chunks, numbered 0 to 3, with none asked for
    // again yet.
    g.m.room.incoming = {true, 900, std::vector<bool>(4), 0, 0};
    g.m.ask_chunks({});
    EXPECT_TRUE(g.queued(0).empty());
    g.at_ms(70);
    // Chunk 9 doesn't exist among four. It still goes out in the message, whose count is 3, but
    // marking it would write past the end of `asked`, so just 1 and 3 are marked. An empty list,
    // as above, sends no message at all.
    g.m.ask_chunks({1, 3, 9});
    Bytes want{30};
    net::put_u64(want, 900);
    net::put_u32(want, 3);
    for (std::uint32_t n : {1u, 3u, 9u}) net::put_u32(want, n);
    EXPECT_EQ(g.queued(0), std::vector<Bytes>{want});
    EXPECT_EQ(g.m.room.incoming.asked, (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(g.m.room.incoming.last_ask, 70 * kMs);
}

// The records of the two PCs a silent host left, their reliable messages carried by hand: the
// authority asks the other seat how far it knows the host's inputs, waits until it has them, and
// both drop the host at the same frame and agree on who hosts now.
TEST(Drops, TheRoomDropsItsSilentHostAtOneFrame) {
    Game b(3, 1), c(3, 2);
    Game* pcs[] = {&b, &c};
    for (Game* g : pcs) {
        g->m.seats[0].name = "Ana";
        g->m.seats[1].name = "Bo";
        g->m.seats[2].name = "Cy";
        for (std::uint8_t s = 0; s < 3; ++s) g->line(s, 40);
    }
    c.line(0, 45);  // Cy had more of the host's inputs when it went
    // Delivers what one PC has queued for the other, giving the sender's seat as the source. The
    // queue is emptied afterwards, or the next turn would deliver the same messages again.
    auto carry = [](Game& from, Game& to) {
        net::Channel& ch = from.m.seats[to.m.our_seat].channel;
        for (const net::Piece& p : ch.out) to.m.handle_room_message(from.m.our_seat, p.bytes);
        ch.out.clear();
    };
    // Both PCs check their seats before anything is carried. Bo's messages go first, so Cy's
    // answer to a question asked this turn is back with Bo before the turn ends, and Bo can act on
    // it at the next check.
    auto turn = [&](std::int64_t ms) {
        for (Game* g : {&b, &c}) {
            g->at_ms(ms);
            g->heard(b.m.our_seat == g->m.our_seat ? 2 : 1);  // the two seats left hear each other
            g->m.check_seats();
        }
        carry(b, c);
        carry(c, b);
    };
    turn(3100);  // both find the host lost; the host was still the authority this turn
    // Bo is the authority from this turn on and asks Cy about the host. The answer, 45, is carried
    // back at the end of the turn, after Bo has noted that he is still waiting for it.
    turn(3200);
    EXPECT_TRUE(b.noted("seat 1's drop waits: no answer yet from seat 3"));
    turn(3300);
    EXPECT_TRUE(b.idle.empty()) << "not before Bo has the host's inputs to 45";
    b.line(0, 45);
    // Bo now has the host's inputs to 45, drops it in this turn's check and tells Cy in the same
    // turn, so both idle the cabinet from 45. The loss was at 3100 ms and this is 3400 ms, hence
    // the 300 ms in Cy's notice.
    turn(3400);
    const std::vector<std::pair<std::uint8_t, std::uint64_t>> dropped{{0, 45}};
    EXPECT_EQ(b.idle, dropped);
    EXPECT_EQ(c.idle, dropped);
    EXPECT_TRUE(b.m.is_host);
    EXPECT_TRUE(b.noted("the host left: this machine hosts the room now (port 0)"));
    EXPECT_FALSE(c.m.is_host);
    EXPECT_EQ(c.m.host_seat, 1);
    EXPECT_TRUE(c.noted("the host left: Bo hosts the room now"));
    EXPECT_TRUE(c.noted("Ana dropped: idle from frame 45 (300 ms after it went quiet here)"));
}

// The host and seat 2 go at once from a room of four. The two PCs left may see seat 2 lost at
// different times, so at the host's drop they can name different hosts; once the room drops seat 2
// as well, both name seat 3, and only its PC hosts.
TEST(Drops, TwoPcsEndWithOneHost) {
    struct Case {
        const char* what;
        bool lost_on_c, lost_on_d;  // seat 2 seen lost at the host's drop, on Cy's PC and on Di's
        std::uint8_t c_first, d_first;  // the host each names at the host's drop
    };
    // A seat marked lost is passed over when the host's role is given out. With Bo (seat 1) still
    // thought live a PC names 1, and with Bo lost it names 2, so in the two middle cases the PCs
    // disagree for a while.
    const Case cases[] = {
        {"neither has seen seat 2 go", false, false, 1, 1},
        {"only Cy's PC has", true, false, 2, 1},
        {"only Di's PC has", false, true, 1, 2},
        {"both have", true, true, 2, 2},
    };
    for (const Case& k : cases) {
        Game c(4, 2), d(4, 3);
        for (Game* g : {&c, &d}) {
            g->m.seats[0].name = "Ana";
            g->m.seats[1].name = "Bo";
            g->m.seats[2].name = "Cy";
            g->m.seats[3].name = "Di";
        }
        // The marks are set by hand instead of through check_seats, so that the two PCs can differ
        // at the moment the host is dropped.
        c.m.room.seats[1].lost = k.lost_on_c;
        d.m.room.seats[1].lost = k.lost_on_d;
        c.m.drop_seat(0, 100);
        d.m.drop_seat(0, 100);
        EXPECT_EQ(c.m.host_seat, k.c_first) << k.what;
        EXPECT_EQ(d.m.host_seat, k.d_first) << k.what;
        // Bo's drop settles it. Seat 2 is then the lowest seat left on both PCs, whichever host
        // each had named before, and that is Cy's own seat but not Di's.
        for (Game* g : {&c, &d}) {
            g->m.room.seats[1].lost = true;
            g->m.drop_seat(1, 130);
        }
        for (Game* g : {&c, &d}) {
            EXPECT_EQ(g->m.host_seat, 2) << k.what;
            EXPECT_EQ(g->m.authority_seat(), 2) << k.what;
        }
        EXPECT_TRUE(c.m.is_host) << k.what;
        EXPECT_FALSE(d.m.is_host) << k.what;
        auto hosting = [](const Game& g) {
            return std::count(g.notes.begin(), g.notes.end(), "the host left: this machine hosts the room now (port 0)");
        };
        // Counted over the whole run: in the cases where Cy's PC took the role at the host's drop,
        // Bo's drop must not announce it a second time.
        EXPECT_EQ(hosting(c), 1) << k.what;
        EXPECT_EQ(hosting(d), 0) << k.what;
    }
}
