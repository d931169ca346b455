// The room's timing plan search: for every present seat an input delay and how many frames its
// game runs ahead of the first present seat's, chosen so that every seat's inputs reach the others
// in time, or late by no more than their rollback room makes up, at the least weighted delay.
// Every ahead combination is tried (25^(k-1) for k seats), each with a local search over delays.
//
// The planner (room_planner.hpp) fills a job from what the seats measured and runs `plan_job` on
// a task of its own; `qdev room-plan` runs one job from its JSON form.
#pragma once

#include "net/session/seat_status.hpp"
#include "net/session/session.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace tools::net_frame {

// The plan's own ranges, which the session's reader keeps to as well.
using net::kMaxPlanAhead;
using net::kMaxPlanDelay;

// One planning job: the room as measured (times in frames), the plan in force and the result.
struct RoomPlanJob {
    uint64_t seats = 0;                      // seat slots described, at most 4
    std::array<bool, 4> present{};           // the seat takes part in the plan
    std::array<std::array<double, 4>, 4> trip{};    // [i][j]: seat i's input on its way to seat j
    std::array<int32_t, 4> room{};           // frames the seat may run on guesses; 0: none
    std::array<int32_t, 4> floor{};          // the seat's smallest delay
    std::array<std::array<double, 4>, 4> jitter{};  // a margin on trip[i][j]
    std::array<int32_t, 4> now_delay{}, now_ahead{};  // the plan in force (0 without one)
    std::array<int32_t, 4> best_delay{}, best_ahead{};
    double cost = std::numeric_limits<double>::infinity();
    std::optional<net::TimingPlan> plan;     // the plan in force when the job was made
    bool jitter_known = false;
    int32_t radius = 0;                      // how far a relative ahead may move; below 1: any
};

struct Plan {
    std::array<int32_t, 4> delay{}, ahead{};
    double cost = std::numeric_limits<double>::infinity();
    bool operator==(const Plan&) const = default;
};

// 1 / (1 + the median one-way time to the other present seats); absent seats 0.
std::array<double, 4> plan_weights(const RoomPlanJob& job);
// The weighted delays and lateness of `plan`, plus 0.02 a frame of change from `previous`;
// +infinity when some seat's inputs come later than its room allows.
double plan_cost(const RoomPlanJob& job, const std::array<double, 4>& weights, const Plan& plan,
                 const std::optional<Plan>& previous);
// The best plan, or cost +infinity and all zeros when none is possible. With `previous` and a
// `max_change` of 1 or more, only aheads within `max_change` of the previous relative ones.
Plan search_plan(const RoomPlanJob& job, const std::optional<Plan>& previous, int max_change);
// The planner task's search: with a plan in force first within the job's radius, and again
// without one when that finds nothing; the result into best_delay, best_ahead and cost.
void plan_job(RoomPlanJob& job);

// The job in the planner's log form (one JSON object on one line) and back; the reader says what
// is wrong in `error`.
std::string job_json(const RoomPlanJob& job);
std::optional<RoomPlanJob> read_job_json(const std::string& text, std::string& error);

}  // namespace tools::net_frame
