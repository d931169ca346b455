// The code analysis over about 4 MiB of compiled 603e code in the program ROM, seeded at _start as the
// translation driver would run it (without pointer discovery: the code is in ROM): time per run, and
// how much of the code it reached.
#include "ppc/analysis.hpp"

#include "ppc/bench/bench_input.hpp"

#include <benchmark/benchmark.h>

namespace {

void BM_analyse_compiled_code(benchmark::State& state) {
    recomp::CodeImage image;
    image.add_segment("crom", ppc_bench::code_base, ppc_bench::code_bytes());
    image.seeds.push_back({ppc_bench::code_base, 0, "_start"});
    recomp::AnalysisOptions options;
    options.max_table_entries = 1024;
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
BENCHMARK(BM_analyse_compiled_code)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
