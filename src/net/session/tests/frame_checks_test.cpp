// Frame checks on a session record driven directly: our values against the other seats' in either
// order, who is asked for every board's state and when not, and the request's receiving side.
#include "net/session/session_impl.hpp"

#include <gtest/gtest.h>

using net::Session;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A running room of three where seat 0 hosts and we sit at `ours`; every seat linked.
struct Checks {
    std::vector<std::pair<std::uint8_t, std::uint64_t>> desyncs;
    std::vector<std::string> notes;
    int boards_wanted = 0;
    // Declared last, so the vectors its callbacks write to are built before it and destroyed after
    // it. The callbacks hold this struct's address, so a Checks must stay where it was made.
    Session::Impl m;

    explicit Checks(std::uint8_t ours = 1) : m(nullptr, callbacks(), 1) {
        m.seat_count = 3;
        m.our_seat = ours;
        m.host_seat = 0;
        m.is_host = ours == 0;
        m.in_game = true;
        // Our own seat is left neither present nor linked; the other two are both.
        for (std::uint8_t s = 0; s < 3; ++s) m.seats[s].present = m.seats[s].linked = s != ours;
        m.seats[0].name = "Ann";
    }
    Session::Callbacks callbacks() {
        Session::Callbacks c;
        c.on_desync = [this](std::uint8_t s, std::uint64_t f) { desyncs.emplace_back(s, f); };
        c.on_notice = [this](const std::string& t) { notes.push_back(t); };
        c.on_every_board_wanted = [this] { ++boards_wanted; };
        return c;
    }
    // Hands the record a check as if seat s had sent it: kind 7, then frame and value as 64-bit
    // numbers, 17 bytes in all. The frame is the check's key, four to a game frame, so 1200 stands
    // for game frame 300.
    void check_from(std::uint8_t s, std::uint64_t frame, std::uint64_t value) {
        Bytes b{7};
        net::put_u64(b, frame);
        net::put_u64(b, value);
        m.handle_room_message(s, b);
    }
    // Copies what waits in the seat's outgoing channel. These tests run no network turn, so
    // messages pile up there in the order they were queued.
    std::vector<Bytes> queued(std::uint8_t s) const {
        std::vector<Bytes> out;
        for (const net::Piece& p : m.seats[s].channel.out) out.push_back(p.bytes);
        return out;
    }
    // An ask for every board is the single byte 11, so whole messages are compared and the matches
    // counted.
    size_t asks_to(std::uint8_t s) const {
        size_t n = 0;
        for (const Bytes& b : queued(s)) n += b == Bytes{11};
        return n;
    }
};

Bytes check_message(std::uint64_t frame, std::uint64_t value) {
    Bytes b{7};
    net::put_u64(b, frame);
    net::put_u64(b, value);
    return b;
}

TEST(FrameChecks, OursGoToEverySeatAndAreKeptToSixtyFour) {
    Checks c;
    // Keys run 4, 8 and so on to 260. The 65th pushes out the smallest, 4, which leaves 8 in
    // front, while each of the other seats still has all 65 messages queued.
    for (std::uint64_t f = 1; f <= 65; ++f) c.m.note_frame_check(f * 4, f);
    EXPECT_EQ(c.m.checks.own.size(), 64u);
    EXPECT_EQ(c.m.checks.own.begin()->first, 8u);
    for (std::uint8_t s : {0, 2}) {
        ASSERT_EQ(c.queued(s).size(), 65u);
        EXPECT_EQ(c.queued(s).back(), check_message(260, 65));
    }
    EXPECT_TRUE(c.queued(1).empty());

    Checks watcher;
    // A record that is watching sends no checks of its own.
    watcher.m.watching = true;
    watcher.m.note_frame_check(4, 1);
    EXPECT_TRUE(watcher.queued(0).empty());
}

TEST(FrameChecks, TheirsWaitForOursAndAreComparedEitherWay) {
    struct Case {
        // Our value is 5 throughout, so a 5 from the other seat agrees and a 6 is a desync. Seat 0
        // is the host and the authority: a difference with it leads to an ask, one with seat 2 is
        // just reported.
        const char* name;
        bool theirs_first;
        std::uint8_t from;
        std::uint64_t theirs;
        bool desync, asks;
    } cases[] = {
        {"equal, theirs first", true, 0, 5, false, false},
        {"equal, ours first", false, 0, 5, false, false},
        {"the authority differs, theirs first", true, 0, 6, true, true},
        {"the authority differs, ours first", false, 0, 6, true, true},
        {"another seat differs: no ask", true, 2, 6, true, false},
        {"another seat differs, ours first: no ask", false, 2, 6, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Checks c;
        if (k.theirs_first) {
            c.check_from(k.from, 1200, k.theirs);
            // With no value of ours for that frame yet, theirs is held and nothing is reported.
            EXPECT_EQ(c.m.checks.others.size(), 1u);
            EXPECT_TRUE(c.desyncs.empty());
        }
        c.m.note_frame_check(1200, 5);
        if (!k.theirs_first) c.check_from(k.from, 1200, k.theirs);
        // The comparison uses the held value up, and one that arrives after ours is not stored.
        EXPECT_TRUE(c.m.checks.others.empty());
        EXPECT_EQ(c.desyncs.size(), k.desync ? 1u : 0u);
        if (k.desync) {
            EXPECT_EQ(c.desyncs[0], std::make_pair(k.from, std::uint64_t{1200}));
        }
        EXPECT_EQ(c.asks_to(0), k.asks ? 1u : 0u);
        EXPECT_EQ(c.m.asked_for_boards, k.asks);
        if (k.asks) {
            EXPECT_EQ(c.notes.back(), "out of step with Ann: asking for its boards");
        }
    }
}

TEST(FrameChecks, ALaterValueFromTheSameSeatReplacesItAndOldOnesGo) {
    Checks c;
    c.check_from(2, 400, 1);
    // The later 9 takes the place of 1 for the same seat and frame, so our 9 at 400 finds no
    // difference.
    c.check_from(2, 400, 9);
    c.check_from(2, 8, 9);
    c.m.note_frame_check(400, 9);
    EXPECT_TRUE(c.desyncs.empty());
    c.check_from(2, 10'000, 9);
    // Our check is now 4100 past the held 10'000 and much further past the held 8. Values that far
    // behind are let go without being compared.
    c.m.note_frame_check(10'000 + 4096 + 4, 1);
    EXPECT_TRUE(c.m.checks.others.empty());
    // A bad body or a sender outside the room is dropped.
    c.m.handle_room_message(2, Bytes{7, 1, 2});
    // The seats are 0 to 2, so 3 is not a sender of this room.
    c.check_from(3, 20'000, 1);
    EXPECT_TRUE(c.m.checks.others.empty());
}

TEST(FrameChecks, OneAskUntilAStateComesAndNoneSoonAfterIt) {
    Checks c;
    c.m.note_frame_check(400, 1);
    c.check_from(0, 400, 2);
    // A second difference is still reported, but the first ask is pending, so no other is queued.
    c.m.note_frame_check(520, 1);
    c.check_from(0, 520, 2);
    EXPECT_EQ(c.desyncs.size(), 2u);
    EXPECT_EQ(c.asks_to(0), 1u);

    // Put back at game frame 1000: a check keyed 3000 (game frame 750) doesn't ask again, one keyed
    // 4004 (game frame 1001) does.
    c.m.every_board_state_taken(1000);
    EXPECT_FALSE(c.m.asked_for_boards);
    // Keys count four to a game frame: 3000 / 4 = 750 lies before the state put in at 1000, so
    // this difference is older than that state. 4004 / 4 = 1001 lies after it and means we are out
    // of step again.
    c.m.note_frame_check(3000, 1);
    c.check_from(0, 3000, 2);
    EXPECT_EQ(c.asks_to(0), 1u);
    c.m.note_frame_check(4004, 1);
    c.check_from(0, 4004, 2);
    EXPECT_EQ(c.asks_to(0), 2u);

    // The host is the authority itself: it reports the difference and asks nobody.
    Checks host(0);
    host.m.note_frame_check(400, 1);
    host.check_from(1, 400, 2);
    EXPECT_EQ(host.desyncs.size(), 1u);
    EXPECT_EQ(host.asks_to(1), 0u);

    // The same difference outside a running game queues no ask.
    Checks before_the_game;
    before_the_game.m.in_game = false;
    before_the_game.m.note_frame_check(400, 1);
    before_the_game.check_from(0, 400, 2);
    EXPECT_EQ(before_the_game.asks_to(0), 0u);
}

TEST(FrameChecks, AWatcherFarBehindAsksTheAuthorityOnce) {
    Checks c;
    // Two calls in a row queue one ask, since the first is still unanswered.
    c.m.ask_boards_again();
    c.m.ask_boards_again();
    EXPECT_EQ(c.asks_to(0), 1u);
    EXPECT_EQ(c.notes.back(), "far behind the room while watching: asking Ann for its boards again");
    Checks spectator;
    // With watching set on the record, the same call queues nothing.
    spectator.m.watching = true;
    spectator.m.ask_boards_again();
    EXPECT_EQ(spectator.asks_to(0), 0u);
}

TEST(FrameChecks, ASeatAskingForEveryBoardIsMarked) {
    Checks c(0);
    // Seat 2 appears as seat 3 in the notice, because the text counts seats from one. The request
    // marks the seat and calls on_every_board_wanted once.
    c.m.handle_room_message(2, Bytes{11});
    EXPECT_TRUE(c.m.seats[2].wants_state);
    EXPECT_TRUE(c.m.checks.asked_boards[2]);
    EXPECT_EQ(c.boards_wanted, 1);
    EXPECT_EQ(c.notes.back(), "seat 3 asks for every board's state");
    // A sender outside the three seats is dropped before the callback, so the count stays at 1.
    c.m.handle_room_message(3, Bytes{11});
    EXPECT_EQ(c.boards_wanted, 1);
}

}  // namespace
