// The code analysis over about 4 MiB of compiled 603e code, seeded at _start: in the program ROM as the
// translation driver's first run sees ROM code (no pointer discovery), and the same bytes as a RAM copy
// at 0 with pointer discovery, as its second run does: time per run, and how much of the code it reached.
#include "ppc/analysis.hpp"

#include "ppc/bench/bench_input.hpp"

#include <benchmark/benchmark.h>

namespace {

void analyse(benchmark::State& state, const char* segment, std::uint32_t base, bool pointers) {
    recomp::CodeImage image;
    image.add_segment(segment, base, ppc_bench::code_bytes());
    image.seeds.push_back({base, 0, "_start"});
    recomp::AnalysisOptions options;
    options.max_table_entries = 1024;
    options.scan_pointers = pointers;
    if (pointers) options.pointer_segments = {segment};
    recomp::CodeAnalysis result;
    for (auto _ : state) {
        recomp::analyse_code(result, image, image.seeds, options);
        benchmark::DoNotOptimize(result.blocks.size());
    }
    const double words = static_cast<double>(image.segments[0].bytes.size() / 4);
    state.counters["MiB"] = static_cast<double>(image.segments[0].bytes.size()) / (1 << 20);
    state.counters["functions"] = static_cast<double>(result.functions.size());
    state.counters["blocks"] = static_cast<double>(result.blocks.size());
    state.counters["problems"] = static_cast<double>(result.problems.size());
    state.counters["reached_%"] = 100.0 * result.instruction_count() / words;
}

void BM_analyse_compiled_code(benchmark::State& state) { analyse(state, "crom", ppc_bench::code_base, false); }
BENCHMARK(BM_analyse_compiled_code)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_analyse_ram_copy_with_pointers(benchmark::State& state) { analyse(state, "ram", 0, true); }
BENCHMARK(BM_analyse_ram_copy_with_pointers)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
