// The input table's per-frame path: the network thread's push with its notify, and a board
// thread's read of a frame whose input is in. Four rows are filled a frame at a time, as a room of
// four runs; a board thread sleeps on the table meanwhile so the notify has a waiter to wake.
// Prints the median and 99th percentile of batches of 1,000 operations, per operation.
#include "tools/input_table.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr int kBatch = 1000;
constexpr int kBatches = 400;

double now_ns() {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void print(const char* what, std::vector<double>& per_op) {
    std::sort(per_op.begin(), per_op.end());
    std::printf("%s: median %.1f ns, 99th percentile %.1f ns (goal under 300 ns)\n", what, per_op[per_op.size() / 2],
                per_op[per_op.size() * 99 / 100]);
}

}  // namespace

int main() {
    std::printf("input table: %u hardware threads\n", std::thread::hardware_concurrency());
    tools::InputTable table;
    // A reader parked on a frame that never comes, as a board waits for a late seat.
    std::thread parked([&] { (void)table.input(3, ~uint64_t{0} - 1); });

    std::vector<double> push_ns, read_ns;
    uint64_t frame = 0;
    uint32_t sum = 0;
    for (int b = 0; b < kBatches; ++b) {
        double t0 = now_ns();
        for (int i = 0; i < kBatch; ++i) {
            {
                std::lock_guard<std::mutex> g(table.mutex);
                table.push(table.boards[i & 3], static_cast<uint32_t>(frame + i));
            }
            table.changed.notify_all();
        }
        double t1 = now_ns();
        for (int i = 0; i < kBatch; ++i) sum += table.input(i & 3, frame / 4 + i / 4).value_or(0);
        double t2 = now_ns();
        frame += kBatch;
        for (size_t r = 0; r < 4; ++r) table.forget_before(r, frame / 4 - 16);
        push_ns.push_back((t1 - t0) / kBatch);
        read_ns.push_back((t2 - t1) / kBatch);
    }
    table.stop();
    parked.join();
    print("push (with its notify)", push_ns);
    print("input of a present frame", read_ns);
    std::printf("(checksum %u)\n", sum);
}
