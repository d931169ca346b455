// The speed decisions' room in a network game: the session and the play record behind them.
#pragma once

#include "run/speed_decisions.hpp"
#include "tools/reach_seat.hpp"

#include <functional>
#include <string>

namespace tools {
class NetPlay;
}

class SessionSpeedRoom final : public SpeedRoom {
public:
    // `notice`: a line for the screen (null: none).
    SessionSpeedRoom(tools::NetPlay& play, Shared& shared, std::function<void(const std::string&)> notice = {});
    bool join_complete() override;
    bool stepping_aside() override;
    uint64_t seat_flags() override;
    tools::Estimate room_frame(uint64_t seat) override;
    bool step_aside(uint64_t last) override;
    bool catch_up_step(tools::CatchUp& c, uint64_t frame) override;
    void ask_for_cabinet(uint64_t frame, uint64_t target, double speed) override;
    bool not_taken(uint64_t frame) override;
    void note(const std::string& text) override;
    void notice(const std::string& text) override;

private:
    tools::NetPlay& play_;
    Shared& shared_;
    tools::PlayRoom room_;
    std::function<void(const std::string&)> notice_;
};
