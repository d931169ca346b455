// What a meeting of the board threads costs: a together-mode meeting of 2 and 4 boards against
// libstdc++'s std::barrier in the same run, and a turn-mode hand-off. Each thread does nothing but
// meet, so board 0's time from one meeting to the next is one meeting. Prints medians and the
// 90th percentiles. Run it on idle cores: a busy machine measures its scheduler.
#include "tools/turns.hpp"

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int kMeetings = 20000;

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Figures {
    double median_us, p90_us;
};

// Board 0's gaps between meetings; `meet(b)` is one meeting of board b.
template <class Meet, class Leave>
Figures measure(size_t boards, Meet meet, Leave leave, double per_gap = 1) {
    std::vector<int64_t> gaps;
    gaps.reserve(kMeetings);
    std::vector<std::thread> others;
    for (size_t b = 1; b < boards; ++b)
        others.emplace_back([&, b] {
            for (int i = 0; i < kMeetings; ++i) meet(b);
            leave(b);
        });
    int64_t last = now_ns();
    for (int i = 0; i < kMeetings; ++i) {
        meet(0);
        int64_t t = now_ns();
        gaps.push_back(t - last);
        last = t;
    }
    leave(0);
    for (auto& t : others) t.join();
    std::sort(gaps.begin() + 100, gaps.end());  // the first meetings start the threads
    auto at = [&](double q) {
        return gaps[100 + static_cast<size_t>(q * static_cast<double>(gaps.size() - 101))] / 1000.0 / per_gap;
    };
    return {at(0.5), at(0.9)};
}

}  // namespace

int main() {
    std::printf("turns: %u hardware threads; spin %lld us by default\n", std::thread::hardware_concurrency(),
                static_cast<long long>(tools::Turns::default_spin_us(4)));
    for (size_t n : {2u, 4u}) {
        std::barrier<> barrier(static_cast<std::ptrdiff_t>(n));
        Figures sb = measure(n, [&](size_t) { barrier.arrive_and_wait(); }, [](size_t) {});
        tools::Turns together(n, true, [] {});
        Figures tt = measure(n, [&](size_t b) { together.pass(b, true); }, [&](size_t b) { together.leave(b); });
        std::printf("together, %zu boards: median %.2f us (std::barrier %.2f us), 90th percentile %.2f us (%.2f us)\n", n,
                    tt.median_us, sb.median_us, tt.p90_us, sb.p90_us);
    }
    // Turn mode: a round of board 0 is a hand-off to every board in turn.
    const size_t n = 4;
    tools::Turns turns(n, false);
    Figures hand = measure(
        n,
        [&](size_t b) {
            static thread_local bool first = true;
            if (first) {
                turns.wait_turn(b);
                first = false;
            }
            turns.pass(b, true);
        },
        [&](size_t b) { turns.leave(b); }, static_cast<double>(n));
    std::printf("turn mode, %zu boards: a hand-off median %.2f us, 90th percentile %.2f us; 48 meetings a frame: %.2f ms "
                "of a 17.384 ms frame\n",
                n, hand.median_us, hand.p90_us, 48 * n * hand.median_us / 1000);
    return 0;
}
