// The room's timing planner: once a second during a network game the main loop hands it what it
// knows (our room, the re-runs that stuttered, our delay) and gets back the delay to use, one
// frame nearer the room's plan for our seat. It keeps this PC's delay floor (raised while re-runs
// stutter, lowered after calm), switches the lateness samples on while our cabinet is ours, and on
// the room's authority plans every seat's delay and ahead every two seconds on a task of its own
// (room_plan_search.hpp), handing the session a plan only when it is better twice running (or the
// players changed, or none was in force).
//
// The session is reached through `PlanRoom` (tests give a fake); every field here is the main
// thread's, the search's task works on its own copy of the job.
#pragma once

#include "net/session/session.hpp"
#include "tools/room_plan_search.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <string>

namespace tools {
class NetPlay;
}

namespace tools::net_frame {

// What the planner reads of the room and hands it, each call under the session's own lock.
class PlanRoom {
public:
    virtual ~PlanRoom() = default;
    virtual bool our_cabinet_ours() = 0;
    virtual bool stepping_aside() = 0;
    virtual bool we_lead() = 0;
    virtual std::optional<net::TimingPlan> timing_plan() = 0;
    virtual void set_timing_plan(const std::array<uint8_t, 4>& delays, const std::array<uint8_t, 4>& aheads) = 0;
    virtual std::array<int32_t, 4> round_trips() = 0;  // ms; below 0: not known
    virtual std::array<net::SeatView, 4> room_seats() = 0;
};

class SessionPlanRoom final : public PlanRoom {
public:
    explicit SessionPlanRoom(net::Session& session) : s_(session) {}
    bool our_cabinet_ours() override { return s_.our_cabinet_ours(); }
    bool stepping_aside() override { return s_.stepping_aside(); }
    bool we_lead() override { return s_.we_lead(); }
    std::optional<net::TimingPlan> timing_plan() override { return s_.timing_plan(); }
    void set_timing_plan(const std::array<uint8_t, 4>& d, const std::array<uint8_t, 4>& a) override {
        s_.set_timing_plan(d, a);
    }
    std::array<int32_t, 4> round_trips() override { return s_.round_trips(); }
    std::array<net::SeatView, 4> room_seats() override { return s_.room_seats(); }

private:
    net::Session& s_;
};

class RoomPlanner {
public:
    using Job = RoomPlanJob;
    using Log = std::function<void(const std::string&)>;

    // QUARREND_TEST_ROOM, ROOM_PLAN_DEBUG and ROOM_PLAN_JITTER are read here, once. `log` takes
    // whole lines (null: standard output).
    explicit RoomPlanner(Log log = {});
    // Waits for a search under way.
    ~RoomPlanner();
    RoomPlanner(const RoomPlanner&) = delete;
    RoomPlanner& operator=(const RoomPlanner&) = delete;

    // Once a second: `room` our rollback room (0 without rollback), `stutters` the re-runs that
    // stuttered in the last second, `delay` ours now. The delay to use from now on, or -1 when
    // the room has no plan for our seat (the caller keeps its own rule).
    int64_t each_second(NetPlay& play, PlanRoom& room, uint64_t own_seat, uint64_t boards, uint64_t room_frames,
                        uint64_t stutters, uint64_t delay, const std::string& prefix);
    // The job from what this PC and the others measured; false when some pair of present seats
    // has no round trip either way.
    bool fill_job(NetPlay& play, PlanRoom& room, uint64_t own_seat, uint64_t boards, Job& job);
    // Takes a finished search and decides on it (a search that threw throws here), then starts
    // the next one. The authority's, every other second.
    void plan_here(NetPlay& play, PlanRoom& room, uint64_t own_seat, uint64_t boards, const std::string& prefix);
    // The room plan record of the statistics: {"plans":P,"room":R,"delay":[..],"ahead":[..],
    // "late_ms":[null or {"n":..,"p50":..,"p95":..}, ..]}.
    std::string room_plan_json(const NetPlay& play, PlanRoom& room, uint64_t own_seat, uint64_t seats) const;

    // Tests: returns once a search under way has ended.
    void wait_for_search() const {
        if (job_.valid()) job_.wait();
    }

    int32_t room() const { return room_; }
    int32_t floor() const { return floor_; }
    uint64_t seconds() const { return seconds_; }

    // The search the task runs (tests put a throwing or slow one here) and each finished job as it
    // is taken, for the plan log.
    std::function<void(Job&)> search = plan_job;
    std::function<void(const Job&)> on_job;

private:
    void say(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    double mean_stutters(size_t n) const;
    void hand_over(PlanRoom& room, const std::array<uint8_t, 4>& delays, const std::array<uint8_t, 4>& aheads);

    Log log_;
    int test_room_ = -1;
    bool debug_ = false, use_jitter_ = false;

    uint64_t seconds_ = 0;
    uint64_t last_sent_ = 0;
    int32_t floor_ = 0;
    bool floor_on_ = false;
    uint64_t floor_changed_ = 0;
    std::deque<uint64_t> stutters_;
    std::future<Job> job_;
    int32_t room_ = 0;
    uint32_t players_ = 0;
    std::array<std::array<double, 4>, 4> smoothed_jitter_;
    std::array<int8_t, 4> candidate_delay_{}, candidate_ahead_{};
    bool candidate_ = false;
};

}  // namespace tools::net_frame
