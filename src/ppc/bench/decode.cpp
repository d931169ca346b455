// Decoder throughput on one core: over compiled 603e code and over random words (every primary and
// extended opcode, so nothing is predictable), and the disassembler and block cost for scale.
#include "ppc/cost.hpp"
#include "ppc/decoder.hpp"
#include "ppc/disassembler.hpp"

#include "ppc/bench/bench_input.hpp"

#include <benchmark/benchmark.h>

#include <random>

namespace {

// One iteration decodes the whole list, so the item count is iterations times words and the
// reported rate is per instruction.
void decode_all(benchmark::State& state, const std::vector<std::uint32_t>& words) {
    for (auto _ : state) {
        std::uint64_t sum = 0;
        // Summing the high halves makes the result depend on each decode, so the compiler cannot
        // drop the calls.
        for (std::uint32_t w : words) sum += recomp::decode_insn(w) >> 32;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * words.size()));
    state.counters["words"] = static_cast<double>(words.size());
}

void BM_decode_compiled_code(benchmark::State& state) {
    // Static, so the input is prepared once and outside the timed loop, even when the library
    // calls this function again with another iteration count.
    static const auto words = ppc_bench::code_words();
    decode_all(state, words);
}
BENCHMARK(BM_decode_compiled_code);

void BM_decode_random_words(benchmark::State& state) {
    static const auto words = [] {
        // The fixed seed gives the same words in each run, so timings can be compared. 1 << 20
        // words are 4 MiB, about the size of the compiled code.
        std::mt19937 rng(603);
        std::vector<std::uint32_t> w(1 << 20);
        for (auto& x : w) x = rng();
        return w;
    }();
    decode_all(state, words);
}
BENCHMARK(BM_decode_random_words);

void BM_disassemble(benchmark::State& state) {
    static const auto words = ppc_bench::code_words();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(recomp::print_instruction(words[i], 0xff800000 + 4 * static_cast<std::uint32_t>(i)));
        // Comparing and resetting avoids the division that a modulo would add to the timed loop.
        if (++i == words.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_disassemble);

void BM_block_cost(benchmark::State& state) {
    // Decoding happens up front, so the loop times block_cost alone.
    static const auto insns = [] {
        std::vector<recomp::DecodedInsn> d;
        for (std::uint32_t w : ppc_bench::code_words()) d.push_back(recomp::decode(w));
        return d;
    }();
    constexpr std::size_t block = 8;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(recomp::block_cost(std::span(insns).subspan(i, block)));
        i += block;
        // Wraps once fewer than eight instructions remain, which leaves a short tail out. With 20
        // instructions the blocks start at 0, 8 and then 0 again.
        if (i + block > insns.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * block));
}
BENCHMARK(BM_block_cost);

}  // namespace

BENCHMARK_MAIN();
