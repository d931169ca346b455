// The once-a-second rate steps: the old rule of a seat's pace (QUARREND_OLD_PACE), the uplink, the
// watchers' shared cap and each watcher's own rate; and what "rising round trip" and "on this
// network" mean for them. Players come first: the watchers' cap halves while a player's round
// trip rises.
#pragma once

#include "net/session/piece_sender.hpp"
#include "net/transport/address.hpp"

#include <cstdint>

namespace net {

inline constexpr double kMaxPace = 16'000'000;

// Keeps the least round trip; true when the round trip rises 40 ms or more over it. The first
// known round trip becomes the least and does not count as rising.
bool note_rtt(int& least_rtt, int rtt);

// A rate's step over one period: sent and resent pieces, whether round trips rise, the bytes
// sent in the period and its length.
double rate_step(double rate, std::uint32_t sent, std::uint32_t resent, bool rising, std::uint64_t bytes,
                 std::int64_t period_ns);

// The watchers' cap (its rate, level, not_before and step time), once a network turn.
void cap_step(Pace& cap, bool any_player_rising, std::int64_t now);

// A watcher's rate (the slot's or the link's), once a network turn: started by where it is, then
// a step a second from its counts, which it clears.
void watcher_rate_step(Pace& pace, bool on_this_network, std::uint32_t& sent, std::uint32_t& resent,
                       std::int64_t now);

// Reached directly at a private or local address, and (for seats) with no simulated line out.
bool on_this_network(const Address& address, bool simulated_line_out);

}  // namespace net
