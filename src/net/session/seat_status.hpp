// Seat status (message 19), the room's timing plan (message 33) and the request to move our
// cabinet's frame (message 34): their encodings, kept apart from the session so that the tests,
// the fuzz target and the session read them one way.
#pragma once

#include "net/session/session.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace net {

inline constexpr std::uint8_t kStatusKind = 19;
inline constexpr std::uint8_t kTimingPlanKind = 33;
inline constexpr std::uint8_t kFrameMoveKind = 34;
inline constexpr std::uint16_t kMaxStatusRoundTrip = 30000;
// A plan's delays (bytes read signed) go up to 20 frames, its aheads from -12 to 12.
inline constexpr int kMaxPlanDelay = 20;
inline constexpr int kMaxPlanAhead = 12;

// Message 19 for a status, its round trips given as they go out (ms; 65535 unknown).
std::vector<std::uint8_t> encode_status(const PlayerStatus& status, const std::array<std::uint16_t, 4>& round_trips);
// A message 19's body after its kind byte; none when it breaks off where a field is required.
std::optional<PlayerStatus> read_status(std::span<const std::uint8_t> body);

std::vector<std::uint8_t> encode_timing_plan(const TimingPlan& plan);
// A message 33's body after its kind byte (its number, delays and aheads only); none when short or
// when a delay or an ahead lies outside the ranges above.
std::optional<TimingPlan> read_timing_plan(std::span<const std::uint8_t> body);
// "seat 1 delay 2 ahead 0, seat 2 ..." for seats 1 up to `seats` (at most 4).
std::string describe_timing_plan(const TimingPlan& plan, unsigned seats);

// Message 34: our cabinet's frame, where it should move (0: not gaining), our frame, our speed in
// thousandths of a frame a second (a negative speed as 0, fractions cut off).
std::vector<std::uint8_t> encode_frame_move(std::uint64_t cabinet_frame, std::uint64_t target, std::uint64_t frame,
                                            double speed);

}  // namespace net
