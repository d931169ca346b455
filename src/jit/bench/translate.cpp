// Cold translation of a generated program of about 500,000 PowerPC instructions at -O1, each phase
// on 1, 2, 4 and 8 compile threads (or the counts given), then a cold start on 8 threads that
// writes the cache and warm starts that load it. Each line also gives the CPU time the start took
// and the machine's load average before it, as other work on a shared machine stretches the
// times.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jit/prepare.hpp"
#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_set.hpp"

namespace {

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one.empty() ? "?" : one;
}

}  // namespace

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

    auto run = [&](const char* what, const jit::Options& options) {
        std::string load = load_average();
        double cpu = cpu_seconds();
        jit::PrepareResult r = jit::prepare(spec, rom, options);
        cpu = cpu_seconds() - cpu;
        std::printf("%-20s total %6.3f s  analysis %5.2f  IR %5.2f  compile %6.2f  link %5.3f  cpu %6.1f s  load %5s  "
                    "(%zu entries, %zu blocks, %.1f MB of objects)\n",
                    what, r.total_seconds, r.analysis_seconds, r.ir_seconds, r.compile_seconds, r.link_seconds, cpu,
                    load.c_str(), r.function_rows, r.block_rows, r.object_bytes / 1e6);
        std::fflush(stdout);
        return r;
    };
    for (int threads : counts) {
        jit::Options options;
        options.use_cache = false;
        options.log = threads == counts.front();
        options.opt_level = 1;
        options.threads = threads;
        char what[32];
        std::snprintf(what, sizeof what, "cold, %d thread%s", threads, threads == 1 ? "" : "s");
        run(what, options);
    }

    // Named for this process: other runs of the bench on the machine must not share or remove it.
    std::filesystem::path cache =
        std::filesystem::temp_directory_path() / ("quarrend-bench-jit-cache-" + std::to_string(getpid()));
    std::filesystem::remove_all(cache);
    jit::Options options;
    options.log = false;
    options.opt_level = 1;
    options.threads = 8;
    options.cache_folder = cache;
    run("cold, writing cache", options);
    for (int i = 0; i < 3; ++i)
        if (!run("warm, from cache", options).from_cache) std::printf("(the warm start did not come from the cache)\n");
    std::filesystem::remove_all(cache);
    return 0;
}
