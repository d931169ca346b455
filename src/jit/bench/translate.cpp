// Cold translation of a generated program of about 500,000 PowerPC instructions at -O1, each phase
// on 1, 2, 4 and 8 compile threads (or the counts given), then a cold start on 8 threads that
// writes the cache and a warm start that loads it.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "jit/prepare.hpp"
#include "m3/game_spec.hpp"
#include "m3/rom_set.hpp"

// Arguments: the thread counts to measure (default 1 2 4 8).
int main(int argc, char** argv) {
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {1, 2, 4, 8};
    std::ifstream in(std::string(QUARREND_BENCH_FIXTURES) + "/big.bin", std::ios::binary);
    std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in), {}};
    m3::GameSpec spec;
    spec.short_name = "bench";
    spec.code_addresses = {0xFF800000};
    m3::RomSet rom;
    rom.regions[m3::crom].assign(0x800000, 0);
    std::copy(image.begin(), image.end(), rom.regions[m3::crom].begin());
    std::printf("image: %zu words of code and data\n", image.size() / 4);

    auto line = [](const char* what, const jit::PrepareResult& r) {
        std::printf("%-18s total %6.2f s  analysis %5.2f  IR %5.2f  compile %6.2f  link %5.2f  (%zu entries, %zu blocks, "
                    "%.1f MB of objects)\n",
                    what, r.total_seconds, r.analysis_seconds, r.ir_seconds, r.compile_seconds, r.link_seconds,
                    r.function_rows, r.block_rows, r.object_bytes / 1e6);
    };
    for (int threads : counts) {
        jit::Options options;
        options.use_cache = false;
        options.log = threads == counts.front();
        options.opt_level = 1;
        options.threads = threads;
        char what[32];
        std::snprintf(what, sizeof what, "cold, %d thread%s", threads, threads == 1 ? "" : "s");
        line(what, jit::prepare(spec, rom, options));
    }

    std::filesystem::path cache = std::filesystem::temp_directory_path() / "quarrend-bench-jit-cache";
    std::filesystem::remove_all(cache);
    jit::Options options;
    options.log = false;
    options.opt_level = 1;
    options.threads = 8;
    options.cache_folder = cache;
    line("cold, writing cache", jit::prepare(spec, rom, options));
    jit::PrepareResult warm = jit::prepare(spec, rom, options);
    line(warm.from_cache ? "warm, from cache" : "warm (NOT cached)", warm);
    std::filesystem::remove_all(cache);
    return 0;
}
