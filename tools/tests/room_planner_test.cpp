// The room planner over a scripted room: the delay floor's rules, the sampling switch, the delay's
// step towards the plan, the job it fills from what the seats report (held to our own ranges), and
// how it decides on a search's result: the first plan, a better one confirmed by a second job, a
// re-send, the players changing. And the room plan record of the statistics.
#include "tools/room_planner.hpp"

#include "net/formats/json.hpp"
#include "tools/input_table.hpp"
#include "tools/net_play.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <thread>

using tools::net_frame::RoomPlanner;

namespace {

// Three seats 40, 60 and 80 ms apart there and back, each playing with a room of 12; we are seat 0
// and the authority. A plan handed over is numbered and kept as the session keeps it.
struct ScriptRoom final : tools::net_frame::PlanRoom {
    bool ours = true, aside = false, lead = true;
    std::optional<net::TimingPlan> plan;
    int handed = 0;
    std::array<int32_t, 4> trips{0, 40, 60, -1};
    std::array<net::SeatView, 4> views{};

    ScriptRoom() {
        for (int s = 1; s < 3; ++s) {
            views[s].kind = 4;
            views[s].status.rollback_room = 12;
            views[s].status.delay_floor = 1;
            views[s].status.jitter = {-32768, -32768, -32768, -32768};
        }
        views[1].status.round_trips = {40, 0, 80, 65535};
        views[2].status.round_trips = {60, 80, 0, 65535};
    }
    bool our_cabinet_ours() override { return ours; }
    bool stepping_aside() override { return aside; }
    bool we_lead() override { return lead; }
    std::optional<net::TimingPlan> timing_plan() override { return plan; }
    void set_timing_plan(const std::array<uint8_t, 4>& d, const std::array<uint8_t, 4>& a) override {
        ++handed;
        if (!plan || plan->delay != d || plan->ahead != a) plan = net::TimingPlan{plan ? plan->number + 1 : 1, d, a};
    }
    std::array<int32_t, 4> round_trips() override { return trips; }
    std::array<net::SeatView, 4> room_seats() override { return views; }
};

struct Planner {
    tools::InputTable table;
    tools::NetPlay play{table, 1, {}};
    ScriptRoom room;
    std::vector<std::string> lines;
    RoomPlanner planner{[this](const std::string& l) { lines.push_back(l); }};

    // One second: the delay it gives back, once any search it started has ended.
    int64_t second(uint64_t room_frames = 12, uint64_t stutters = 0, uint64_t delay = 2, uint64_t seat = 0) {
        const int64_t d = planner.each_second(play, room, seat, 3, room_frames, stutters, delay, "quarrend");
        planner.wait_for_search();
        return d;
    }
    bool said(const std::string& part) const {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

}  // namespace

TEST(RoomPlanner, TheFloorRisesInFiveSecondsAndFallsInThirty) {
    struct Case {
        const char* what;
        std::vector<uint64_t> stutters;  // one a second
        int want_floor;
    };
    const std::vector<Case> cases = {
        {"starts at 1", {0}, 1},
        {"stuttering: not up at 5 s", std::vector<uint64_t>(5, 2), 1},
        {"stuttering: up at 6 s", std::vector<uint64_t>(6, 2), 2},
        {"up at most once in 5 s", std::vector<uint64_t>(10, 3), 2},
        {"up twice by 11 s", std::vector<uint64_t>(11, 3), 3},
        {"never past 3", std::vector<uint64_t>(25, 5), 3},
        {"calm 30 s after starting: down to 0", std::vector<uint64_t>(31, 0), 0},
        {"calm 29 s: still 1", std::vector<uint64_t>(30, 0), 1},
    };
    for (const Case& c : cases) {
        Planner p;
        p.room.lead = false;
        for (uint64_t s : c.stutters) p.second(12, s);
        EXPECT_EQ(p.planner.floor(), c.want_floor) << c.what;
    }
    // Up to 3 by 11 s, then 30 calm seconds bring it down one.
    Planner p;
    p.room.lead = false;
    for (int s = 0; s < 11; ++s) p.second(12, 3);
    ASSERT_EQ(p.planner.floor(), 3);
    for (int s = 0; s < 29; ++s) p.second(12, 0);
    EXPECT_EQ(p.planner.floor(), 3) << "a mean of 3 stutters still in the last 30 s";
    for (int s = 0; s < 2; ++s) p.second(12, 0);
    EXPECT_EQ(p.planner.floor(), 2);
    EXPECT_TRUE(p.said("quarrend: delay floor 2 (calm for 30 s)"));
    EXPECT_TRUE(p.said("quarrend: delay floor 3 (re-runs stuttering 3.0 times a second)"));
    // Without rollback there is no floor.
    p.second(0, 9);
    EXPECT_EQ(p.planner.floor(), 0);
    EXPECT_EQ(p.planner.room(), 0);
}

TEST(RoomPlanner, TheTestRoomCapsTheRoom) {
    setenv("QUARREND_TEST_ROOM", "0", 1);
    {
        Planner p;
        p.second(12);
        EXPECT_EQ(p.planner.room(), 0);
        EXPECT_EQ(p.planner.floor(), 0);
    }
    setenv("QUARREND_TEST_ROOM", "5", 1);
    {
        Planner p;
        p.second(12);
        EXPECT_EQ(p.planner.room(), 5);
        p.second(30);
        EXPECT_EQ(p.planner.room(), 5);
    }
    unsetenv("QUARREND_TEST_ROOM");
    Planner p;
    p.second(30);
    EXPECT_EQ(p.planner.room(), 12);
}

TEST(RoomPlanner, SamplingWhileOurCabinetIsOurs) {
    Planner p;
    p.room.lead = false;
    p.second();
    EXPECT_TRUE(p.play.sampling_on());
    p.play.set_paced_mark(100, 1'000'000'000);
    p.play.record_lateness(1, 100, 1'004'000'000);
    p.room.aside = true;
    p.second();
    EXPECT_FALSE(p.play.sampling_on());
    EXPECT_TRUE(p.play.lateness_of(1).empty());
    EXPECT_EQ(p.play.paced_mark().first, 0u);
    p.room.aside = false;
    p.room.ours = false;
    p.second();
    EXPECT_FALSE(p.play.sampling_on());
}

TEST(RoomPlanner, TheDelayStepsTowardsThePlan) {
    struct Case {
        const char* what;
        std::optional<int> planned;  // our seat's delay in the plan
        uint64_t delay, seat;
        int64_t want;
    };
    for (const Case& c : {Case{"no plan", std::nullopt, 3, 0, -1}, Case{"below it", 7, 6, 0, 7},
                          Case{"at it", 7, 7, 0, 7}, Case{"above it", 7, 9, 0, 8},
                          Case{"a negative delay counts as 0", -3, 1, 0, 0}, Case{"a spectator", 2, 5, 4, -1}}) {
        Planner p;
        p.room.lead = false;
        if (c.planned) p.room.plan = net::TimingPlan{4, {0, 0, 0, 0}, {}};
        if (c.planned) p.room.plan->delay[0] = uint8_t(int8_t(*c.planned));
        EXPECT_EQ(p.second(12, 0, c.delay, c.seat), c.want) << c.what;
    }
}

TEST(RoomPlanner, TheJobFromTheSeatsReports) {
    Planner p;
    p.planner.each_second(p.play, p.room, 0, 3, 12, 0, 2, "quarrend");
    RoomPlanner::Job job;
    ASSERT_TRUE(p.planner.fill_job(p.play, p.room, 0, 3, job));
    EXPECT_EQ(job.seats, 3u);
    EXPECT_EQ(job.present, (std::array<bool, 4>{true, true, true, false}));
    EXPECT_EQ(job.room, (std::array<int32_t, 4>{12, 12, 12, 0}));
    EXPECT_EQ(job.floor, (std::array<int32_t, 4>{1, 1, 1, 0}));
    // 40 ms there and back: 20 one way, less 8, in frames.
    EXPECT_NEAR(job.trip[0][1], 12 / 17.38400004450304, 1e-12);
    EXPECT_NEAR(job.trip[1][2], 32 / 17.38400004450304, 1e-12);
    EXPECT_FALSE(job.jitter_known);
    EXPECT_FALSE(job.plan);

    // Another PC's figures held to our ranges: a floor of 200, a room of 200, a jitter of 9,000.
    p.room.views[1].status.delay_floor = 200;
    p.room.views[1].status.rollback_room = 200;
    p.room.views[1].status.jitter = {9000, -32768, 9000, -32768};
    RoomPlanner::Job held;
    ASSERT_TRUE(p.planner.fill_job(p.play, p.room, 0, 3, held));
    EXPECT_EQ(held.floor[1], 3);
    EXPECT_EQ(held.room[1], 12);
    tools::net_frame::plan_job(held);
    EXPECT_TRUE(std::isfinite(held.cost)) << "a floor of 200 still gives a plan";

    // A seat only watching, or with no room reported, is left out; our own seat's trips come from
    // the session, a seat's unknown (-1) where the others did not measure either.
    p.room.views[2].status.watching = 1;
    p.room.views[1].status.rollback_room = 255;
    RoomPlanner::Job alone;
    ASSERT_TRUE(p.planner.fill_job(p.play, p.room, 0, 3, alone));
    EXPECT_EQ(alone.present, (std::array<bool, 4>{true, false, false, false}));

    // Two seats that never measured each other: no job.
    Planner q;
    q.room.views[1].status.round_trips = {40, 0, 65535, 65535};
    q.room.views[2].status.round_trips = {60, 65535, 0, 65535};
    RoomPlanner::Job none;
    EXPECT_FALSE(q.planner.fill_job(q.play, q.room, 0, 3, none));
    q.second();
    q.second();  // an even second: no job, so nothing to take later
    q.second();
    q.second();
    EXPECT_EQ(q.room.handed, 0);
}

TEST(RoomPlanner, JitterKnownWithEnoughSamplesEverywhere) {
    Planner p;
    p.second();  // sampling on
    p.play.set_paced_mark(1, 1'000'000'000);
    for (uint8_t s = 1; s < 3; ++s)
        for (int n = 0; n < 300; ++n) p.play.record_lateness(s, 1, 1'000'000'000 + int64_t(n % 30) * 1'000'000);
    for (int s = 1; s < 3; ++s) p.room.views[s].status.jitter = {10, 10, 10, -32768};
    RoomPlanner::Job job;
    ASSERT_TRUE(p.planner.fill_job(p.play, p.room, 0, 3, job));
    EXPECT_TRUE(job.jitter_known);
    EXPECT_EQ(job.jitter[0][1], 0) << "jitter goes into the plan only with ROOM_PLAN_JITTER";
    // 299 on one seat: not measured there.
    Planner q;
    q.second();
    q.play.set_paced_mark(1, 1'000'000'000);
    for (uint8_t s = 1; s < 3; ++s)
        for (int n = 0; n < (s == 1 ? 299 : 300); ++n) q.play.record_lateness(s, 1, 1'000'000'000);
    for (int s = 1; s < 3; ++s) q.room.views[s].status.jitter = {10, 10, 10, -32768};
    RoomPlanner::Job part;
    ASSERT_TRUE(q.planner.fill_job(q.play, q.room, 0, 3, part));
    EXPECT_FALSE(part.jitter_known);
}

TEST(RoomPlanner, DecidingOnTheSearches) {
    // The search gives what the test says, at a cost relative to the plan in force's.
    struct Result {
        std::array<int32_t, 4> delay, ahead;
        double better_by;  // than the plan in force; without one, the cost itself
    };
    Planner p;
    std::vector<Result> results;
    size_t next = 0;
    std::vector<RoomPlanner::Job> taken;
    p.planner.on_job = [&taken](const RoomPlanner::Job& j) { taken.push_back(j); };
    p.planner.search = [&](RoomPlanner::Job& j) {
        const Result r = results[std::min(next++, results.size() - 1)];
        j.best_delay = r.delay;
        j.best_ahead = r.ahead;
        if (!j.plan) {
            j.cost = r.better_by;
            return;
        }
        tools::net_frame::Plan now;
        for (size_t i = 0; i < 4; ++i) {
            now.delay[i] = int8_t(j.plan->delay[i]);
            now.ahead[i] = int8_t(j.plan->ahead[i]);
        }
        j.cost = tools::net_frame::plan_cost(j, tools::net_frame::plan_weights(j), now, std::nullopt) - r.better_by;
    };
    const Result a{{1, 2, 3, 0}, {0, 1, -1, 0}, 2.5}, b{{2, 2, 2, 0}, {0, 0, 0, 0}, 0.3},
        exactly{{3, 3, 3, 0}, {0, 0, 0, 0}, 0.05}, c{{1, 1, 1, 0}, {0, 0, 0, 0}, 0.3};
    results = {a, b, b, exactly, exactly, exactly, exactly, c, c};

    p.second();  // 1
    p.second();  // 2: the first search starts
    EXPECT_EQ(p.room.handed, 0);
    p.second();  // 3
    p.second();  // 4: taken: the first plan
    ASSERT_EQ(p.room.handed, 1);
    EXPECT_TRUE(p.said("quarrend: the room's timing plan: cost 2.50 (round trips; the first)"));
    EXPECT_EQ(p.room.plan->delay, (std::array<uint8_t, 4>{1, 2, 3, 0}));
    EXPECT_EQ(p.room.plan->ahead, (std::array<uint8_t, 4>{0, 1, uint8_t(-1), 0}));
    EXPECT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].radius, 0);
    p.second();
    p.second();  // 6: b, better by 0.3: waiting for a second look
    EXPECT_EQ(p.room.handed, 1);
    p.second();
    p.second();  // 8: b again: adopted
    EXPECT_EQ(p.room.handed, 2);
    EXPECT_EQ(p.room.plan->number, 2u);
    EXPECT_EQ(p.room.plan->delay, (std::array<uint8_t, 4>{2, 2, 2, 0}));
    EXPECT_EQ(taken.back().radius, 2) << "a plan in force, the same players: within 2";
    bool was_line = false;
    for (const auto& l : p.lines) was_line = was_line || l.find(", was ") != std::string::npos;
    EXPECT_TRUE(was_line);
    p.second();
    p.second();  // 10: better by exactly 0.05 twice: never adopted; re-sent 5 s after the last
    p.second();
    p.second();  // 12
    EXPECT_EQ(p.room.plan->number, 2u);
    EXPECT_EQ(p.room.handed, 2) << "the plan went out at 8: not again at 10 or 12";
    p.second();
    p.second();  // 14
    EXPECT_EQ(p.room.handed, 3) << "14 >= 8 + 5: the plan in force again";
    EXPECT_EQ(p.room.plan->number, 2u);
    // The players change: seat 2 only watches. The job started at 14 still had three; the one
    // started at 16 has two, and its result goes out at once.
    p.room.views[2].status.watching = 1;
    p.second();
    p.second();  // 16
    EXPECT_EQ(p.room.handed, 3);
    p.second();
    p.second();  // 18
    EXPECT_EQ(p.room.handed, 4);
    EXPECT_EQ(p.room.plan->delay, (std::array<uint8_t, 4>{1, 1, 1, 0}));
    EXPECT_TRUE(p.said("quarrend: the room's timing plan: cost "));
    EXPECT_TRUE(p.said("(round trips; the players changed)"));
    EXPECT_EQ(taken.back().radius, 0) << "the players changed: no radius";
}

TEST(RoomPlanner, APlanBelowTheFloorIsReplaced) {
    // The first plan gives every seat a delay of 0, below the floors of 1 (ours: the room started;
    // the others report theirs). A later plan that keeps to them costs more than it by the cost
    // rule, yet it replaces it.
    Planner p;
    int jobs = 0;
    p.planner.search = [&jobs](RoomPlanner::Job& j) {
        j.best_delay = jobs++ == 0 ? std::array<int32_t, 4>{} : std::array<int32_t, 4>{1, 1, 1, 0};
        j.best_ahead = {};
        j.cost = jobs == 1 ? 0.5 : 50;
    };
    for (int s = 0; s < 4; ++s) p.second();  // 4: the first plan
    ASSERT_TRUE(p.room.plan);
    EXPECT_EQ(p.room.plan->delay, (std::array<uint8_t, 4>{}));
    for (int s = 0; s < 4; ++s) p.second();  // 6 and 8 agree: handed over
    EXPECT_EQ(p.room.plan->delay, (std::array<uint8_t, 4>{1, 1, 1, 0}));
    EXPECT_TRUE(p.said("quarrend: the room's timing plan: cost 50.00, was inf (round trips)"));
}

TEST(RoomPlanner, AChangedPlanDiscardsTheResult) {
    Planner p;
    p.second();
    p.second();  // 2: a search without a plan
    p.room.plan = net::TimingPlan{9, {1, 1, 1, 0}, {}};
    p.second();
    p.second();  // 4: the plan came meanwhile: nothing adopted
    EXPECT_EQ(p.room.handed, 0);
    EXPECT_FALSE(p.said("timing plan: cost"));
}

TEST(RoomPlanner, ASearchThatThrowsReachesTheCaller) {
    Planner p;
    p.planner.search = [](RoomPlanner::Job&) { throw std::runtime_error("no search here"); };
    p.second();
    p.second();
    p.second();
    EXPECT_THROW(p.second(), std::runtime_error);
}

TEST(RoomPlanner, DestructionWaitsForASearch) {
    std::atomic<bool> ended{false};
    {
        Planner p;
        p.planner.search = [&ended](RoomPlanner::Job&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ended = true;
        };
        p.planner.each_second(p.play, p.room, 0, 3, 12, 0, 2, "quarrend");
        p.planner.each_second(p.play, p.room, 0, 3, 12, 0, 2, "quarrend");
        EXPECT_FALSE(ended);
    }
    EXPECT_TRUE(ended);
}

TEST(RoomPlanRecord, ReadByAJsonReader) {
    struct Case {
        const char* what;
        std::optional<net::TimingPlan> plan;
        uint64_t seats;
        std::string want;
    };
    const net::TimingPlan plan{3, {2, 3, 0, 0}, {0, 1, 0, 0}};
    const std::vector<Case> cases = {
        {"no seats", plan, 0, R"({"plans":3,"room":12,"delay":[],"ahead":[],"late_ms":[]})"},
        {"no plan", std::nullopt, 2, R"({"plans":0,"room":12,"delay":[-1,-1],"ahead":[0,0],"late_ms":[null,{"n":1,"p50":7,"p95":7}]})"},
        {"a plan", plan, 2, R"({"plans":3,"room":12,"delay":[2,3],"ahead":[0,1],"late_ms":[null,{"n":1,"p50":7,"p95":7}]})"},
        {"more than four seats", plan, 6,
         R"({"plans":3,"room":12,"delay":[2,3,0,0],"ahead":[0,1,0,0],"late_ms":[null,{"n":1,"p50":7,"p95":7},null,null]})"},
    };
    for (const Case& c : cases) {
        Planner p;
        p.room.lead = false;
        p.second();
        p.play.set_paced_mark(10, 0);
        p.play.record_lateness(1, 10, 7'400'000);
        p.play.record_lateness(0, 10, 9'000'000);  // our own: never shown
        p.room.plan = c.plan;
        const std::string text = p.planner.room_plan_json(p.play, p.room, 0, c.seats);
        EXPECT_EQ(text, c.want) << c.what;
        const auto v = net::parse_json(text);
        ASSERT_TRUE(v) << c.what;
        EXPECT_EQ((*v)["late_ms"].items.size(), std::min<uint64_t>(c.seats, 4)) << c.what;
    }
}
