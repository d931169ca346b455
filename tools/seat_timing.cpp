/*
 * Turns what the seats report into frame positions, then measures how far one seat leads or trails
 * the others and which frame the room has reached. seat_reports builds the table that seat_lead
 * and room_frame_estimate both read. Both take a seat's backlog off its frame, allow for travel
 * time and discount the plan's aheads, so a seat running as planned does not look early. No state
 * is kept between calls.
 */
#include "tools/seat_timing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tools {

namespace {

constexpr uint32_t kFreshLeadMs = 300;
// seat_lead ignores a report's age once it accepts it, while room_frame_estimate adds the age in
// and so can use older reports.
constexpr uint32_t kFreshEstimateMs = 1000;

// The plan's aheads are two's complement bytes.
int64_t ahead_of(const std::optional<net::TimingPlan>& plan, uint64_t seat) {
    return plan && seat < 4 ? static_cast<int8_t>(plan->ahead[seat]) : 0;
}

}  // namespace

SeatReports seat_reports(const std::array<net::SeatOverview, 4>& seats, uint64_t our_seat, uint64_t our_frame) {
    SeatReports r;
    for (size_t s = 0; s < 4; ++s) {
        const net::SeatOverview& o = seats[s];
        r.inputs_end[s] = o.inputs_end;
        // A seat reports where its own inputs reach: its input delay past the frame it runs.
        r.backlog[s] = o.status_value >= 0 ? o.status_value : -1;
        if (s == our_seat) {
            // Our frame is the one we run, so the backlog is added to match the other seats'
            // figures, and can later be subtracted alike.
            r.frame[s] = our_frame + (r.backlog[s] >= 0 ? static_cast<uint64_t>(r.backlog[s]) : 0);
            continue;
        }
        r.frame[s] = o.reported_frame;
        r.trip_ms[s] = o.round_trip_ms;
        // No report yet becomes the greatest age, which fails both freshness checks.
        r.age_ms[s] = o.ms_since_report < 0 ? std::numeric_limits<uint32_t>::max()
                                           : static_cast<uint32_t>(o.ms_since_report);
    }
    return r;
}

SeatLead seat_lead(const SeatReports& r, const std::optional<net::TimingPlan>& plan, uint64_t i) {
    // A seat past the four (a spectator's) has no report: frame 0, no backlog.
    const int64_t frame_i = i < 4 ? static_cast<int64_t>(r.frame[i]) : 0;
    const int64_t backlog_i = i < 4 ? r.backlog[i] : -1;
    const int64_t b = backlog_i >= 0 ? frame_i - backlog_i : frame_i;
    std::optional<SeatLead> out;
    for (uint64_t j = 0; j < 4; ++j) {
        if (j == i || r.age_ms[j] > kFreshLeadMs || r.frame[j] == 0) continue;
        const int64_t frame_j = static_cast<int64_t>(r.frame[j]);
        int64_t f = frame_j;
        // If only j's backlog is unknown, i's stands in for it; if i's is unknown, neither side
        // has one taken off.
        if (backlog_i >= 0) f = r.backlog[j] >= 0 ? frame_j - r.backlog[j] : frame_j - backlog_i;
        // Half the round trip, rounded to whole frames: 70 ms gives 35 / 17.4 + 0.5 = 2.5, so 2.
        const int64_t t = r.trip_ms[j] < 1 ? 0 : static_cast<int64_t>((r.trip_ms[j] >> 1) / 17.4 + 0.5);
        int64_t l = b - f - t;
        // A seat planned 2 ahead and running 2 ahead comes out at 0.
        if (plan) l += ahead_of(plan, j) - ahead_of(plan, i);
        if (!out) out = SeatLead{l, l};
        out->ahead = std::max(out->ahead, l);
        out->behind = std::min(out->behind, l);
    }
    return out.value_or(SeatLead{});
}

Estimate room_frame_estimate(const SeatReports& r, const std::optional<net::TimingPlan>& plan, uint64_t our_seat) {
    double room_sum = 0, backlog = 0;
    int seats = 0;
    for (uint64_t j = 0; j < 4; ++j) {
        if (j == our_seat || r.frame[j] == 0 || r.age_ms[j] > kFreshEstimateMs) continue;
        const double travel_ms = r.trip_ms[j] > 0 ? r.trip_ms[j] / 2.0 : 0;
        const double reached = static_cast<double>(r.frame[j]) - (r.backlog[j] > 0 ? r.backlog[j] : 0);
        const double now = reached + (r.age_ms[j] + travel_ms) / kFrameMs;
        room_sum += now - static_cast<double>(ahead_of(plan, j));
        backlog = std::max(backlog, now - static_cast<double>(r.inputs_end[j]));
        ++seats;
    }
    Estimate e;
    if (seats == 0) return e;
    const double room = room_sum / seats;
    e.valid = true;
    e.room_now = static_cast<uint64_t>(std::llround(std::max(room, 0.0)));
    // Clamped at 0 before the cast, as a negative value would not fit the unsigned frame.
    e.target = static_cast<uint64_t>(std::llround(std::max(room + static_cast<double>(ahead_of(plan, our_seat)), 0.0)));
    e.backlog = static_cast<uint64_t>(std::llround(backlog));
    return e;
}

}  // namespace tools
