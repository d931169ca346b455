// The side runs' costs beside their references, measured in one run: the workers' snapshot brought
// up to this board's RAM when 2 % of its pages were written (goal: at most 0.1 x an 8 MB memcpy),
// and a world image equal to RAM written over it (goal: within 1.2 x a 0x48000-byte memcmp).
#include "run/remote/cabinets.hpp"
#include "run/remote/world_image.hpp"
#include "run/remote/tests/remote_board.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_of(const auto& work) {
    const auto t = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Each iteration: `prepare` untimed, then `measured` and `reference` timed one after the other;
// the counters give both means in us and their ratio.
void beside(benchmark::State& state, const char* measured_name, const auto& prepare, const auto& measured,
            const auto& reference) {
    double measured_s = 0, reference_s = 0;
    for (auto _ : state) {
        prepare();
        const double m = seconds_of(measured);
        const double r = seconds_of(reference);
        measured_s += m;
        reference_s += r;
        state.SetIterationTime(m + r);
    }
    const double n = double(state.iterations());
    state.counters[measured_name] = measured_s / n * 1e6;
    state.counters["reference_us"] = reference_s / n * 1e6;
    state.counters["ratio"] = measured_s / reference_s;
}

// Each iteration writes one byte in each of 41 pages picked at random (2 % of 2048), then times the
// refresh and, beside it, a memcpy of the whole 8 MB.
void SnapshotRefreshBesideMemcpy(benchmark::State& state) {
    remote_test::RemoteBoard b;
    tools::remote::Cabinets& c = b.cabinets;
    c.refresh_snapshot();
    std::vector<uint8_t> copy(m3::Bus::ram_size);
    std::mt19937 rng(20270103);
    uint64_t whole = 0;
    beside(
        state, "refresh_us",
        [&] {
            for (int i = 0; i < 41; ++i) b.ram()[(rng() % m3::Bus::ram_pages) * 4096 + rng() % 4096] ^= 1;
        },
        [&] { whole += c.refresh_snapshot(); },
        [&] {
            std::memcpy(copy.data(), b.ram(), copy.size());
            benchmark::DoNotOptimize(copy.data());
        });
    state.counters["whole_copies"] = double(whole);
}
BENCHMARK(SnapshotRefreshBesideMemcpy)->UseManualTime()->Iterations(300);

// An image equal to RAM: each iteration times the write and, beside it, one memcmp of as many bytes
// against the same RAM.
void EqualWorldImageBesideMemcmp(benchmark::State& state) {
    remote_test::RemoteBoard b;
    std::mt19937 rng(57524);
    for (uint32_t a = 0x180000; a < 0x230000; ++a) b.ram()[a] = uint8_t(rng());
    const std::vector<uint8_t> image = tools::remote::copy_game_variables({b.ram(), m3::Bus::ram_size});
    const std::vector<uint8_t> flat(b.ram() + 0x180000, b.ram() + 0x180000 + image.size());
    beside(
        state, "apply_us", [] {}, [&] { tools::remote::apply_world_image(*b.bus, image); },
        [&] { benchmark::DoNotOptimize(std::memcmp(flat.data(), b.ram() + 0x180000, flat.size())); });
}
BENCHMARK(EqualWorldImageBesideMemcmp)->UseManualTime()->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
