// What the room planner costs: the plan search of four present seats (and of three) beside the
// plain form of the same rules (every trial a whole cost, as the rules are written, kept here as
// the reference), on 50 seeded rooms that neither was tuned to, with the results compared; and the
// jitter of 3,600 samples a seat beside one sample's append. Prints medians. Run it on an idle core.
#include "tools/input_table.hpp"
#include "tools/net_play.hpp"
#include "tools/room_plan_search.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <random>
#include <vector>

using tools::net_frame::Plan;
using tools::net_frame::RoomPlanJob;

namespace {

double now_us() {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The vector comes by value, so sorting leaves the caller's samples in order. It must hold at
// least one sample, and an even count gives the upper of the two middle values: of 50, the 26th
// smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The rules as written: a whole cost for every trial.
Plan plain_search(const RoomPlanJob& job, const std::optional<Plan>& previous, int max_change) {
    const auto w = tools::net_frame::plan_weights(job);
    std::vector<int> seats;
    for (int i = 0; i < int(std::min<uint64_t>(job.seats, 4)); ++i)
        if (job.present[i]) seats.push_back(i);
    Plan best;
    int best_spread = 0;
    if (seats.empty()) return best;
    const int k = int(seats.size());
    // The first present seat is the reference and gets no offset of its own, so k seats make
    // 25^(k-1) trials: 625 for three.
    int combinations = 1;
    for (int i = 1; i < k; ++i) combinations *= 25;
    // Read in base 25, `c` holds one digit per remaining seat, and a digit less 12 is that seat's
    // offset, from -12 to 12. With four seats, c = 30 has the digits 5, 1, 0 and gives offsets -7,
    // -11, -12.
    for (int c = 0; c < combinations; ++c) {
        Plan p;
        bool skip = false;
        for (int n = 1, div = 1; n < k; ++n, div *= 25) {
            p.ahead[seats[n]] = (c / div) % 25 - 12;
            // Offsets count from the first present seat, so the previous plan is rebased to it
            // before comparing. If that seat was at 3 and this one at 5, the old relative offset
            // is 2, and a trial of 4 is a change of 2. A `max_change` below 1 turns the limit off.
            if (previous && max_change >= 1 &&
                std::abs(previous->ahead[seats[0]] + p.ahead[seats[n]] - previous->ahead[seats[n]]) > max_change)
                skip = true;
        }
        if (skip) continue;
        for (int h : seats) {
            // The starting delay is the smallest whole number that covers the floor and the wait
            // for each other seat. A trip of 3.2, jitter of 0.5 and offsets 2 (sender) and 0
            // (here) make 5.7 without room, so 6. Taking off 1e-9 keeps rounding noise just above
            // a whole number from costing a frame.
            int d = job.floor[h];
            for (int x : seats)
                if (x != h)
                    d = std::max(d, int(std::ceil(job.trip[h][x] + job.jitter[h][x] + p.ahead[x] - p.ahead[h] -
                                                  (job.room[x] >= 1 ? 12.0 : 0.0) - 1e-9)));
            p.delay[h] = d;
            if (d >= 21) skip = true;
        }
        if (skip) continue;
        // Improves one seat's delay at a time with the others held, since a change for one seat
        // can move the best choice for another. It ends after a pass without changes, or after
        // four passes.
        for (int pass = 0; pass < 4; ++pass) {
            bool changed = false;
            for (int h : seats) {
                // Costed anew for each seat, because the seat before may have just changed its
                // delay in `p`.
                double here = tools::net_frame::plan_cost(job, w, p, previous);
                const int keep = p.delay[h];
                int best_d = keep;
                for (int d = job.floor[h]; d <= 20; ++d) {
                    if (d == keep) continue;
                    Plan t = p;
                    t.delay[h] = d;
                    const double tc = tools::net_frame::plan_cost(job, w, t, previous);
                    // The margin makes a tie keep the delay already chosen, so equal costs can't
                    // set `changed` and use up passes.
                    if (tc < here - 1e-12) {
                        here = tc;
                        best_d = d;
                    }
                }
                p.delay[h] = best_d;
                changed = changed || best_d != keep;
            }
            if (!changed) break;
        }
        const double cost = tools::net_frame::plan_cost(job, w, p, previous);
        if (!std::isfinite(cost)) continue;
        int spread = 0;
        for (int s : seats) spread += std::abs(p.ahead[s]);
        // Costs within 1e-9 count as equal, and then the smaller sum of absolute offsets wins. If
        // that ties too, the earlier trial stays, so the order of `c` is part of the result.
        if (cost < best.cost - 1e-9 || (std::abs(cost - best.cost) <= 1e-9 && spread < best_spread)) {
            best = p;
            best.cost = cost;
            best_spread = spread;
        }
    }
    // Trials were ranked with the previous plan in the cost; the cost handed back is worked out
    // without it.
    if (std::isfinite(best.cost)) best.cost = tools::net_frame::plan_cost(job, w, best, std::nullopt);
    else best = Plan{};
    return best;
}

RoomPlanJob room(std::mt19937_64& rng, uint64_t seats) {
    // Rooms of a home network up to across a continent: 0 to 6 frames one way, some jitter.
    std::uniform_real_distribution<double> trip(0, 6), jitter(0, 1);
    std::uniform_int_distribution<int> floor(0, 2), coin(0, 3);
    RoomPlanJob job;
    job.seats = seats;
    for (size_t i = 0; i < seats; ++i) {
        job.present[i] = true;
        job.floor[i] = floor(rng);
        // Three rooms in four, on average, get 12 for a seat and the rest 0, so both branches of
        // the delay rule are exercised.
        job.room[i] = coin(rng) ? 12 : 0;
        for (size_t j = 0; j < seats; ++j)
            if (i != j) {
                // Drawn separately for each direction, so the trip from i to j usually differs
                // from the one back.
                job.trip[i][j] = trip(rng);
                job.jitter[i][j] = jitter(rng);
            }
    }
    return job;
}

void searches(uint64_t seats, int jobs) {
    // A fixed seed per seat count repeats the same rooms on each run with the same standard
    // library, which keeps timings comparable.
    std::mt19937_64 rng(20270103 + seats);
    std::vector<double> fast, plain;
    int differ = 0;
    for (int n = 0; n < jobs; ++n) {
        const RoomPlanJob job = room(rng, seats);
        double t0 = now_us();
        // No previous plan and a limit of 0: the change limit is not part of this comparison.
        const Plan a = tools::net_frame::search_plan(job, std::nullopt, 0);
        double t1 = now_us();
        const Plan b = plain_search(job, std::nullopt, 0);
        double t2 = now_us();
        fast.push_back(t1 - t0);
        plain.push_back(t2 - t1);
        // The plain equality covers two infinite costs, whose difference is NaN and would fail the
        // tolerance test.
        if (a.delay != b.delay || a.ahead != b.ahead || !(std::abs(a.cost - b.cost) <= 1e-9 || a.cost == b.cost)) ++differ;
    }
    const double f = median(fast), p = median(plain);
    std::printf("search_plan, %llu present seats, %d rooms: %.2f ms (the plain form %.2f ms: %.2f of it); "
                "%d results differ\n",
                static_cast<unsigned long long>(seats), jobs, f / 1000, p / 1000, f / p, differ);
}

void jitter() {
    tools::InputTable table;
    tools::NetPlay play(table, 0, {});
    int64_t t = 1'000'000'000;
    // The clock stands still at `t`; lateness comes only from the arrival times passed in below.
    play.clock = [&t] { return t; };
    play.set_sampling(true);
    play.set_paced_mark(1000, t);
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<int> ms(0, 40);
    std::vector<double> appends;
    for (int n = 0; n < 3600; ++n)
        for (uint8_t s = 1; s < 4; ++s) {
            // Frame 1000 + n is due n frame times of 17.384 ms after the mark, and arrives 0 to 40
            // whole milliseconds later. For n = 2 and a draw of 5 that is t + 39.768 ms.
            const int64_t at = t + 17'384'000LL * n + ms(rng) * 1'000'000LL;
            const double t0 = now_us();
            play.record_lateness(s, 1000 + uint64_t(n), at);
            appends.push_back(now_us() - t0);
        }
    std::vector<double> calls, copies;
    for (int r = 0; r < 200; ++r) {
        double t0 = now_us();
        // Storing into a volatile keeps the compiler from dropping the result as unused.
        volatile uint64_t j = play.seat_jitter(0);
        (void)j;
        calls.push_back(now_us() - t0);
        // The lock is held while a seat's samples are copied out: the same copy, timed alone.
        t0 = now_us();
        volatile size_t n = play.lateness_of(2).size();
        (void)n;
        copies.push_back(now_us() - t0);
    }
    // Seat 2's jitter is read as the signed 16 bits at 32 to 47 of the packed result.
    std::printf("(%zu samples a seat, jitter of seat 2 %d ms)\n", play.lateness_of(2).size(),
                int(int16_t(play.seat_jitter(0) >> 32)));
    std::printf("seat_jitter of 3 seats x 3,600 samples: %.1f us a call; a seat's copy (the lock held) %.2f us; "
                "one sample's append %.0f ns\n",
                median(calls), median(copies), median(appends) * 1000);
}

}  // namespace

int main() {
    searches(4, 50);
    searches(3, 50);
    jitter();
}
