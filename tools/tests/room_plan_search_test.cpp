// The plan search against a plain python3 reference written loop for loop from the same rules
// (room_plan_reference.py) on seeded rooms of 2, 3 and 4 seats, and the rules' corners one by one.
#include "tools/room_plan_search.hpp"

#include "net/formats/json.hpp"
#include "support/build_paths.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

using tools::net_frame::Plan;
using tools::net_frame::RoomPlanJob;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

RoomPlanJob room_of(uint64_t seats, double trip, int32_t room = 12) {
    RoomPlanJob job;
    job.seats = seats;
    for (size_t i = 0; i < seats; ++i) {
        job.present[i] = true;
        job.room[i] = room;
        for (size_t j = 0; j < seats; ++j) job.trip[i][j] = i == j ? 0 : trip;
    }
    return job;
}

// A seeded room: trips of up to 9 frames each way, jitter up to 1.5, floors 0 to 3, a room of 0 or
// 12 frames per seat, and half the time a plan in force searched within a radius of 1 or 2. On a
// grid, trips are whole or half frames without jitter: many plans then cost exactly the same, and
// the tie rules decide.
RoomPlanJob seeded_job(std::mt19937_64& rng, uint64_t seats, bool one_absent, bool grid = false) {
    std::uniform_real_distribution<double> trip(0, 9), jitter(0, 1.5);
    std::uniform_int_distribution<int> floor(0, 3), coin(0, 1), delay(0, 6), ahead(-3, 3), radius(1, 2);
    RoomPlanJob job;
    job.seats = seats;
    for (size_t i = 0; i < seats; ++i) {
        job.present[i] = true;
        job.floor[i] = floor(rng);
        job.room[i] = coin(rng) ? 12 : 0;
        for (size_t j = 0; j < seats; ++j)
            if (i != j) {
                job.trip[i][j] = trip(rng);
                job.jitter[i][j] = jitter(rng);
                if (grid) {
                    job.trip[i][j] = std::round(job.trip[i][j] * 2) / 2;
                    job.jitter[i][j] = 0;
                }
            }
    }
    if (one_absent) job.present[std::uniform_int_distribution<size_t>(0, seats - 1)(rng)] = false;
    if (coin(rng)) {
        job.plan = net::TimingPlan{7, {}, {}};
        for (size_t i = 0; i < seats; ++i) {
            job.now_delay[i] = delay(rng);
            job.now_ahead[i] = ahead(rng);
        }
        job.radius = radius(rng);
    }
    return job;
}

}  // namespace

TEST(RoomPlanSearch, MatchesThePlainReference) {
    std::mt19937_64 rng(60);
    std::vector<RoomPlanJob> jobs;
    for (int n = 0; n < 200; ++n) {
        const uint64_t seats = n < 3 ? 4 : n % 2 ? 2 : 3;
        jobs.push_back(seeded_job(rng, seats, seats == 3 && n % 10 == 0, n % 4 == 0));
    }
    std::string list = "[";
    for (size_t i = 0; i < jobs.size(); ++i) list += (i ? "," : "") + tools::net_frame::job_json(jobs[i]);
    list += "]";
    const std::string folder = testsupport::fresh_folder("room_plan");
    const std::string path = folder + "/jobs.json";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(list.data(), 1, list.size(), f);
    std::fclose(f);
    testsupport::RunOptions options;
    options.timeout_seconds = 300;
    const testsupport::RunResult run = testsupport::run_program(
        {"/usr/bin/python3", testsupport::source_dir() + "/tools/tests/room_plan_reference.py", path}, options);
    ASSERT_EQ(run.exit_code, 0) << run.output.substr(0, 2000);
    const std::optional<net::Json> want = net::parse_json(run.output);
    ASSERT_TRUE(want && want->items.size() == jobs.size()) << run.output.substr(0, 2000);
    int finite = 0;
    for (size_t n = 0; n < jobs.size(); ++n) {
        RoomPlanJob job = jobs[n];
        tools::net_frame::plan_job(job);
        const net::Json& w = want->items[n];
        SCOPED_TRACE("job " + std::to_string(n) + ": " + tools::net_frame::job_json(jobs[n]));
        if (w["cost"].kind == net::Json::Kind::null) {
            EXPECT_TRUE(std::isinf(job.cost));
            continue;
        }
        ++finite;
        EXPECT_NEAR(job.cost, w["cost"].number, 1e-9);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(job.best_delay[i], int(w["delay"].items[i].number)) << "seat " << i;
            EXPECT_EQ(job.best_ahead[i], int(w["ahead"].items[i].number)) << "seat " << i;
        }
    }
    // The rooms are near enough that most have a plan.
    EXPECT_GT(finite, 150);
}

TEST(RoomPlanSearch, TheRulesCorners) {
    struct Case {
        const char* what;
        RoomPlanJob job;
        std::optional<Plan> previous;
        int max_change;
        Plan want;
    };
    RoomPlanJob one = room_of(1, 0);
    one.floor[0] = 3;
    // Seat 0 has no room: seat 1's inputs must be in there on time, 4.5 frames on, by delay or by
    // running behind; seat 1's room of 12 takes seat 0's up to 12 late at 0.3 a frame. Running
    // seat 1 five frames ahead costs the least: no delay, seat 0's inputs 9.5 late there.
    RoomPlanJob no_room = room_of(2, 4.5);
    no_room.room[0] = 0;
    RoomPlanJob far = room_of(2, 40);  // 40 frames each way: 28 frames of delay at least
    // Two seats 2 frames apart: every ahead from -2 to 2 costs the same (4 frames late in all, at
    // 0.3 each); the smallest total offset wins.
    RoomPlanJob even = room_of(2, 2.0);
    // Seats 1 and 2 at 1 and 0 frames from seat 0, 2.5 from each other, no room anywhere: seat 1
    // one frame behind and seat 2 one ahead cost the same, both with a total offset of 1; the
    // first found (seat 1's digit is the lowest) stays.
    RoomPlanJob twins = room_of(3, 0, 0);
    twins.trip[0][1] = twins.trip[1][0] = 1.0;
    twins.trip[1][2] = twins.trip[2][1] = 2.5;
    twins.floor = {2, 1, 2, 0};
    const double w_no_room = 1 / 5.5, w_even = 1 / 3.0;
    const std::vector<Case> cases = {
        {"one seat: its floor, no ahead, weight 1", one, std::nullopt, 0, {{3, 0, 0, 0}, {0, 0, 0, 0}, 3.0}},
        {"a delay of 21 needed everywhere: nothing", far, std::nullopt, 0, {{}, {}, kInf}},
        {"no room at seat 0: seat 1 runs ahead", no_room, std::nullopt, 0, {{0, 0}, {0, 5}, w_no_room * 0.3 * 9.5}},
        {"equal costs: the smaller total offset", even, std::nullopt, 0,
         {{0, 0}, {0, 0}, w_even * 0.3 * 2 + w_even * 0.3 * 2}},
        {"equal costs and equal offsets: the first found", twins, std::nullopt, 0, {{2, 4, 2}, {0, -1, 0}, 3.676767676767677}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Plan got = tools::net_frame::search_plan(c.job, c.previous, c.max_change);
        EXPECT_EQ(got.delay, c.want.delay);
        EXPECT_EQ(got.ahead, c.want.ahead);
        if (std::isinf(c.want.cost)) EXPECT_TRUE(std::isinf(got.cost));
        else EXPECT_NEAR(got.cost, c.want.cost, 1e-12);
    }
}

TEST(RoomPlanSearch, ACostAtAndPastTheRoom) {
    RoomPlanJob job = room_of(2, 6, 4);
    const auto w = tools::net_frame::plan_weights(job);
    ASSERT_DOUBLE_EQ(w[0], 1.0 / 7);
    // Seat 1's inputs reach seat 0 six frames on: with delay 2 that is 4 late, exactly the room.
    const Plan at{{0, 2}, {0, 0}, 0};
    const double base = 0 * w[0] + 2 * w[1] + w[1] * 0.3 * 6;  // seat 1 sees seat 0's 6 late
    const double past_seat1 = w[1] * 1.2 * 2;                     // 6 in a room of 4
    EXPECT_NEAR(tools::net_frame::plan_cost(job, w, at, std::nullopt), base + w[0] * 0.3 * 4 + past_seat1, 1e-12);
    // One frame less of delay: 5 late at seat 0, one past its room.
    const Plan past{{0, 1}, {0, 0}, 0};
    EXPECT_NEAR(tools::net_frame::plan_cost(job, w, past, std::nullopt),
                1 * w[1] + w[1] * 0.3 * 6 + past_seat1 + w[0] * 0.3 * 5 + w[0] * 1.2 * 1, 1e-12);
    // Past 12 frames late the plan is impossible; the change from a plan costs 0.02 a frame.
    EXPECT_TRUE(std::isinf(tools::net_frame::plan_cost(room_of(2, 13), w, {}, std::nullopt)));
    EXPECT_NEAR(tools::net_frame::plan_cost(job, w, at, Plan{{1, 2}, {0, 3}, 0}) -
                    tools::net_frame::plan_cost(job, w, at, std::nullopt),
                0.02 * 4, 1e-12);
}

TEST(RoomPlanSearch, ARadiusAroundThePlanInForce) {
    // Seat 1 is 8 frames from seat 0 and seat 0 has no room: the best plan runs seat 1 behind.
    RoomPlanJob job = room_of(2, 8);
    job.room[0] = 0;
    const Plan free = tools::net_frame::search_plan(job, std::nullopt, 0);
    ASSERT_TRUE(std::isfinite(free.cost));
    // From a plan with both at ahead 0, a radius of 1 moves the relative ahead by one at most.
    const Plan in_force{{2, 2}, {0, 0}, 0};
    const Plan near = tools::net_frame::search_plan(job, in_force, 1);
    ASSERT_TRUE(std::isfinite(near.cost));
    EXPECT_LE(std::abs(near.ahead[1] - near.ahead[0]), 1);
    // With a room of 0 at both ends and a trip of 19.5, only equal aheads fit in delays of 20:
    // nothing within 1 of the plan in force works, and the job's second search decides.
    RoomPlanJob tight = room_of(2, 19.5, 0);
    tight.plan = net::TimingPlan{1, {}, {}};
    tight.now_ahead = {0, 12};
    tight.radius = 1;
    EXPECT_TRUE(std::isinf(tools::net_frame::search_plan(tight, Plan{{}, {0, 12}, 0}, 1).cost));
    tools::net_frame::plan_job(tight);
    EXPECT_TRUE(std::isfinite(tight.cost));
    EXPECT_EQ(tight.best_ahead[1], tools::net_frame::search_plan(tight, Plan{{}, {0, 12}, 0}, 0).ahead[1]);
}

TEST(RoomPlanSearch, TheLogFormReadsBack) {
    std::mt19937_64 rng(7);
    RoomPlanJob job = seeded_job(rng, 3, false);
    job.plan = net::TimingPlan{9, {}, {}};
    job.now_ahead = {0, -2, 3, 0};
    tools::net_frame::plan_job(job);
    std::string error;
    const auto back = tools::net_frame::read_job_json(tools::net_frame::job_json(job), error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->trip, job.trip);
    EXPECT_EQ(back->jitter, job.jitter);
    EXPECT_EQ(back->now_ahead, job.now_ahead);
    EXPECT_EQ(back->present, job.present);
    for (const char* bad : {"[]", "{\"seats\":5}", "{\"seats\":2,\"present\":[1,1]}", "nonsense"})
        EXPECT_FALSE(tools::net_frame::read_job_json(bad, error)) << bad;
}
