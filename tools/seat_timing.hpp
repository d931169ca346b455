// Where the other seats' boards are now, as seen from this PC: the lead of a seat over the others
// and the frame the room has reached, both from the seats' latest frame reports (each carried half
// a round trip, then aged here) and the room's timing plan (each seat runs its `ahead` frames ahead
// of the first seat's). They read a copy: the caller takes it under the session's lock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "net/session/session.hpp"

namespace tools {

// The game's frame, in ms.
inline constexpr double kFrameMs = 17.38400004450304;

// The seats' latest reports, indexed by seat.
struct SeatReports {
    std::array<uint64_t, 4> frame{};     // 0: the seat hasn't reported
    std::array<int32_t, 4> trip_ms{};    // the round trip to the seat; half of it is travel
    std::array<uint32_t, 4> age_ms{};    // how old the report is
    std::array<int32_t, 4> backlog{-1, -1, -1, -1};  // frames the report runs ahead; below 0: not known
    std::array<uint64_t, 4> inputs_end{};  // the seat's inputs are in up to here
};

// The reports from the session's overview, our own seat's frame being our board's (a seat below
// 4) reported as the others report theirs; each seat's backlog is its announced input delay.
SeatReports seat_reports(const std::array<net::SeatOverview, 4>& seats, uint64_t our_seat, uint64_t our_frame);

struct SeatLead {
    int64_t ahead = 0;   // the largest lead over a seat heard from in the last 300 ms, frames
    int64_t behind = 0;  // the smallest one: below 0 when the seat is behind
    bool operator==(const SeatLead&) const = default;
};
// The lead of seat `seat` over the others (all four for a seat above 3); {0, 0} when no other seat
// has a fresh report.
SeatLead seat_lead(const SeatReports& reports, const std::optional<net::TimingPlan>& plan, uint64_t seat);

struct Estimate {
    uint64_t target = 0;    // the frame our seat should be at now
    uint64_t room_now = 0;  // the room's frame now (the first seat's), rounded
    uint64_t backlog = 0;   // frames the seats have played past their inputs that reached us
    bool valid = false;     // at least one seat gave a value
    bool operator==(const Estimate&) const = default;
};
// The room as the other seats' reports of the last second put it (the mean of their estimates).
Estimate room_frame_estimate(const SeatReports& reports, const std::optional<net::TimingPlan>& plan,
                             uint64_t our_seat);

}  // namespace tools
