// The speed decisions over a scripted room and one-board game, on a clock the test moves a frame at
// a time: the one-board measure (nothing in its first 600 frames nor while watching, catching up or
// fast-forwarding; kept or every board again), stepping aside after two slow windows in a row (not
// after one, not on a hitch, not while the room keeps its speed; at least 30 frames ahead), keeping
// up again while watching, and a slow catch-up going to one board.
#include "run/speed_decisions.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int64_t kFrameNs = 17'384'000;

struct Room final : SpeedRoom {
    bool complete = true, aside = false, refuse = false, not_taken_answer = false;
    uint64_t seats = 3;
    tools::Estimate estimate{0, 0, 0, true};
    std::vector<uint64_t> asides;
    std::vector<std::string> notes, notices;
    std::vector<std::array<double, 3>> asks;
    uint64_t catch_up_steps = 0;
    double caught_speed = 2.0;
    bool join_complete() override { return complete; }
    bool stepping_aside() override { return aside; }
    uint64_t seat_flags() override { return seats; }
    tools::Estimate room_frame(uint64_t) override { return estimate; }
    bool step_aside(uint64_t last) override {
        asides.push_back(last);
        return !refuse;
    }
    // Over once this PC keeps up, as the catch-up's rule asks while watching.
    bool catch_up_step(tools::CatchUp& c, uint64_t) override {
        ++catch_up_steps;
        if (c.start_frame == 0) {
            c.start_frame = 1;
            c.seat_asked = false;
        }
        if (!c.keeps_up) return false;
        c.caught_speed = caught_speed;
        return true;
    }
    void ask_for_cabinet(uint64_t f, uint64_t t, double s) override { asks.push_back({double(f), double(t), s}); }
    bool not_taken(uint64_t) override { return std::exchange(not_taken_answer, false); }
    void note(const std::string& t) override { notes.push_back(t); }
    void notice(const std::string& t) override { notices.push_back(t); }
};

struct Game final : OneBoardGame {
    bool here = true, shadows = false;
    int whole_asked = 0;
    double waiting_seconds() override { return 0; }
    bool runs_here(uint64_t) override { return here; }
    void want_every_board_whole() override { ++whole_asked; }
    bool all_others_shadows() override { return shadows; }
};

struct Stand {
    Shared shared;
    BoardTimes times;
    Room room;
    Game game;
    int64_t clock = 1'000'000'000;
    std::string printed;
    SpeedDecisions speed;
    explicit Stand(double limit = 0)
        : speed({shared, times, room, [this](const std::string& t) { printed += t; }, [this] { return clock; },
                 limit > 0 ? limit : SpeedDecisions::kOneBoardMs}) {
        shared.seats = 2;
        shared.own_board = 1;
        shared.one_board = &game;
    }
    // One frame of every board taking `ms` (the shown one `shown_ms` when given).
    void run(uint64_t, double ms, double shown_ms = -1) {
        for (size_t b = 0; b < 2; ++b) {
            const double own = b == shared.own_board && shown_ms >= 0 ? shown_ms : ms;
            times.total_us[b] += static_cast<uint64_t>(own * 1000);
            times.last_ms[b] = own;
        }
        clock += kFrameNs;
    }
    // Frames [from, to) of the one-board measure; the first frame that wanted or decided, or 0.
    uint64_t measure(uint64_t from, uint64_t to, double ms, double shown_ms = -1) {
        for (uint64_t F = from; F < to; ++F) {
            run(F, ms, shown_ms);
            const bool before = shared.one_board_wanted || times.measure_decided;
            speed.one_board_step(F);
            if (!before && (shared.one_board_wanted || times.measure_decided)) return F;
        }
        return 0;
    }
    // Frames [from, to) of the room's measure with the room advancing at `room_speed` of the
    // game's; `hitch_every`: a 200 ms frame that often (0: never). The frame stepped aside at, or 0.
    uint64_t room_measure(uint64_t from, uint64_t to, double ms, double room_speed, uint64_t hitch_every = 0) {
        for (uint64_t F = from; F < to; ++F) {
            if (room_step(F, ms, room_speed, hitch_every)) return F;
        }
        return 0;
    }
    bool room_step(uint64_t F, double ms, double room_speed, uint64_t hitch_every = 0) {
        run(F, hitch_every && F % hitch_every == 0 ? 200 : ms);
        room_at += room_speed * tools::kGameFramesPerSecond * static_cast<double>(kFrameNs) / 1e9;
        room.estimate.room_now = static_cast<uint64_t>(room_at);
        speed.too_slow_for_room(F);
        return shared.step_aside_at != 0;
    }
    double room_at = 0;
};

}  // namespace

TEST(SpeedDecisions, OneBoardWantedOnlyAfterItsFirst600Frames) {
    Stand s;
    s.shared.one_board_from = ~0ull;
    // Slow from the start: the first 600 frames decide nothing, the next 300 measure.
    EXPECT_EQ(s.measure(1000, 3000, 20), 1899u);
    EXPECT_NE(s.printed.find("every board takes 20.00 ms a frame here (a frame is 17.38): one board from now"),
              std::string::npos)
        << s.printed;
    EXPECT_DOUBLE_EQ(s.times.every_board_ms, 20);
    ASSERT_EQ(s.room.notes.size(), 1u);
    EXPECT_EQ(s.room.notes[0], "one board wanted: every board takes 20.0 ms a frame");
    EXPECT_FALSE(s.times.measure_decided);  // checked again in one-board mode
}

TEST(SpeedDecisions, NoOneBoardWhileNotMeasurable) {
    struct Case {
        const char* name;
        double ms, limit;
        int hold;  // 0 none, 1 watching, 2 catching up, 3 fast-forward, 4 no auto board
    };
    const Case cases[] = {
        {"fast enough", 16, 0, 0},
        {"a limit of the test's", 20, 25, 0},
        {"watching", 30, 0, 1},
        {"catching up", 30, 0, 2},
        {"fast-forward", 30, 0, 3},
        {"switched off", 30, 0, 4},
    };
    for (const Case& c : cases) {
        Stand s(c.limit);
        s.shared.one_board_from = ~0ull;
        s.shared.watching = c.hold == 1;
        s.shared.catching_up = c.hold == 2;
        s.shared.fast_forward = c.hold == 3;
        s.shared.no_auto_board = c.hold == 4;
        EXPECT_EQ(s.measure(0, 3000, c.ms), 0u) << c.name;
        EXPECT_FALSE(s.shared.one_board_wanted) << c.name;
        EXPECT_TRUE(s.printed.empty()) << c.name << ": " << s.printed;
    }
}

TEST(SpeedDecisions, OneBoardKeptOrEveryBoardAgain) {
    struct Case {
        double every_board_ms, one_board_ms;
        bool kept;
    };
    const Case cases[] = {
        {25, 15, true},    // under the limit
        {25, 20, true},    // over it, but clearly better than every board
        {20, 19.5, false}, // no better
    };
    for (const Case& c : cases) {
        Stand s;
        s.shared.one_board_from = 100;
        s.times.every_board_ms = c.every_board_ms;
        s.times.measure_started = true;
        s.times.window_start = 0;
        EXPECT_EQ(s.measure(600, 1200, 1, c.one_board_ms), 899u);
        EXPECT_TRUE(s.times.measure_decided);
        EXPECT_EQ(s.shared.every_board_wanted.load(), !c.kept) << c.one_board_ms;
        EXPECT_EQ(s.game.whole_asked, c.kept ? 0 : 1);
        EXPECT_NE(s.printed.find(c.kept ? ": kept\n" : ": every board again, for the rest of the game\n"),
                  std::string::npos)
            << s.printed;
        EXPECT_EQ(s.measure(1200, 2400, 1, 40), 0u);  // decided once for the game
    }
}

TEST(SpeedDecisions, OneBoardMeasuresOnlyWhileOurCabinetRunsHere) {
    Stand s;
    s.shared.one_board_from = 100;
    s.game.here = false;  // our cabinet's record doesn't run here yet
    EXPECT_EQ(s.measure(600, 2000, 40), 0u);
    s.game.here = true;
    EXPECT_EQ(s.measure(2000, 3000, 40), 2299u);
    EXPECT_TRUE(s.shared.every_board_wanted);
}

TEST(SpeedDecisions, SeatSwitchRunsEveryCabinetWholeFirst) {
    Stand s;
    s.shared.no_auto_board = true;
    s.shared.seat_switch = 2;
    s.shared.one_board_from = 500;
    s.speed.one_board_step(400);  // not in one-board mode yet
    EXPECT_FALSE(s.shared.switching);
    s.speed.one_board_step(500);
    s.speed.one_board_step(501);
    EXPECT_TRUE(s.shared.switching);
    EXPECT_TRUE(s.shared.every_board_wanted);
    EXPECT_EQ(s.game.whole_asked, 1);
    EXPECT_EQ(s.shared.switch_started.load(), s.clock);
    EXPECT_EQ(s.printed, "quarrend: switching to seat 3: every cabinet whole here first (from their backups)\n");
}

TEST(SpeedDecisions, OneBoardLimitFromTheEnvironment) {
    ::setenv("QUARREND_TEST_AUTO_MS", "1", 1);
    EXPECT_DOUBLE_EQ(one_board_limit_from_environment(), 1);
    ::setenv("QUARREND_TEST_AUTO_MS", "fast", 1);
    EXPECT_DOUBLE_EQ(one_board_limit_from_environment(), SpeedDecisions::kOneBoardMs);
    ::unsetenv("QUARREND_TEST_AUTO_MS");
    EXPECT_DOUBLE_EQ(one_board_limit_from_environment(), SpeedDecisions::kOneBoardMs);
}

TEST(SpeedDecisions, TooSlowForTheRoom) {
    struct Case {
        const char* name;
        double ms, room_speed;
        uint64_t hitch_every, delay;
        bool steps_aside;
    };
    const Case cases[] = {
        {"slow, the room slowed", 25, 0.8, 0, 2, true},
        {"slow, a larger input delay", 25, 0.8, 0, 40, true},
        {"slow, the room still at its speed", 25, 0.97, 0, 2, false},
        {"keeps up, the room slowed by another", 18, 0.5, 0, 2, false},
        {"a hitch in every window", 25, 0.8, 200, 2, false},
        {"the room stands still", 25, 0, 0, 2, true},
    };
    for (const Case& c : cases) {
        Stand s;
        s.shared.one_board = nullptr;  // no one-board measure to wait for
        s.shared.input_delay = c.delay;
        const uint64_t F = s.room_measure(0, 4000, c.ms, c.room_speed, c.hitch_every);
        EXPECT_EQ(F != 0, c.steps_aside) << c.name << ": " << s.printed;
        if (!c.steps_aside) continue;
        // 20 s before the first window, then two windows of 5 s.
        EXPECT_GT(s.clock - 1'000'000'000, 30'000'000'000 - kFrameNs) << c.name;
        const uint64_t E = F + std::max<uint64_t>(c.delay + 2, 30);
        ASSERT_EQ(s.room.asides, std::vector<uint64_t>{E}) << c.name;
        EXPECT_EQ(s.shared.step_aside_at.load(), E);
        EXPECT_NE(s.printed.find("2 measures of"), std::string::npos) << s.printed;
        EXPECT_NE(s.printed.find("quarrend: stepping aside after frame " + std::to_string(E) + "\n"),
                  std::string::npos)
            << s.printed;
        EXPECT_EQ(s.room.notes.size(), 1u);
    }
}

TEST(SpeedDecisions, OneSlowWindowAloneNeverStepsAside) {
    Stand s;
    s.shared.one_board = nullptr;
    uint64_t F = 0;
    for (int round = 0; round < 4; ++round) {
        // Slow until one window is a strike, then good until a window clears it.
        const uint64_t start = F;
        while (s.speed.strikes() == 0 && F < start + 3000) ASSERT_FALSE(s.room_step(F++, 25, 0.8));
        ASSERT_EQ(s.speed.strikes(), 1u) << round;
        while (s.speed.strikes() == 1 && F < start + 6000) ASSERT_FALSE(s.room_step(F++, 15, 1));
        ASSERT_EQ(s.speed.strikes(), 0u) << round;
    }
    EXPECT_TRUE(s.room.asides.empty());
}

TEST(SpeedDecisions, RoomMeasureRestartsAndRefusals) {
    {
        // The one-board measure answers first.
        Stand s;
        s.shared.one_board_from = ~0ull;
        EXPECT_EQ(s.room_measure(0, 4000, 25, 0.5), 0u);
    }
    {
        // Not taking part: the measure starts over, its 20 s too.
        Stand s;
        s.shared.one_board = nullptr;
        s.room.complete = false;
        EXPECT_EQ(s.room_measure(0, 3000, 25, 0.5), 0u);
        s.room.complete = true;
        EXPECT_EQ(s.room_measure(3000, 4000, 25, 0.5), 0u);  // 17 s
        EXPECT_NE(s.room_measure(4000, 6000, 25, 0.5), 0u);
    }
    {
        // Run-ons from backups keep the room's measure calm.
        Stand s;
        s.shared.one_board = nullptr;
        s.shared.runs_on_from_backups = 1;
        EXPECT_EQ(s.room_measure(0, 4000, 25, 0.5), 0u);
    }
    {
        // A refused step aside: the next slow window asks again.
        Stand s;
        s.shared.one_board = nullptr;
        s.room.refuse = true;
        EXPECT_EQ(s.room_measure(0, 2000, 25, 0.5), 0u);
        ASSERT_EQ(s.room.asides.size(), 1u);
        EXPECT_EQ(s.speed.strikes(), 0u);  // two slow windows again before the next ask
        s.room.refuse = false;
        EXPECT_NE(s.room_measure(2000, 2700, 25, 0.5), 0u);
        EXPECT_EQ(s.room.asides.size(), 2u);
    }
}

TEST(SpeedDecisions, KeepingUpAgainWhileWatching) {
    struct Case {
        double ms;
        uint64_t hitch_every;
        bool keeps_up;
    };
    const Case cases[] = {{15, 0, true}, {17.9, 0, false}, {15, 250, false}};
    for (const Case& c : cases) {
        Stand s;
        s.shared.one_board = nullptr;
        s.shared.watching = true;
        s.shared.seat_kept = true;
        uint64_t over = 0;
        for (uint64_t F = 1000; F < 2000 && !over; ++F) {
            s.run(F, c.hitch_every && F % c.hitch_every == 0 ? 200 : c.ms);
            s.speed.watching(F);
            if (!s.shared.watching) over = F;
        }
        EXPECT_EQ(over != 0, c.keeps_up) << c.ms << ": " << s.printed;
        if (!c.keeps_up) {
            EXPECT_TRUE(s.shared.seat_kept);
            EXPECT_TRUE(s.shared.catch_up_watching);
            continue;
        }
        // 5 s of frames measured, then the catch-up's rule asks for the seat.
        EXPECT_GE(over, 1000u + 288);
        EXPECT_NE(s.printed.find("watching, this PC keeps up now: 15.0 ms a frame over"), std::string::npos);
        EXPECT_FALSE(s.shared.seat_kept);
        EXPECT_EQ(s.shared.rollback_from.load(), over + 3);
        ASSERT_EQ(s.room.asks.size(), 1u);
        EXPECT_EQ(s.room.asks[0][0], double(over));
        EXPECT_EQ(s.shared.catch_up_percent.load(), -1);

        // The room: not taken after all. Watching again, on real inputs only.
        s.room.not_taken_answer = true;
        s.speed.watching(over + 1);
        EXPECT_TRUE(s.shared.watching);
        EXPECT_TRUE(s.shared.seat_kept);
        EXPECT_EQ(s.shared.rollback_from.load(), ~0ull);
    }
}

TEST(SpeedDecisions, SlowCatchUpGoesToOneBoard) {
    struct Case {
        double caught_speed;
        bool in_one_board, shadows, wanted;
    };
    const Case cases[] = {
        {1.2, false, false, true},
        {2.0, false, false, false},
        {1.2, true, false, false},  // some board runs only as side runs here
        {1.2, true, true, true},
    };
    for (const Case& c : cases) {
        Stand s;
        s.room.caught_speed = c.caught_speed;
        s.game.shadows = c.shadows;
        s.shared.one_board_from = c.in_one_board ? 10 : ~0ull;
        s.shared.watching = true;
        s.shared.seat_kept = true;
        for (uint64_t F = 1000; F < 1400 && s.shared.watching; ++F) {
            s.run(F, 10);
            s.speed.watching(F);
        }
        ASSERT_FALSE(s.shared.watching);
        EXPECT_EQ(s.shared.one_board_wanted.load(), c.wanted) << c.caught_speed;
        if (!c.wanted) continue;
        EXPECT_DOUBLE_EQ(s.times.every_board_ms, SpeedDecisions::kStutterMs / c.caught_speed);
        ASSERT_EQ(s.room.notices.size(), 1u);
        EXPECT_EQ(s.room.notices[0], "THIS PC IS SLOW FOR EVERY BOARD: ONE BOARD FROM NOW ON");
        EXPECT_NE(s.printed.find("caught up at 1.20x the game's speed here (under 1.6x)"), std::string::npos)
            << s.printed;
    }
}
