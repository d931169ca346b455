// The seats' timing as this PC sees it: the lead of a seat over the fresh others (with and without
// the plan's aheads and the backlogs), and the room's frame from the reports of the last second.
#include "tools/seat_timing.hpp"

#include <gtest/gtest.h>

using tools::Estimate;
using tools::SeatLead;
using tools::SeatReports;

namespace {

// Seat 0 at 1000; seat 1 at 990 just heard, no trip; seat 2 at 1005, 35 ms away, 300 ms old;
// seat 3 not reported.
SeatReports three_seats() {
    SeatReports r;
    // A frame of 0 stands for no report. Were seat 3 counted at 0, seat 0's largest lead would
    // come out as 1000 instead of 10.
    r.frame = {1000, 990, 1005, 0};
    r.trip_ms = {0, 0, 35, 0};
    r.age_ms = {0, 0, 300, 0};
    return r;
}

net::TimingPlan plan_of(std::array<uint8_t, 4> ahead) {
    net::TimingPlan p;
    p.number = 3;
    // An ahead is held as a byte but read as signed, so 0xFF is -1: taken off seat 2's 1006 it
    // gives 1007.
    p.ahead = ahead;
    return p;
}

}  // namespace

TEST(SeatLead, OverTheFreshSeats) {
    struct Case {
        const char* what;
        SeatReports reports;
        std::optional<net::TimingPlan> plan;
        uint64_t seat;
        // The lead over the seat furthest back comes first, then the lead over the seat furthest
        // on. One fresh seat gives the same number twice, and no fresh seat gives 0 twice.
        SeatLead want;
    };
    SeatReports stale = three_seats();
    stale.age_ms[2] = 301;
    SeatReports all_stale = stale;
    all_stale.age_ms[1] = 1000;
    SeatReports short_trip = three_seats();
    short_trip.trip_ms[2] = 1;
    SeatReports backlogs = three_seats();
    // Here -1 is a backlog not known. Ours is 4, so our frame becomes 996; seat 1 becomes 988, and
    // seat 2 borrows our 4 and goes from 1006 to 1002, which gives leads of 8 and -6.
    backlogs.backlog = {4, 2, -1, -1};
    SeatReports no_own_backlog = backlogs;
    no_own_backlog.backlog[0] = -1;
    // In the first case seat 0 leads seat 1 by 1000 - 990 = 10, and seat 2 by 1000 - (1005 + 1) =
    // -6. The age decides only whether a report counts; it adds no frames to a lead, or seat 2's
    // 300 ms would move it much further on.
    const Case cases[] = {
        {"300 ms old still counts; 35 ms of trip is a frame", three_seats(), std::nullopt, 0, {10, -6}},
        {"301 ms old doesn't", stale, std::nullopt, 0, {10, 10}},
        {"nobody fresh", all_stale, std::nullopt, 0, {0, 0}},
        {"1 ms of trip is none", short_trip, std::nullopt, 0, {10, -5}},
        {"the plan's aheads, one of them negative", three_seats(), plan_of({0, 2, 0xFF, 0}), 0, {12, -7}},
        {"our own ahead taken off", three_seats(), plan_of({3, 0, 0, 0}), 0, {7, -9}},
        {"backlogs: ours off our frame, theirs off theirs or ours", backlogs, std::nullopt, 0, {8, -6}},
        {"their backlog alone isn't used", no_own_backlog, std::nullopt, 0, {10, -6}},
        {"another seat's view", three_seats(), std::nullopt, 1, {-10, -16}},
        {"a seat past the four: every seat, from frame 0", three_seats(), std::nullopt, 5, {-990, -1006}},
    };
    for (const Case& c : cases) EXPECT_EQ(tools::seat_lead(c.reports, c.plan, c.seat), c.want) << c.what;
}

TEST(SeatLead, FromTheSessionsOverview) {
    std::array<net::SeatOverview, 4> seats{};
    seats[1].reported_frame = 500, seats[1].round_trip_ms = 40, seats[1].ms_since_report = 20;
    seats[2].reported_frame = 600, seats[2].ms_since_report = -1;  // never reported: not fresh
    seats[0].reported_frame = 3;                                   // ours: our board's frame counts
    // Our slot takes the 777 passed in, not the 3 the session reported. Seat 1's 40 ms round trip
    // adds one frame to its 500, so both leads are 777 - 501 = 276.
    const SeatReports r = tools::seat_reports(seats, 0, 777);
    EXPECT_EQ(r.frame[0], 777u);
    EXPECT_EQ(tools::seat_lead(r, std::nullopt, 0), (SeatLead{276, 276}));
    EXPECT_EQ(tools::room_frame_estimate(r, std::nullopt, 0).valid, true);
}

// A seat reports its own inputs' front, which runs its input delay ahead of the frame it runs; the
// delays its status announces take that off, ours and theirs alike.
TEST(SeatLead, TheAnnouncedDelaysComeOffTheReports) {
    struct Case {
        const char* what;
        int32_t our_delay, their_delay;
        uint64_t their_report;
        SeatLead want;
        uint64_t room_now;
    };
    // A delay of -1 is not known. With both at 3, the report of 1003 becomes 1000 and the lead is
    // 0. With only ours known, the lead borrows our 2 for the other seat, but the room's frame
    // keeps the report as it stands, so the two results differ on purpose.
    const Case cases[] = {
        {"no delay known: the report as it stands", -1, -1, 1003, {-3, -3}, 1003},
        {"both delay 3, at the same frame", 3, 3, 1003, {0, 0}, 1000},
        {"only our delay known: theirs taken as ours for the lead", 2, -1, 1002, {0, 0}, 1002},
        {"delays 0 and 2, they a frame behind", 0, 2, 1001, {1, 1}, 999},
    };
    for (const Case& c : cases) {
        std::array<net::SeatOverview, 4> seats{};
        seats[0].status_value = c.our_delay;
        seats[1].status_value = c.their_delay;
        seats[1].reported_frame = c.their_report, seats[1].ms_since_report = 0;
        const SeatReports r = tools::seat_reports(seats, 0, 1000);
        EXPECT_EQ(tools::seat_lead(r, std::nullopt, 0), c.want) << c.what;
        EXPECT_EQ(tools::room_frame_estimate(r, std::nullopt, 0).room_now, c.room_now) << c.what;
    }
}

TEST(RoomFrameEstimate, FromTheLastSecondsReports) {
    struct Case {
        const char* what;
        std::array<uint64_t, 4> frame;
        std::array<int32_t, 4> trip;
        std::array<uint32_t, 4> age;
        std::array<uint64_t, 4> inputs_end;
        std::optional<net::TimingPlan> plan;
        uint64_t our_seat;
        Estimate want;
    };
    // Unlike a lead, the estimate carries a report forward by its age and half its trip: 174 ms
    // and half of 348 ms make 20 frames, and 1000 ms makes 58. With the plan, seat 1's 1002 less
    // its ahead of 2 gives the second number, 1000, and our own ahead of 3 gives the first, 1003.
    // The third number is how far a seat's inputs end short of its frame: 1000 - 994 = 6 beats
    // 1010 - 1009 = 1, and inputs past the frame count as 0.
    const Case cases[] = {
        {"nobody reported", {0, 0, 0, 0}, {}, {}, {}, std::nullopt, 0, {}},
        {"one seat, just now", {0, 1000, 0, 0}, {}, {}, {0, 1002, 0, 0}, std::nullopt, 0, {1000, 1000, 0, true}},
        {"1000 ms old counts", {0, 1000, 0, 0}, {}, {0, 1000, 0, 0}, {0, 2000, 0, 0}, std::nullopt, 0,
         {1058, 1058, 0, true}},
        {"1001 ms old doesn't", {0, 1000, 0, 0}, {}, {0, 1001, 0, 0}, {}, std::nullopt, 0, {}},
        {"its age and half its trip", {0, 1000, 0, 0}, {0, 348, 0, 0}, {0, 174, 0, 0}, {0, 2000, 0, 0}, std::nullopt,
         0, {1020, 1020, 0, true}},
        {"the plan's aheads", {0, 1002, 0, 0}, {}, {}, {0, 2000, 0, 0}, plan_of({0, 2, 3, 0}), 2,
         {1003, 1000, 0, true}},
        {"the mean of two seats, and the larger backlog", {0, 1000, 0, 1010}, {}, {}, {0, 994, 0, 1009}, std::nullopt,
         0, {1005, 1005, 6, true}},
        {"our own report isn't used", {0, 5000, 0, 1010}, {}, {}, {0, 9000, 0, 2000}, std::nullopt, 1,
         {1010, 1010, 0, true}},
        {"a spectator: every seat", {1000, 1010, 0, 0}, {}, {}, {2000, 2000, 0, 0}, std::nullopt, 4,
         {1005, 1005, 0, true}},
    };
    for (const Case& c : cases) {
        SeatReports r;
        r.frame = c.frame, r.trip_ms = c.trip, r.age_ms = c.age, r.inputs_end = c.inputs_end;
        EXPECT_EQ(tools::room_frame_estimate(r, c.plan, c.our_seat), c.want) << c.what;
    }
}
