// The room's timing planner: see room_planner.hpp.
#include "tools/room_planner.hpp"

#include "tools/net_play.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace tools::net_frame {

namespace {

constexpr int kMaxFloor = 3;
constexpr int kMaxRoom = 12;
constexpr int kMaxJitterMs = 3000;
constexpr size_t kStuttersKept = 30;
// A rise looks at the last 5 samples and a fall at the last 30, so kStuttersKept must be at least
// kCalmFor, or calm would be judged on a shorter stretch than its name says.
constexpr uint64_t kRiseEvery = 5, kCalmFor = 30;  // seconds
constexpr uint64_t kResendEvery = 5;                // seconds
constexpr double kBetterBy = 0.05;
// The lowest int16_t, outside the 0 to kMaxJitterMs range that reported figures are clamped to, so
// it cannot be mistaken for a measurement.
constexpr int16_t kUnknownJitter = -32768;

// Packs the four flags one to a byte: seats 0 and 2 present give 0x00010001. An empty set gives 0,
// which is also what players_ starts as, so the first real set always counts as a change.
uint32_t players_of(const std::array<bool, 4>& present) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= uint32_t(present[i]) << (8 * i);
    return v;
}

// The plan's bytes are two's complement, so 0xFF has to pass through int8_t to become -1 and not
// 255. The cost stays at infinity here; plan_here works it out separately.
Plan plan_in_force(const net::TimingPlan& p) {
    Plan plan;
    for (size_t i = 0; i < 4; ++i) {
        plan.delay[i] = int8_t(p.delay[i]);
        plan.ahead[i] = int8_t(p.ahead[i]);
    }
    return plan;
}

}  // namespace

RoomPlanner::RoomPlanner(Log log) : log_(std::move(log)) {
    // An unset or empty variable leaves test_room_ at -1, meaning no cap. Text that atoi cannot
    // read gives 0, which caps the room at no rollback.
    if (const char* v = std::getenv("QUARREND_TEST_ROOM"); v && *v) test_room_ = std::atoi(v);
    debug_ = std::getenv("ROOM_PLAN_DEBUG") != nullptr;
    use_jitter_ = std::getenv("ROOM_PLAN_JITTER") != nullptr;
    // Below 0 means no reading yet, so fill_job takes a pair's first jitter as it comes.
    for (auto& row : smoothed_jitter_) row.fill(-1.0);
}

RoomPlanner::~RoomPlanner() {
    if (job_.valid()) job_.wait();
}

void RoomPlanner::say(const char* format, ...) const {
    char line[600];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (log_) {
        log_(line);
    } else {
        std::fputs(line, stdout);
        std::fflush(stdout);
    }
}

// Averages the newest n samples, or as many as there are: a single sample of 3 gives 3.0 even for
// n = 5. The waits on floor_changed_ in each_second keep such a short history from moving the
// floor.
double RoomPlanner::mean_stutters(size_t n) const {
    const size_t k = std::min(n, stutters_.size());
    if (k == 0) return 0;
    double sum = 0;
    for (size_t i = stutters_.size() - k; i < stutters_.size(); ++i) sum += double(stutters_[i]);
    return sum / double(k);
}

// The order matters: room_ and floor_ are settled first because fill_job copies them into our
// seat's row, and the room's plan is read last so that one handed over in this same call can
// already steer the delay returned.
int64_t RoomPlanner::each_second(NetPlay& play, PlanRoom& room, uint64_t own_seat, uint64_t boards,
                                 uint64_t room_frames, uint64_t stutters, uint64_t delay, const std::string& prefix) {
    ++seconds_;
    // The cap is applied in 64 bits, before narrowing, so a huge room_frames cannot wrap to a
    // negative room.
    room_ = int32_t(std::min<uint64_t>(room_frames, kMaxRoom));
    // The test value can only lower the room; a seat without rollback stays without.
    if (test_room_ >= 0 && room_ > 0) room_ = std::min(room_, test_room_);

    // The floor: up while re-runs stutter (once in 5 s at most), down after 30 s of calm.
    if (room_ == 0) {
        floor_ = 0;
    } else {
        if (!floor_on_) {
            floor_on_ = true;
            floor_ = 1;
            floor_changed_ = seconds_;
        }
        stutters_.push_back(stutters);
        while (stutters_.size() > kStuttersKept) stutters_.pop_front();
        // Calm needs 30 s since the last change and under 0.25 stutters a second: 7 in 30 samples
        // (0.23) pass, 8 (0.27) do not.
        const bool calm = seconds_ >= floor_changed_ + kCalmFor && mean_stutters(kCalmFor) < 0.25;
        const int before = floor_;
        if (floor_ >= kMaxFloor) {
            if (calm) --floor_;
        } else if (seconds_ >= floor_changed_ + kRiseEvery && mean_stutters(kRiseEvery) >= 1.0) {
            // Reached with at least 5 stutters in the last 5 samples, 5 s or more after the last
            // change. With a sample every second, that window holds only seconds run at the
            // present floor.
            ++floor_;
            say("%s: delay floor %d (re-runs stuttering %.1f times a second)\n", prefix.c_str(), floor_,
                mean_stutters(kRiseEvery));
        } else if (floor_ > 0 && calm) {
            --floor_;
        }
        if (floor_ < before) say("%s: delay floor %d (calm for %d s)\n", prefix.c_str(), floor_, int(kCalmFor));
        // Every step restarts both waits, so calm alone takes at least 90 s to bring the floor
        // from 3 to 0.
        if (floor_ != before) floor_changed_ = seconds_;
    }

    play.set_sampling(room.our_cabinet_ours() && !room.stepping_aside());

    if (debug_ && seconds_ % 5 == 0) {
        std::string line = prefix + ": room plan: room " + std::to_string(room_) + ", delay " + std::to_string(delay) + ";";
        for (uint64_t i = 0; i < std::min<uint64_t>(boards, 4); ++i) {
            if (i == own_seat) continue;
            const NetPlay::LateStats s = play.late_stats(i);
            char part[120];
            std::snprintf(part, sizeof part, " seat %zu late n %d p5 %d p50 %d p95 %d;", size_t(i + 1), int(s.n), s.p5,
                          s.p50, s.p95);
            line += part;
        }
        say("%s\n", line.c_str());
    }

    // A search started on one even second is collected on a later one, so each decision rests on
    // measurements at least two seconds old.
    if (room.we_lead() && seconds_ % 2 == 0) plan_here(play, room, own_seat, boards, prefix);

    const std::optional<net::TimingPlan> plan = room.timing_plan();
    if (!plan || own_seat > 3) return -1;
    // A negative planned delay is treated as 0. The result moves one frame per call: from 2
    // towards 5 it returns 3, then 4, then 5.
    const int64_t target = std::max<int64_t>(int8_t(plan->delay[own_seat]), 0);
    const int64_t now = int64_t(delay);
    return now < target ? now + 1 : now > target ? now - 1 : now;
}

bool RoomPlanner::fill_job(NetPlay& play, PlanRoom& room, uint64_t own_seat, uint64_t boards, Job& job) {
    job.seats = std::min<uint64_t>(boards, 4);
    const std::array<net::SeatView, 4> views = room.room_seats();
    const std::array<int32_t, 4> ours = room.round_trips();
    const uint64_t our_jitter = play.seat_jitter(own_seat);

    std::array<std::array<int32_t, 4>, 4> ms;
    std::array<std::array<int32_t, 4>, 4> jit;
    // Pairs start as unknown, so seats skipped below leave no figure that looks measured.
    for (auto& row : ms) row.fill(-1);
    for (auto& row : jit) row.fill(kUnknownJitter);
    for (uint64_t i = 0; i < job.seats; ++i) {
        if (i == own_seat) {
            job.present[i] = true;
            job.room[i] = room_;
            job.floor[i] = floor_;
            for (size_t j = 0; j < 4; ++j) {
                ms[i][j] = j == i ? 0 : ours[j] < 0 ? -1 : ours[j];
                // our_jitter holds four 16-bit values, seat j's at bit 16 * j. Going through
                // int16_t keeps the sign, so 0x8000 arrives as kUnknownJitter.
                jit[i][j] = int16_t(uint16_t(our_jitter >> (16 * j)));
            }
            continue;
        }
        const net::SeatView& v = views[i];
        const net::PlayerStatus& st = v.status;
        // A seat skipped here stays absent, so its missing round trips cannot make the pair loop
        // below give up on the job.
        if (v.kind != 4 || st.rollback_room == 255 || st.watching) continue;
        // Another PC's figures are held to the ranges ours keep: one seat's floor of 200 would
        // leave the room no plan at all.
        job.present[i] = true;
        job.room[i] = std::min<int32_t>(st.rollback_room, kMaxRoom);
        job.floor[i] = std::clamp<int32_t>(st.delay_floor, 0, kMaxFloor);
        for (size_t j = 0; j < 4; ++j) {
            ms[i][j] = int16_t(st.round_trips[j]);
            // The unknown mark is tested before clamping, which would otherwise turn it into a
            // measured jitter of 0.
            jit[i][j] = st.jitter[j] == kUnknownJitter ? kUnknownJitter
                                                         : std::clamp<int32_t>(st.jitter[j], 0, kMaxJitterMs);
        }
    }

    job.plan = room.timing_plan();
    job.jitter_known = true;
    if (job.plan) {
        const Plan p = plan_in_force(*job.plan);
        job.now_delay = p.delay;
        job.now_ahead = p.ahead;
    }
    for (uint64_t i = 0; i < job.seats; ++i)
        for (uint64_t j = 0; j < job.seats; ++j) {
            if (i == j || !job.present[i] || !job.present[j]) continue;
            int32_t v;
            // With both directions known the mean is used, rounded down: 60 and 71 ms give 65. One
            // known direction serves for both; with neither, the job fails and plan_here starts no
            // search this time.
            if (ms[i][j] >= 0 && ms[j][i] >= 0) v = (ms[i][j] + ms[j][i]) >> 1;
            else if (ms[i][j] >= 0) v = ms[i][j];
            else if (ms[j][i] >= 0) v = ms[j][i];
            else return false;
            // One way is half the round trip, less 8 ms, in frames: 50 ms leaves 17 ms, and 16 ms
            // or less counts as 0.
            job.trip[i][j] = std::max(0.0, (double(v) * 0.5 - 8) / kFrameMs);
            if (jit[i][j] == kUnknownJitter) {
                job.jitter_known = false;
            } else {
                const double w = double(std::max(0, jit[i][j])) / kFrameMs;
                // A reference into the planner's own table, so the value lasts from job to job. It
                // is held, not averaged: at 3.0 frames a reading of 4.9 changes nothing, while 5.1
                // replaces it. Small wobbles therefore don't alter the search's input.
                double& smooth = smoothed_jitter_[i][j];
                if (smooth < 0 || std::abs(w - smooth) > 2) smooth = w;
            }
            job.jitter[i][j] = use_jitter_ ? std::max(0.0, smoothed_jitter_[i][j]) : 0;
        }

    if (std::getenv("ROOM_PLAN_DEBUG")) {
        std::string line = "room plan table:";
        for (uint64_t i = 0; i < job.seats; ++i)
            for (uint64_t j = 0; j < job.seats; ++j) {
                if (i == j || !job.present[i] || !job.present[j]) continue;
                char part[120];
                std::snprintf(part, sizeof part, " %zu>%zu %.1f+%.1f (trip %d jitter %d)", size_t(i + 1), size_t(j + 1),
                              job.trip[i][j], job.jitter[i][j], ms[i][j], jit[i][j]);
                line += part;
            }
        for (uint64_t i = 0; i < job.seats; ++i)
            if (job.present[i]) line += "; room " + std::to_string(i + 1) + ": " + std::to_string(job.room[i]);
        say("%s\n", line.c_str());
    }
    return true;
}

// Every sending goes through here, resends too, so last_sent_ restarts the resend wait each time.
// As plan_here runs on even seconds, the 5 s wait ends at 6 s at the earliest.
void RoomPlanner::hand_over(PlanRoom& room, const std::array<uint8_t, 4>& delays, const std::array<uint8_t, 4>& aheads) {
    room.set_timing_plan(delays, aheads);
    last_sent_ = seconds_;
}

void RoomPlanner::plan_here(NetPlay& play, PlanRoom& room, uint64_t own_seat, uint64_t boards,
                            const std::string& prefix) {
    if (job_.valid()) {
        // A zero wait only polls, so the main thread never blocks on a search. Returning here also
        // keeps it to one search at a time.
        if (job_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
        const Job done = job_.get();  // a search that threw throws here
        if (on_job) on_job(done);
        const std::optional<net::TimingPlan> now = room.timing_plan();
        // A plan that changed while the search ran makes its result stale, since it was worked out
        // against the old one; it is dropped and a new search starts below.
        const bool changed = now.has_value() != done.plan.has_value() || (now && !(*now == *done.plan));
        if (std::isfinite(done.cost) && !changed) {
            // A plan in force that gives some seat less than its floor now counts as no plan: its
            // cost leaves the floor out, and no plan that keeps to the floor would ever beat it.
            double cost_now = INFINITY;
            if (now) {
                const Plan in_force = plan_in_force(*now);
                bool under_floor = false;
                for (size_t i = 0; i < std::min<uint64_t>(done.seats, 4); ++i)
                    under_floor = under_floor || (done.present[i] && in_force.delay[i] < done.floor[i]);
                // Priced on the finished job's own measurements, so both costs come from the same
                // table; nullopt leaves out the charge for change.
                if (!under_floor) cost_now = plan_cost(done, plan_weights(done), in_force, std::nullopt);
            }
            std::array<uint8_t, 4> delays{}, aheads{};
            for (size_t i = 0; i < 4; ++i) {
                // The reverse of plan_in_force: -1 becomes the byte 0xFF.
                delays[i] = uint8_t(int8_t(done.best_delay[i]));
                aheads[i] = uint8_t(int8_t(done.best_ahead[i]));
            }
            const char* basis = done.jitter_known ? "round trips, jitter measured" : "round trips";
            const uint32_t present = players_of(done.present);
            // players_ is the set this PC last handed a plan over for. If another PC led until now
            // it may be 0 or old, and the result then goes out at once.
            const bool same_players = players_ == present;
            if (!now) {
                say("%s: the room's timing plan: cost %.2f (%s; %s)\n", prefix.c_str(), done.cost, basis, "the first");
                hand_over(room, delays, aheads);
                candidate_ = false;
                players_ = present;
            } else if (delays == now->delay && aheads == now->ahead) {
                candidate_ = false;
                if (!same_players) {
                    // Sent even though the values are the same, because the set of players is new.
                    hand_over(room, delays, aheads);
                    players_ = present;
                } else if (seconds_ >= last_sent_ + kResendEvery) {
                    hand_over(room, now->delay, now->ahead);
                }
            } else if (!same_players) {
                say("%s: the room's timing plan: cost %.2f (%s; %s)\n", prefix.c_str(), done.cost, basis,
                    "the players changed");
                hand_over(room, delays, aheads);
                candidate_ = false;
                players_ = present;
            } else if (done.cost < cost_now - kBetterBy) {
                // Reached only when the gain exceeds kBetterBy: against 2.00 the new cost must be
                // under 1.95. With cost_now infinite, any finite cost gets here.
                std::array<int8_t, 4> d{}, a{};
                for (size_t i = 0; i < 4; ++i) {
                    d[i] = int8_t(delays[i]);
                    a[i] = int8_t(aheads[i]);
                }
                // The same plan must win two decisions in a row. Results A, B, B hand over B on
                // the third; a different winner takes the candidate's place and starts the count
                // again.
                if (candidate_ && candidate_delay_ == d && candidate_ahead_ == a) {
                    say("%s: the room's timing plan: cost %.2f, was %.2f (%s)\n", prefix.c_str(), done.cost, cost_now,
                        basis);
                    hand_over(room, delays, aheads);
                    candidate_ = false;
                } else {
                    candidate_delay_ = d;
                    candidate_ahead_ = a;
                    candidate_ = true;
                }
            } else {
                // A result without enough gain breaks the run, so the candidate has to win twice
                // afresh.
                candidate_ = false;
                if (seconds_ >= last_sent_ + kResendEvery) hand_over(room, now->delay, now->ahead);
            }
        }
    }

    Job job;
    if (!fill_job(play, room, own_seat, boards, job)) return;
    // Aheads stay within 2 of the plan in force only while the players are those it was handed
    // over for; otherwise the search is free to try any.
    job.radius = job.plan && players_ == players_of(job.present) ? 2 : 0;
    // The task owns copies of the search function and the job, so it shares nothing with the main
    // thread. The async policy is needed: a deferred task would never report ready to the poll
    // above.
    job_ = std::async(std::launch::async, [search = search, job]() mutable {
        search(job);
        return job;
    });
}

std::string RoomPlanner::room_plan_json(const NetPlay& play, PlanRoom& room, uint64_t own_seat, uint64_t seats) const {
    const std::optional<net::TimingPlan> plan = room.timing_plan();
    std::string out = "{\"plans\":" + std::to_string(plan ? plan->number : 0) + ",\"room\":" + std::to_string(room_);
    out.reserve(out.size() + 256);
    const uint64_t k = std::min<uint64_t>(seats, 4);
    out += ",\"delay\":[";
    // Without a plan the delays read -1 and the aheads 0.
    for (uint64_t s = 0; s < k; ++s) out += (s ? "," : "") + std::to_string(plan ? int(int8_t(plan->delay[s])) : -1);
    out += "],\"ahead\":[";
    for (uint64_t s = 0; s < k; ++s) out += (s ? "," : "") + std::to_string(plan ? int(int8_t(plan->ahead[s])) : 0);
    out += "],\"late_ms\":[";
    for (uint64_t s = 0; s < k; ++s) {
        if (s) out += ",";
        std::vector<int16_t> v = s == own_seat ? std::vector<int16_t>{} : play.lateness_of(s);
        if (v.empty()) {
            out += "null";
            continue;
        }
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        // Both indexes stay below n for any n of 1 or more: 20 samples give v[10] and v[19], one
        // sample gives v[0] twice.
        out += "{\"n\":" + std::to_string(n) + ",\"p50\":" + std::to_string(v[n / 2]) +
               ",\"p95\":" + std::to_string(v[n * 95 / 100]) + "}";
    }
    out += "]}";
    return out;
}

}  // namespace tools::net_frame
