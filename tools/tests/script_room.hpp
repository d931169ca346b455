// A catch-up's room from a script: the clock, each seat's inputs, the room's estimate and the
// taking frame as a test sets them; what the catch-up asked and said, kept.
#pragma once

#include "tools/reach_seat.hpp"

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tools {

inline constexpr uint64_t kS = 1'000'000'000;

struct ScriptRoom final : CatchUpRoom {
    uint64_t now = 1000 * kS;
    std::map<uint64_t, uint64_t> inputs;  // seat -> inputs in to
    Estimate e;
    uint64_t taking = 0;
    bool pending = false, not_taken = false;
    std::vector<std::string> lines, notes;
    std::vector<std::array<double, 3>> moves;
    int boards_asked = 0;

    uint64_t now_ns() override { return now; }
    uint64_t inputs_in_to(uint64_t seat) override { return inputs[seat]; }
    Estimate estimate(uint64_t) override { return e; }
    uint64_t catch_up_frame() override { return taking; }
    bool move_pending() override { return pending; }
    bool take_not_taken() override { return std::exchange(not_taken, false); }
    bool move_taking_frame(uint64_t target, uint64_t frame, double speed) override {
        moves.push_back({double(target), double(frame), speed});
        return true;
    }
    void ask_boards_again() override { ++boards_asked; }
    void log(const std::string& line) override { lines.push_back(line); }
    void note(const std::string& text) override { notes.push_back(text); }
    bool logged(const std::string& part) const {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

}  // namespace tools
