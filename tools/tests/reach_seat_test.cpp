// Catching up and reaching the seat against a scripted room and clock: the spectator's 120 frames,
// the ends (caught, as far as every input is in, asked, anyway), the gain and the 20 s meeting at
// their edges, the progress line's cut, a fresh state, and the seat's reach with its ask and its
// not-taken answer.
#include "tools/reach_seat.hpp"

#include <gtest/gtest.h>

#include "tools/tests/script_room.hpp"

using tools::CatchUp;
using tools::Estimate;

namespace {

using Script = tools::ScriptRoom;
using tools::kS;

struct Quiet {
    CatchUp c;
    std::string ended;  // the end's lines
    Quiet() {
        c.print = [this](const std::string& t) { ended += t; };
    }
};

std::string last_record() {
    const std::string all = tools::take_join_records();
    const size_t at = all.rfind("\"ended\":\"");
    return at == std::string::npos ? "" : all.substr(at + 9, all.find('"', at + 9) - at - 9);
}

}  // namespace

TEST(CatchUpStep, WhereTheOthersAre) {
    tools::take_join_records();
    // A spectator follows 120 frames behind every seat's inputs.
    Script room;
    room.inputs = {{0, 1000}, {1, 1000}};
    Quiet q;
    EXPECT_FALSE(tools::catch_up_step(q.c, room, 2, 0, true, 300, "net"));
    EXPECT_EQ(room.lines.at(0), "net: catching up from frame 300, the others at 880, as a spectator, watching seat 1\n");
    EXPECT_EQ(q.c.short_now, 580u);

    // A player 3 frames short of the furthest has caught up.
    Script near;
    near.inputs = {{0, 503}, {1, 0}};  // our own seat's inputs don't count
    Quiet p;
    EXPECT_TRUE(tools::catch_up_step(p.c, near, 2, 1, false, 500, "net"));
    EXPECT_TRUE(near.logged("net: caught up at frame 500: 0 frames in 0.0 s"));
    EXPECT_EQ(last_record(), "caught");

    // 5 frames short but within a frame of the least for more than a second: as far as every
    // input is in.
    Script close;
    close.inputs = {{0, 505}, {2, 501}};
    Quiet k;
    EXPECT_FALSE(tools::catch_up_step(k.c, close, 3, 1, false, 500, "net"));
    close.now += kS - 1;
    EXPECT_FALSE(tools::catch_up_step(k.c, close, 3, 1, false, 500, "net"));  // not quite a second yet
    close.now += 1;
    EXPECT_TRUE(tools::catch_up_step(k.c, close, 3, 1, false, 500, "net"));
    EXPECT_TRUE(close.logged("as far as every input is in (the furthest 5 frames on)"));
    EXPECT_EQ(last_record(), "caught");

    // No inputs past the state: waiting, said once after 10 s.
    Script none;
    none.inputs = {{0, 100}};
    Quiet n;
    for (int i = 0; i < 3; ++i, none.now += 6 * kS) EXPECT_FALSE(tools::catch_up_step(n.c, none, 2, 1, false, 400, "net"));
    EXPECT_EQ(n.c.waiting, "no inputs past the state yet");
    int said = 0;
    for (const auto& l : none.lines) said += l.find("no inputs past the state yet after") != std::string::npos;
    EXPECT_EQ(said, 1);
}

TEST(CatchUpStep, GainingOnTheFurthest) {
    // The window starts at the first call; 10 s later we have run `ran` frames and the furthest is
    // `frames` ahead (every seat's inputs there, so not close to them).
    struct Case {
        uint64_t ran, frames;
        const char* ended;  // nullptr: still catching up
    } const cases[] = {
        {604, 20, "anyway"},  // 60.4 frames a second: a gain of 2.8758, not enough
        {605, 20, "asked"},   // 60.5: 2.9758, a meeting 6.7 s off
        {605, 60, nullptr},   // a meeting 20.2 s off: not yet
        {605, 59, "asked"},   // 19.8 s
    };
    for (const Case& c : cases) {
        Script room;
        Quiet q;
        // As far behind at the start as at the end: not closed 30 frames of it.
        room.inputs = {{0, 1000 + c.frames}};
        EXPECT_FALSE(tools::catch_up_step(q.c, room, 2, 1, false, 1000, "net"));
        room.now += 10 * kS;
        room.inputs = {{0, 1000 + c.ran + c.frames}};
        const bool ended = tools::catch_up_step(q.c, room, 2, 1, false, 1000 + c.ran, "net");
        EXPECT_EQ(ended, c.ended != nullptr) << c.ran << " " << c.frames;
        if (c.ended) {
            EXPECT_EQ(last_record(), c.ended) << c.ran << " " << c.frames;
        }
        if (c.ended && std::string(c.ended) == "asked") {
            EXPECT_EQ(q.c.ask_at, 1000 + c.ran);
            EXPECT_DOUBLE_EQ(q.c.ask_speed, 60.5);
            const double w = c.frames / (60.5 - tools::kGameFramesPerSecond) + 1;
            EXPECT_EQ(q.c.ask_frame, 1000 + c.ran + c.frames + uint64_t(w * tools::kGameFramesPerSecond));
        }
        if (!c.ended) {
            EXPECT_EQ(q.c.waiting, "gaining, but the meeting over 20 s off yet");
        }
    }
}

TEST(CatchUpStep, ProgressLineCut) {
    Script room;
    room.inputs = {{0, 5000}};
    Quiet q;
    tools::catch_up_step(q.c, room, 2, 1, false, 100, "net");
    q.c.waiting = std::string(500, 'w');
    room.now += 5 * kS;
    tools::catch_up_step(q.c, room, 2, 1, false, 300, "net");
    const std::string head = "net: still catching up ";
    ASSERT_TRUE(room.logged(head));
    for (const auto& l : room.lines)
        if (l.rfind(head, 0) == 0) {
            EXPECT_EQ(l.size(), head.size() + 399 + 1);
        }
}

TEST(PlayerCatchUp, TheRoomsEstimate) {
    // Our speed and the room's over 3 s set the gain: 180 frames against the room's 171 is 3 a
    // second; a room 60 frames on meets us in 20 s, 61 in 20.3.
    struct Case {
        uint64_t shortfall;
        bool asked;
    } const cases[] = {{60, true}, {61, false}};
    for (const Case& k : cases) {
        Script room;
        Quiet q;
        room.inputs = {{0, 20000}};
        // A call a second (a jump of more than 60 frames would be a fresh state).
        const uint64_t first = 1000 - 9 - k.shortfall;
        bool ended = false;
        for (uint64_t i = 0; i <= 3; ++i) {
            room.e = {.target = 1000 + 57 * i, .room_now = 990 + 57 * i, .backlog = 50, .valid = true};
            ended = tools::catch_up_step(q.c, room, 2, 1, false, first + 60 * i, "net");
            if (i < 3) {
                EXPECT_FALSE(ended);
            }
            room.now += kS;
        }
        EXPECT_EQ(ended, k.asked) << k.shortfall;
        if (k.asked) {
            EXPECT_EQ(last_record(), "asked");
            EXPECT_EQ(q.c.ask_frame, uint64_t(21 * 57.0) + 990 + 171);
            EXPECT_EQ(room.notes.back(), "seat asked for: catching up at 1.04x (the room 0.99x), 21 s from it");
        } else {
            EXPECT_EQ(q.c.waiting, "gaining on the room, but the meeting over 20 s off yet");
        }
    }

    // Caught once the backlog is in and every seat's inputs near.
    Script room;
    Quiet q;
    room.inputs = {{0, 1005}};
    room.e = {.target = 1010, .room_now = 1000, .backlog = 4, .valid = true};
    EXPECT_TRUE(tools::catch_up_step(q.c, room, 2, 1, false, 1000, "net"));
    EXPECT_TRUE(room.logged("net: caught up at frame 1000, the room at 1010 (10 frames on the way)"));

    // Not gaining: watching, and asking for the boards again once far behind; a fresh state starts
    // the window again.
    Script slow;
    Quiet s;
    slow.inputs = {{0, 100000}};
    slow.e = {.target = 2000, .room_now = 2000, .backlog = 100, .valid = true};
    uint64_t frame = 1000, target = 2000;
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(tools::catch_up_step(s.c, slow, 2, 1, false, frame, "net"));
        slow.now += kS;
        frame += 50;
        target += 120;
        slow.e.target = target;
    }
    EXPECT_TRUE(s.c.not_gaining);
    EXPECT_EQ(s.c.waiting, "watching: not gaining on the room");
    EXPECT_EQ(slow.boards_asked, 1);
    EXPECT_TRUE(slow.logged("its boards asked for again"));
    EXPECT_FALSE(tools::catch_up_step(s.c, slow, 2, 1, false, frame + 500, "net"));
    EXPECT_TRUE(slow.logged("net: run on from frame " + std::to_string(frame + 500) + " (a fresh state)"));
}

TEST(SeatReach, OutOfReachAndNotTaken) {
    // The room runs 57 frames a second over 3 s towards our taking frame; we run 40.
    struct Case {
        uint64_t taking;
        uint64_t D;  // asked for: 0 gives the seat up
        bool asks;
        double ours;
    } const cases[] = {
        {1171 + 114, 0, false, 40},  // the room there in exactly 2 s: nothing
        {1171 + 228, 0, true, 40},   // 4 s, we'd take 9.5: not gaining, given up
        {1171 + 228, 1171 + 228 + 1, true, 62},  // gaining 5 a second: asked from later
    };
    for (const Case& k : cases) {
        Script room;
        tools::SeatReach r;
        room.taking = k.taking;
        room.e = {.target = 1000, .room_now = 1000, .backlog = 0, .valid = true};
        EXPECT_FALSE(tools::check_seat_reach(r, room, 1, 900, "net"));
        room.now += 3 * kS;
        room.e.target = 1171;
        room.e.room_now = 1171;
        EXPECT_FALSE(tools::check_seat_reach(r, room, 1, 900 + uint64_t(3 * k.ours), "net"));
        ASSERT_EQ(room.moves.size(), k.asks ? 1u : 0u) << k.taking << " " << k.ours;
        if (!k.asks) continue;
        if (k.D == 0) {
            EXPECT_EQ(room.moves[0][0], 0);
            EXPECT_TRUE(room.logged("not gaining, asked not to take it after all"));
        } else {
            EXPECT_GE(room.moves[0][0], double(k.D));
            EXPECT_TRUE(room.logged("asked from "));
        }
        EXPECT_EQ(r.hold_until, room.now + 2 * kS);
        EXPECT_TRUE(r.samples.empty());
    }

    Script room;
    tools::SeatReach r;
    room.not_taken = true;
    EXPECT_TRUE(tools::check_seat_reach(r, room, 1, 900, "net"));
    EXPECT_EQ(room.notes, std::vector<std::string>{"seat not taken after all: watching again"});
    room.taking = 902;  // within two frames: nothing to measure
    EXPECT_FALSE(tools::check_seat_reach(r, room, 1, 900, "net"));
    EXPECT_TRUE(r.samples.empty());
}
