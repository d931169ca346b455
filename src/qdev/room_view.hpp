// What qdev's arcade-link commands share: the fixed build they run as, and a direct room's view as
// one line.
#pragma once

#include "net/transport/direct_room.hpp"

#include <cstdint>
#include <string>

namespace qdev {

inline constexpr std::uint64_t kRoomBuildId = 0x444E455252415551ull;  // "QUARREND", a fixed build for tests

// "room: [1 NAME ready (us)] [2 empty] 1-2:3ms", and the failure when there is one.
std::string room_view_line(const net::DirectRoomView& view);

}  // namespace qdev
