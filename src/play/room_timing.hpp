// The room's timing on a player's PC, once a second while its network game runs: the room planner
// (tools/room_planner.hpp) gets our room, the re-runs that stuttered and our delay, and with an
// automatic delay ours moves one frame a second towards the planned one, or without a plan towards
// what the furthest player's distance needs. quarrend's network pass and qdev run-game --net call
// it with their line prefix; what it measured goes into our seat status for the room.
#pragma once

#include "net/session/session.hpp"
#include "tools/room_planner.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

struct Shared;
namespace tools {
class NetPlay;
}

struct RoomTimingInputs {
    Shared& shared;
    tools::NetPlay& play;
    tools::net_frame::PlanRoom& room;
    bool automatic_delay = true;  // no fixed delay (--net-delay, --delay N)
    bool use_plan = true;         // false: the distance rule alone
    std::string prefix = "quarrend";
    std::function<void(const std::string&)> log = {};  // whole lines; null: standard output
    // The rollback's catch-ups since the last call: {all, late}; null: the running rollback's.
    std::function<std::pair<uint64_t, uint64_t>()> catch_ups = {};
};

class RoomTiming {
public:
    explicit RoomTiming(RoomTimingInputs in);

    // Once a pass (steady ns): acts a second after the last time it did, the first a second
    // after the first pass.
    void pass(int64_t now);
    // What our seat status carries of it: our rollback room, our delay floor, the jitter of each
    // seat's inputs here (the room of 255 until the first second).
    net::PlayerStatus status_rest() const;

    tools::net_frame::RoomPlanner& planner() { return planner_; }

private:
    void say(const std::string& line) const;

    RoomTimingInputs in_;
    tools::net_frame::RoomPlanner planner_;
    int64_t last_ = 0;
    bool started_ = false;
};
