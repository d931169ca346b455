// The bus's region lookup: addresses inside one region's pages (one table read) and addresses on
// pages shared by several regions (the candidate list).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "m3/bus/address_regions.hpp"

namespace {

std::vector<std::uint32_t> addresses(bool shared_pages) {
    std::mt19937 rng(3);
    std::vector<std::uint32_t> a(4096);
    for (auto& x : a)
        x = shared_pages ? (rng() % 2 ? 0xF10F0000u : 0x84000000u) | (rng() & 0xFFFC)
                         : (rng() % 2 ? 0x00000000u : 0xFF800000u) | (rng() & 0x7FFFFC);
    return a;
}

void BM_find_region(benchmark::State& state) {
    const auto a = addresses(state.range(0) != 0);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m3::find_region(a[i]));
        i = (i + 1) & 4095;
    }
    state.SetLabel(state.range(0) ? "shared pages" : "whole pages");
}

}  // namespace

BENCHMARK(BM_find_region)->Arg(0)->Arg(1);
BENCHMARK_MAIN();
