// The room's timing plan search: see room_plan_search.hpp.
//
// The search reaches the plain form's results to the bit: each candidate's cost is summed in the
// same order with the same operations, only what doesn't change is kept. Two things make it fast:
// - a delay tried for one seat moves only the lateness of its inputs at the others, so the rest of
//   each seat's lateness is taken once per seat and pass, and a trial costs O(seats), not O(seats²);
// - no seat's delay can go below the smallest that gets its inputs in (less one, for rounding), so
//   a combination whose delays alone already cost more than the best so far is skipped whole.
#include "tools/room_plan_search.hpp"

#include "net/formats/json.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tools::net_frame {

namespace {

// Stands for a plan that can't be used because some input would come too late. It loses each
// comparison with a finite cost, so no separate flag is needed.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kChangeCost = 0.02;  // a frame of change from the plan in force
constexpr double kLateCost = 0.3;     // a frame of lateness within the room
constexpr double kPastRoomCost = 1.2; // a frame of lateness past it
// A hair above 12, and the next one a hair above 0, so that a sum which should land exactly on the
// limit isn't refused for a rounding error.
constexpr double kRollbackLimit = 12.000000001;
constexpr double kNoRollbackLimit = 1e-9;

// A seat with less than one frame of room can't take late inputs at all, so its limit is
// practically 0.
double limit_at(const RoomPlanJob& job, int i) { return job.room[i] < 1 ? kNoRollbackLimit : kRollbackLimit; }

// The arrays have four places, so a larger seat count is cut to 4. The order is ascending, and the
// costs are summed in that order.
std::vector<int> active_seats(const RoomPlanJob& job) {
    std::vector<int> list;
    for (int i = 0; i < int(std::min<uint64_t>(job.seats, 4)); ++i)
        if (job.present[i]) list.push_back(i);
    return list;
}

// One combination of aheads under a local search: the lateness before each delay, per pair.
struct Candidate {
    // These are references to the locals and arguments of search_plan, so a Candidate must not
    // outlive that call.
    const RoomPlanJob& job;
    const std::array<double, 4>& w;
    const std::optional<Plan>& previous;
    const std::vector<int>& seats;
    // D holds the delays and O the aheads, by seat number; search_plan copies them into the plan
    // when they win.
    std::array<int32_t, 4> D{}, O{};
    std::array<std::array<double, 4>, 4> before{};  // [i][j]: O[i] + trip[j][i] - O[j]
    std::array<double, 4> lim{};

    // Has to be called after O changes and before improve or cost, which both read before and lim.
    // Delays are left out because improve varies them: with aheads 2 and 1 and a trip of 5, before
    // is 6, and a delay of 4 leaves 2 frames of lateness.
    void set_aheads() {
        for (int i : seats) {
            lim[i] = limit_at(job, i);
            for (int j : seats)
                if (i != j) before[i][j] = double(O[i]) + job.trip[j][i] - double(O[j]);
        }
    }

    // One seat's part of the sum, in the plain form's order.
    double add_seat(double cost, int i, double L) const {
        // The additions must keep this order, since floating-point sums depend on it and plan_cost
        // has to give the same bits. A change to one needs the same change in the other.
        cost += double(D[i]) * w[i];
        if (previous)
            cost += kChangeCost * double(std::abs(O[i] - previous->ahead[i]) + std::abs(D[i] - previous->delay[i]));
        cost += w[i] * kLateCost * L;
        // Lateness past the room is paid on top of the ordinary rate. With weight 0.5, L = 3 and
        // room 2, the line above adds 0.45 and this one 0.5 * 1.2 * 1 = 0.6.
        if (L > double(job.room[i])) cost += w[i] * kPastRoomCost * (L - double(job.room[i]));
        return cost;
    }

    double cost() const {
        double c = 0;
        for (int i : seats) {
            double L = 0;
            for (int j : seats) {
                if (j == i) continue;
                const double g = before[i][j] - double(D[j]);
                // Jitter counts against the limit only; the cost is taken from g without it.
                if (job.jitter[j][i] + g > lim[i]) return kInf;
                // L starts at 0, so inputs that arrive early earn nothing.
                L = std::max(L, g);
            }
            c = add_seat(c, i, L);
        }
        return c;
    }

    // Seat h's delay from its floor to 20, the others held: the best, the earlier on a tie.
    bool improve(int h) {
        // Every other seat's lateness without h's inputs, and whether those arrive in time.
        std::array<double, 4> rest{};
        for (int i : seats) {
            if (i == h) continue;
            double L = 0;
            for (int j : seats) {
                if (j == i || j == h) continue;
                const double g = before[i][j] - double(D[j]);
                if (job.jitter[j][i] + g > lim[i]) return false;  // no delay of h's helps
                L = std::max(L, g);
            }
            rest[i] = L;
        }
        // What arrives at h depends on the others' delays, not on its own, so this one value
        // serves for all the trials.
        double L_h = 0;
        for (int j : seats) {
            if (j == h) continue;
            const double g = before[h][j] - double(D[j]);
            if (job.jitter[j][h] + g > lim[h]) return false;
            L_h = std::max(L_h, g);
        }
        auto cost_with = [&](int32_t d) {
            // add_seat reads the delay from D, so each trial has to write it there first.
            D[h] = d;
            for (int i : seats) {
                if (i == h) continue;
                const double g = before[i][h] - double(d);
                if (job.jitter[h][i] + g > lim[i]) return kInf;
            }
            double c = 0;
            // Only the input from h moves with d, so the larger of the kept rest and h's own
            // lateness is the seat's full lateness.
            for (int i : seats) c = add_seat(c, i, i == h ? L_h : std::max(rest[i], before[i][h] - double(d)));
            return c;
        };
        const int32_t current = D[h];
        // The current delay is tried first and replaced only by a clearly lower cost, so a tie
        // keeps it and the passes can settle. If it isn't feasible its cost is infinite, and the
        // first finite one replaces it.
        double best = cost_with(current);
        int32_t best_d = current;
        for (int32_t d = job.floor[h]; d <= kMaxPlanDelay; ++d) {
            if (d == current) continue;
            const double c = cost_with(d);
            if (c < best - 1e-12) {
                best = c;
                best_d = d;
            }
        }
        // The trials leave the last delay tried in D, so the winner has to be written back.
        D[h] = best_d;
        return best_d != current;
    }
};

}  // namespace

std::array<double, 4> plan_weights(const RoomPlanJob& job) {
    std::array<double, 4> w{};
    const std::vector<int> seats = active_seats(job);
    for (int i : seats) {
        std::vector<double> v;
        // Averages the two directions, so a seat isn't weighed by a one-sided path.
        for (int j : seats)
            if (j != i) v.push_back((job.trip[i][j] + job.trip[j][i]) / 2);
        double m = 0;
        if (!v.empty()) {
            std::sort(v.begin(), v.end());
            const size_t n = v.size();
            m = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
            // Written this way round so that a NaN is turned into 0 too, along with negative
            // medians.
            if (!(m > 0)) m = 0;
        }
        // Seats that are far away count for less. Average trips of 2, 4 and 9 have a median of 4
        // and give 0.2; a seat with no others gets 1.
        w[i] = 1 / (m + 1);
    }
    return w;
}

// The plain form, which works each lateness out from the plan itself and keeps nothing between
// calls. Without previous, the cost of change is left out.
double plan_cost(const RoomPlanJob& job, const std::array<double, 4>& w, const Plan& plan,
                 const std::optional<Plan>& previous) {
    const std::vector<int> seats = active_seats(job);
    double cost = 0;
    for (int i : seats) {
        cost += double(plan.delay[i]) * w[i];
        if (previous)
            cost += kChangeCost * double(std::abs(plan.ahead[i] - previous->ahead[i]) +
                                         std::abs(plan.delay[i] - previous->delay[i]));
        double L = 0;
        for (int j : seats) {
            if (j == i) continue;
            const double g = double(plan.ahead[i]) + job.trip[j][i] - double(plan.ahead[j]) - double(plan.delay[j]);
            if (job.jitter[j][i] + g > limit_at(job, i)) return kInf;
            L = std::max(L, g);
        }
        cost += w[i] * kLateCost * L;
        if (L > double(job.room[i])) cost += w[i] * kPastRoomCost * (L - double(job.room[i]));
    }
    return cost;
}

Plan search_plan(const RoomPlanJob& job, const std::optional<Plan>& previous, int max_change) {
    const std::array<double, 4> w = plan_weights(job);
    const std::vector<int> seats = active_seats(job);
    Plan best;
    int best_spread = 0;
    if (seats.empty()) return best;
    const int k = int(seats.size());
    const int first = seats[0];
    uint64_t combinations = 1;
    // The first seat's ahead stays 0, and each of the others runs from -kMaxPlanAhead to
    // kMaxPlanAhead, since lateness depends only on the differences between aheads.
    for (int i = 1; i < k; ++i) combinations *= 2 * kMaxPlanAhead + 1;
    Candidate c{job, w, previous, seats};
    for (uint64_t n = 0; n < combinations; ++n) {
        c.O = {};
        uint64_t digits = n;
        bool skip = false;
        for (int i = 1; i < k; ++i) {
            const int s = seats[i];
            // n is read as a number with one digit per seat, so each value of n stands for exactly
            // one combination.
            c.O[s] = int32_t(digits % (2 * kMaxPlanAhead + 1)) - kMaxPlanAhead;
            digits /= 2 * kMaxPlanAhead + 1;
            if (previous && max_change >= 1 &&
                std::abs(previous->ahead[first] + c.O[s] - previous->ahead[s]) > max_change)
                skip = true;
        }
        if (skip) continue;
        // The smallest delay with which each seat's inputs reach every other seat in time.
        c.D = {};
        for (int h : seats) {
            int32_t d = job.floor[h];
            for (int x : seats) {
                if (x == h) continue;
                // A trip of 14.5 with jitter 1 and equal aheads leaves 3.5 over a limit of 12, so
                // the delay is 4. The small amount taken off keeps a whole number with a rounding
                // error from being raised by a full frame.
                const double need = job.trip[h][x] + job.jitter[h][x] + double(c.O[x]) - double(c.O[h]) -
                                    (job.room[x] >= 1 ? 12.0 : 0.0) - 1e-9;
                d = std::max(d, int32_t(std::ceil(need)));
            }
            c.D[h] = d;
            // No delay within the allowed range gets these inputs in, so the whole combination is
            // out.
            if (d > kMaxPlanDelay) skip = true;
        }
        if (skip) continue;
        // Delays stay at or above those (one less, for rounding): this many frames of delay are a
        // floor under the combination's cost.
        if (best.cost < kInf) {
            double least = 0;
            for (int h : seats) least += double(std::max(job.floor[h], c.D[h] - 1)) * w[h];
            // The margins on both sides let a combination that could tie on cost through, as it
            // may still win on spread.
            if (least - 1e-9 > best.cost + 1e-9) continue;
        }
        c.set_aheads();
        // The delays start from values that are in time everywhere; otherwise improve could give
        // up at once over another seat's inputs. Each seat's best delay depends on the others',
        // hence the repeated passes, four at most.
        for (int pass = 0; pass < 4; ++pass) {
            bool changed = false;
            for (int h : seats)
                if (c.improve(h)) changed = true;
            if (!changed) break;
        }
        const double cost = c.cost();
        if (!std::isfinite(cost)) continue;
        int spread = 0;
        for (int s : seats) spread += std::abs(c.O[s]);
        // On equal cost the plan with the smaller sum of absolute aheads wins; with that equal
        // too, the one found first stays.
        if (cost < best.cost - 1e-9 || (std::abs(cost - best.cost) <= 1e-9 && spread < best_spread)) {
            best.delay = c.D;
            best.ahead = c.O;
            best.cost = cost;
            best_spread = spread;
        }
    }
    // The cost of change helped to choose the plan but isn't part of the reported cost, so results
    // with and without a plan in force can be compared.
    if (std::isfinite(best.cost)) best.cost = plan_cost(job, w, best, std::nullopt);
    else best = Plan{};
    return best;
}

void plan_job(RoomPlanJob& job) {
    Plan result;
    if (job.plan) {
        const Plan in_force{job.now_delay, job.now_ahead, 0};
        if (job.radius >= 1) result = search_plan(job, in_force, job.radius);
        // The search near the plan in force may find nothing that is feasible. The full range is
        // then searched, still with the cost of change.
        if (job.radius < 1 || !std::isfinite(result.cost)) result = search_plan(job, in_force, 0);
    } else {
        result = search_plan(job, std::nullopt, 0);
    }
    job.best_delay = result.delay;
    job.best_ahead = result.ahead;
    job.cost = result.cost;
}

// ---- The log form ----

namespace {

// Begins with a comma, so something must already stand before it in the object. 17 digits are
// enough to read a double back to the same bits.
template <class T>
void put_list(std::string& out, const char* key, const std::array<T, 4>& list) {
    out += ",\"";
    out += key;
    out += "\":[";
    for (size_t i = 0; i < 4; ++i) {
        char part[40];
        if constexpr (std::is_floating_point_v<T>) std::snprintf(part, sizeof part, "%.17g", list[i]);
        else std::snprintf(part, sizeof part, "%lld", static_cast<long long>(list[i]));
        out += (i ? "," : "");
        out += part;
    }
    out += "]";
}

void put_table(std::string& out, const char* key, const std::array<std::array<double, 4>, 4>& table) {
    out += ",\"";
    out += key;
    out += "\":[";
    for (size_t i = 0; i < 4; ++i) {
        std::string row;
        put_list(row, "", table[i]);
        out += (i ? "," : "") + row.substr(4);  // the row without its ',"":' head
    }
    out += "]";
}

// Refuses a list that isn't exactly four numbers or booleans within the range. The test is negated
// so that a NaN fails too, and it comes before the cast, so the value fits the type. On failure
// out may be partly filled; the caller drops the job then.
template <class T>
bool get_list(const net::Json& v, std::array<T, 4>& out, double low, double high) {
    if (v.kind != net::Json::Kind::array || v.items.size() != 4) return false;
    for (size_t i = 0; i < 4; ++i) {
        const net::Json& x = v.items[i];
        if (x.kind != net::Json::Kind::number && x.kind != net::Json::Kind::boolean) return false;
        if (!(x.number >= low && x.number <= high)) return false;
        if constexpr (std::is_integral_v<T>) {
            if (x.number != std::floor(x.number)) return false;
        }
        out[i] = static_cast<T>(x.number);
    }
    return true;
}

}  // namespace

std::string job_json(const RoomPlanJob& job) {
    std::string out = "{\"seats\":" + std::to_string(job.seats);
    std::array<int, 4> present{};
    for (size_t i = 0; i < 4; ++i) present[i] = job.present[i];
    put_list(out, "present", present);
    put_table(out, "trip", job.trip);
    put_list(out, "room", job.room);
    put_list(out, "floor", job.floor);
    put_table(out, "jitter", job.jitter);
    out += ",\"plan\":";
    if (job.plan) {
        out += "{\"number\":" + std::to_string(job.plan->number);
        put_list(out, "delay", job.now_delay);
        put_list(out, "ahead", job.now_ahead);
        out += "}";
    } else {
        out += "null";
    }
    out += ",\"radius\":" + std::to_string(job.radius);
    // Without a usable plan the best lists are left out and the cost is null, as JSON has no
    // infinity.
    if (std::isfinite(job.cost)) {
        put_list(out, "best_delay", job.best_delay);
        put_list(out, "best_ahead", job.best_ahead);
        char cost[40];
        std::snprintf(cost, sizeof cost, "%.17g", job.cost);
        out += ",\"cost\":" + std::string(cost);
    } else {
        out += ",\"cost\":null";
    }
    out += "}";
    return out;
}

// Reads only the job's inputs: best_delay, best_ahead and cost are ignored, so the output of
// job_json can be fed back and searched afresh.
std::optional<RoomPlanJob> read_job_json(const std::string& text, std::string& error) {
    const std::optional<net::Json> v = net::parse_json(text);
    if (!v || v->kind != net::Json::Kind::object) {
        error = "not a JSON object";
        return std::nullopt;
    }
    RoomPlanJob job;
    const net::Json& seats = (*v)["seats"];
    if (seats.kind != net::Json::Kind::number || !(seats.number >= 0 && seats.number <= 4) ||
        seats.number != std::floor(seats.number)) {
        error = "\"seats\" is not 0 to 4";
        return std::nullopt;
    }
    job.seats = uint64_t(seats.number);
    std::array<int, 4> present{};
    const auto table = [&](const char* key, std::array<std::array<double, 4>, 4>& out) {
        const net::Json& t = (*v)[key];
        if (t.kind != net::Json::Kind::array || t.items.size() != 4) return false;
        for (size_t i = 0; i < 4; ++i)
            if (!get_list(t.items[i], out[i], -1e6, 1e6)) return false;
        return true;
    };
    struct Check {
        bool ok;
        const char* what;
    };
    // The braced list is built before the loop starts, so all five reads have run by then. The
    // first that failed, in this order, gives the message.
    for (const Check& c : {Check{get_list((*v)["present"], present, 0, 1), "\"present\" is not 4 of 0 or 1"},
                           Check{table("trip", job.trip), "\"trip\" is not 4 rows of 4 numbers"},
                           Check{get_list((*v)["room"], job.room, -1e6, 1e6), "\"room\" is not 4 whole numbers"},
                           Check{get_list((*v)["floor"], job.floor, -1e6, 1e6), "\"floor\" is not 4 whole numbers"},
                           Check{table("jitter", job.jitter), "\"jitter\" is not 4 rows of 4 numbers"}})
        if (!c.ok) {
            error = c.what;
            return std::nullopt;
        }
    for (size_t i = 0; i < 4; ++i) job.present[i] = present[i] != 0;
    const net::Json& plan = (*v)["plan"];
    if (plan.kind == net::Json::Kind::object) {
        if (!get_list(plan["delay"], job.now_delay, -128, 127) || !get_list(plan["ahead"], job.now_ahead, -128, 127)) {
            error = "the plan's \"delay\" or \"ahead\" is not 4 whole numbers";
            return std::nullopt;
        }
        net::TimingPlan p;
        p.number = plan["number"].kind == net::Json::Kind::number ? uint32_t(plan["number"].number) : 0;
        for (size_t i = 0; i < 4; ++i) {
            // The network form holds bytes, so a negative value wraps: -3 becomes 253. The signed
            // values stay in now_delay and now_ahead, which plan_job uses.
            p.delay[i] = uint8_t(job.now_delay[i]);
            p.ahead[i] = uint8_t(job.now_ahead[i]);
        }
        job.plan = p;
    } else if (plan.kind != net::Json::Kind::null) {
        error = "\"plan\" is neither an object nor null";
        return std::nullopt;
    }
    const net::Json& radius = (*v)["radius"];
    // Limited before the cast, which then cuts any fraction: 2.7 becomes 2. If radius isn't a
    // number the job's default stays.
    if (radius.kind == net::Json::Kind::number) job.radius = int32_t(std::clamp(radius.number, -1.0, 24.0));
    return job;
}

}  // namespace tools::net_frame
