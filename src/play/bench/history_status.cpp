// What the main thread pays once a second for the game history: the status built from the shared
// record (the input table's rows under its lock, the traffic counters) and handed to the history's
// tick, beside the tick alone on a status made beforehand. Prints its figures.
#include "play/history_status.hpp"
#include "tools/input_table.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using clock_type = std::chrono::steady_clock;

namespace {

double us(clock_type::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    Shared shared;
    tools::InputTable table;
    for (size_t s = 0; s < 4; ++s) {
        table.boards[s].started = true;
        table.boards[s].end = 1000 + s;
    }
    shared.inputs = &table;
    shared.seats = 4;
    shared.own_board = 1;
    int64_t now = 1'000'000'000;
    tools::history::History history(tools::history::HistoryClock{[&now] { return now; }, {}, {}});
    history.begin(1, {}, now);
    std::vector<double> built, alone;
    const tools::history::Status made = build_history_status(shared, nullptr, -1);
    for (int i = 0; i < 20'000; ++i) {
        now += 1'000'000'000;
        shared.frame_now += 57;
        auto start = clock_type::now();
        history.tick(build_history_status(shared, nullptr, history.battery()), now);
        built.push_back(us(clock_type::now() - start));
        now += 1'000'000'000;
        start = clock_type::now();
        history.tick(made, now);
        alone.push_back(us(clock_type::now() - start));
    }
    std::printf("history status: built and ticked %.2f us median, %.2f us at most; the tick alone %.2f us median "
                "(goal: under 20 us of the main thread)\n",
                median(built), *std::max_element(built.begin(), built.end()), median(alone));
    return 0;
}
