// The state a network game's host sent on joining, kept for a problem report: the join code keeps
// it, the report builder reads it, each from its own thread. One per process, never freed.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ui {

struct KeptJoinState {
    uint64_t frame = 0;
    std::vector<uint8_t> bytes;  // empty until a join keeps one
};

// Replaces the kept state with a copy of these bytes and the frame.
void keep_join_state(uint64_t frame, std::span<const uint8_t> bytes);
// A copy of what is kept now.
KeptJoinState kept_join_state();

}  // namespace ui
