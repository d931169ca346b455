// A catch-up's end: its summary record (speed, restarts, the list's limit), the drawing-nothing
// rate line and what the record keeps and clears for the next catch-up. The list is the process's:
// each test takes it first.
#include "tools/catch_up.hpp"

#include <gtest/gtest.h>

#include "net/formats/json.hpp"

using tools::CatchUp;

namespace {

// A quiet record whose lines are kept.
struct Quiet {
    CatchUp c;
    std::string printed;
    Quiet() {
        // The callback holds this object's address, so a Quiet has to stay where it was built: a
        // copy's print would still append to the first one's text.
        c.print = [this](const std::string& t) { printed += t; };
    }
};

// The order matters: ending a catch-up uses up the restarts counted so far but adds a record of
// its own, which the take after it removes. The other way round, that record would head the list
// the test reads.
void fresh_list() {
    Quiet q;
    q.c.end_catch_up("caught", false, 0, 0);  // takes the restart count
    tools::take_join_records();
}

}  // namespace

TEST(CatchUpEnd, TheRecord) {
    struct Case {
        int starts;
        bool spectator;
        const char* ended;
        uint64_t start, short_at_start, frame;
        double seconds;
        const char* want;
    };
    // The first case makes 600 frames in 5 s, 120 a second, and 120 / 57.52416 gives 2.09. The
    // second has no time to divide by and gets speed 0.00; its 3 starts are 2 restarts. In the
    // third the frame (5) lies before the start (10) and no start was noted: frames and restarts
    // stay at 0 rather than going below it, and 2.26 s rounds to 2.3.
    const Case cases[] = {
        {1, false, "caught", 1000, 240, 1600, 5.0,
         R"({"spectator":false,"ended":"caught","seconds":5.0,"start_behind":240,"frames":600,"speed":2.09,"restarts":0})"},
        {3, true, "asked", 50, 0, 50, 0,
         R"({"spectator":true,"ended":"asked","seconds":0.0,"start_behind":0,"frames":0,"speed":0.00,"restarts":2})"},
        {0, false, "anyway", 10, 7, 5, 2.26,
         R"({"spectator":false,"ended":"anyway","seconds":2.3,"start_behind":7,"frames":0,"speed":0.00,"restarts":0})"},
    };
    for (const Case& k : cases) {
        fresh_list();
        for (int i = 0; i < k.starts; ++i) tools::note_catch_up_start();
        Quiet q;
        q.c.start_frame = k.start;
        q.c.start_short = k.short_at_start;
        q.c.end_catch_up(k.ended, k.spectator, k.frame, k.seconds);
        const std::string list = tools::take_join_records();
        EXPECT_EQ(list, std::string("[") + k.want + "]");
        ASSERT_TRUE(net::parse_json(list)) << list;
        EXPECT_EQ(q.printed, "");
    }
}

TEST(CatchUpEnd, AtMost32RecordsWait) {
    fresh_list();
    for (int i = 0; i < 33; ++i) {
        Quiet q;
        q.c.end_catch_up(i == 32 ? "anyway" : "caught", false, 10, 1);
    }
    const auto first = net::parse_json(tools::take_join_records());
    ASSERT_TRUE(first);
    ASSERT_EQ(first->items.size(), 32u);
    // The 33rd record alone says "anyway". A last entry of "caught" shows that a full list turns
    // the new record away; pushing out the oldest would leave "anyway" here.
    EXPECT_EQ(first->items.back()["ended"].string_value(), "caught");
    EXPECT_EQ(tools::take_join_records(), "[]");
    Quiet q;
    q.c.end_catch_up("anyway", true, 10, 1);
    const auto second = net::parse_json(tools::take_join_records());
    ASSERT_TRUE(second);
    ASSERT_EQ(second->items.size(), 1u);
    EXPECT_EQ(second->items[0]["ended"].string_value(), "anyway");
}

TEST(CatchUpEnd, DrawingNothingRate) {
    struct Case {
        uint64_t frames;
        double seconds;
        double speed;
        const char* line;
    };
    // 119 frames are too few for a rate and 0 s can't be divided by: both give speed 0 and no
    // line. 120 frames in 1 s give 120 / 57.52416, printed as 2.09.
    const Case cases[] = {
        {119, 1.0, 0, ""},
        {120, 0.0, 0, ""},
        {120, 1.0, 120 / 57.52416,
         "this PC catching up, drawing nothing: 2.09x the game's speed over 120 frames that had their inputs\n"},
    };
    for (const Case& k : cases) {
        fresh_list();
        Quiet q;
        q.c.behind_count = k.frames;
        q.c.behind_seconds = k.seconds;
        // No case expects 9, so a rate left over from before shows even where no line is printed.
        q.c.caught_speed = 9;  // an earlier catch-up's
        q.c.end_catch_up("caught", false, 0, 1);
        EXPECT_DOUBLE_EQ(q.c.caught_speed, k.speed) << k.frames;
        EXPECT_EQ(q.printed, k.line);
    }
}

TEST(CatchUpEnd, RestsForTheNext) {
    fresh_list();
    Quiet q;
    CatchUp& c = q.c;
    c.start_frame = 100, c.start_time = 5, c.start_short = 50, c.short_now = 3;
    c.no_inputs_logged = c.not_gaining = c.seat_asked = c.behind = c.boards_asked = true;
    c.reset_pending = c.window_started = c.twenty_noticed = true;
    c.samples.push_back({1, 2, 3});
    c.last_time = c.close_since = c.window_frame = c.window_time = c.progress_time = c.progress_frame = 7;
    // 30 frames are under the 120 a rate line needs, so the text checked below holds the watching
    // line alone.
    c.behind_seconds = 0.5, c.behind_count = 30, c.short_at_reset = 9;
    c.waiting = "the speed's first 3 s";
    c.ask_frame = 900, c.ask_at = 700, c.ask_speed = 80;
    c.watching = c.keeps_up = true;
    c.ms_a_frame = 12.5, c.measure_frames = 4;
    bool noticed = false;
    c.notice = [&noticed](const std::string&, uint64_t) { noticed = true; };
    c.end_catch_up("asked", false, 900, 3);
    EXPECT_EQ(q.printed, "watching ended: the seat asked for (asked)\n");

    CatchUp rest;
    EXPECT_EQ(c.start_frame, rest.start_frame);
    EXPECT_EQ(c.start_time, 0u);
    EXPECT_EQ(c.start_short, 0u);
    EXPECT_EQ(c.short_now, 0u);
    EXPECT_FALSE(c.no_inputs_logged || c.not_gaining || c.seat_asked || c.behind || c.boards_asked);
    EXPECT_FALSE(c.reset_pending || c.window_started || c.twenty_noticed);
    EXPECT_TRUE(c.samples.empty());
    // One check for six fields: each was set to 7, so even one left uncleared makes the sum
    // nonzero.
    EXPECT_EQ(c.last_time + c.close_since + c.window_frame + c.window_time + c.progress_time + c.progress_frame, 0u);
    EXPECT_EQ(c.behind_seconds, 0);
    EXPECT_EQ(c.behind_count + c.short_at_reset, 0u);
    EXPECT_EQ(c.waiting, "");
    // What the run loop reads after the end stays.
    EXPECT_EQ(c.ask_frame, 900u);
    EXPECT_EQ(c.ask_at, 700u);
    EXPECT_EQ(c.ask_speed, 80);
    EXPECT_TRUE(c.watching && c.keeps_up);
    EXPECT_EQ(c.ms_a_frame, 12.5);
    EXPECT_EQ(c.measure_frames, 4u);
    ASSERT_TRUE(c.notice);
    c.notice("", 0);
    EXPECT_TRUE(noticed);
    // This end added a record too; taking it leaves the process's list empty.
    tools::take_join_records();
}
