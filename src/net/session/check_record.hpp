// The frame checks of the session record: our own check values and the other seats' that wait for
// ours, and when we were last put back in step. Every PC runs every board, so a difference means
// this PC (or the other) has drifted; a PC out of step with the authority asks it for every
// board's state once until a state comes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <utility>

namespace net {

inline constexpr std::size_t kOwnChecksKept = 64;
inline constexpr std::uint64_t kSeatChecksKeptFrames = 4096;

struct FrameChecks {
    std::map<std::uint64_t, std::uint64_t> own;  // frame: our value, at most kOwnChecksKept
    std::map<std::pair<std::uint64_t, std::uint8_t>, std::uint64_t> others;  // (frame, seat): theirs
    bool put_back = false;  // a state of every board was taken, at put_back_frame
    std::uint64_t put_back_frame = 0;
    std::array<bool, 4> asked_boards{};  // the seat asked for every board's state itself
};

}  // namespace net
