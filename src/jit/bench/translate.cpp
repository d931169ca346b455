// Cold translation at -O1 of generated programs of about 500,000 PowerPC instructions each, one
// per shape of code (many small functions; one function with thousands of call sites; a few very
// long straight-line functions; deep if/else chains and loops), then, on the first input, a cold
// start that writes the cache and warm starts that load it. Every start runs in a child process of
// its own, so that its peak resident size is its own; each line gives the phases, the longest
// single part's compile and the most CPU time one part took, the CPU time, the peak and the
// machine's load average before it (other work on a shared machine stretches the times). Each
// cold start runs twice: with big functions cut into pieces, as the program does, and "whole".
// Then a first start as the program makes it, on an empty cache: the fast tier to the first result,
// beside the single tier's cold start just before it, and the full-speed tier behind it, which runs
// at the lowest priority and so takes longer on a busy machine (its line says the load after it).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jit/bench/levels.hpp"
#include "jit/prepare.hpp"
#include "jit/tier_one.hpp"
#include "m3/rom/game_spec.hpp"
#include "m3/rom/rom_set.hpp"

namespace {

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one.empty() ? "?" : one;
}

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; }

struct Report {
    bool ok = false;
    bool from_cache = false;
    double analysis = 0, ir = 0, compile = 0, longest_part = 0, link = 0, total = 0, part_cpu = 0;
    std::size_t function_rows = 0, block_rows = 0, object_bytes = 0;
    std::int32_t tier = 1;
    double tier_one = -1;  // the full-speed tier's compile behind the first, when one ran to its end
    char priority[32] = "";
};

// Runs one start in a child; false when the child failed. out, when given, receives its report.
bool run(const char* input, const char* what, const m3::GameSpec& spec, const m3::RomSet& rom,
         const jit::Options& options, Report* out = nullptr, double single_tier_total = 0) {
    std::string load = load_average();
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::fflush(stdout);
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        close(fds[0]);
        Report r;
        try {
            jit::PrepareResult p = jit::prepare(spec, rom, options);
            r = {true,
                 p.from_cache,
                 p.analysis_seconds,
                 p.ir_seconds,
                 p.compile_seconds,
                 p.longest_part_seconds,
                 p.link_seconds,
                 p.total_seconds,
                 p.most_part_cpu_seconds,
                 p.function_rows,
                 p.block_rows,
                 p.object_bytes};
            r.tier = p.tier;
            if (p.tier_one) {
                const jit::TierOne::Outcome tier_one = p.tier_one->wait();
                if (tier_one.kind == jit::TierOne::Outcome::done) r.tier_one = tier_one.seconds;
                std::snprintf(r.priority, sizeof r.priority, "%s", tier_one.priority);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", input, e.what());
        }
        std::fflush(stdout);
        ssize_t written = write(fds[1], &r, sizeof r);
        _exit(written == sizeof r && r.ok ? 0 : 1);
    }
    close(fds[1]);
    Report r;
    bool got = read(fds[0], &r, sizeof r) == sizeof r;
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!got || !r.ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("%-9s %-27s failed\n", input, what);
        return false;
    }
    double cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    std::printf("%-9s %-27s total %6.2f s  analysis %5.2f  IR %5.2f  compile %6.2f (longest part %5.2f, cpu %5.2f)  "
                "link %5.3f  cpu %6.1f s  peak %5.0f MB  load %5s  (%zu entries, %zu blocks, %.1f MB of objects)%s\n",
                input, what, r.total, r.analysis, r.ir, r.compile, r.longest_part, r.part_cpu, r.link, cpu,
                usage.ru_maxrss / 1024.0, load.c_str(), r.function_rows, r.block_rows, r.object_bytes / 1e6,
                options.use_cache && !r.from_cache && std::strncmp(what, "warm", 4) == 0 ? "  NOT FROM THE CACHE" : "");
    if (r.tier == 0) {
        const double single = single_tier_total;
        if (single > 0)
            std::printf("%-9s %-27s first result at %.3f of the single tier's cold start\n", input, "", r.total / single);
        if (r.tier_one >= 0)
            std::printf("%-9s %-27s tier 1 compiled in %.2f s at %s behind it (%.2f of the single tier's cold start)"
                        "  load %s\n",
                        input, "", r.tier_one, r.priority, single > 0 ? r.tier_one / single : 0.0, load_average().c_str());
        else
            std::printf("%-9s %-27s tier 1 did not finish\n", input, "");
    }
    std::fflush(stdout);
    if (out) *out = r;
    return true;
}

}  // namespace

// Arguments: the thread counts of the cold starts (default 8), the inputs to take (default all),
// and code levels by name (bench/levels.hpp), which replace the usual runs with one cold start per
// level and input at the first thread count, side by side: bench_jit_translate 1 8 calls straight,
// bench_jit_translate 8 fast O1.
int main(int argc, char** argv) {
    std::vector<int> counts;
    std::vector<std::string> inputs, levels;
    for (int i = 1; i < argc; ++i) {
        if (std::atoi(argv[i]) > 0) counts.push_back(std::atoi(argv[i]));
        else if (bench::named_level(argv[i])) levels.push_back(argv[i]);
        else inputs.push_back(argv[i]);
    }
    if (counts.empty()) counts = {8};
    if (inputs.empty()) inputs = {"mixed", "calls", "straight", "branchy"};
    int failures = 0;
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        const std::string& input = inputs[n];
        std::ifstream in(std::string(QUARREND_BENCH_FIXTURES) + "/big_" + input + ".bin", std::ios::binary);
        std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in), {}};
        if (image.empty() || image.size() > 0x800000) {
            std::printf("%s: no input big_%s.bin\n", input.c_str(), input.c_str());
            ++failures;
            continue;
        }
        m3::GameSpec spec;
        spec.short_name = "bench";
        spec.code_addresses = {0xFF800000};
        m3::RomSet rom;
        rom.regions[m3::crom].assign(0x800000, 0);
        std::copy(image.begin(), image.end(), rom.regions[m3::crom].begin());
        std::printf("%s: %zu words of code and data\n", input.c_str(), image.size() / 4);

        if (!levels.empty()) {
            for (const std::string& name : levels) {
                jit::Options options;
                options.use_cache = false;
                options.log = false;
                options.threads = counts.front();
                options.level = bench::named_level(name);
                char what[32];
                std::snprintf(what, sizeof what, "cold, %d threads, %s", counts.front(), name.c_str());
                failures += !run(input.c_str(), what, spec, rom, options);
            }
            continue;
        }
        Report single_tier;
        for (int threads : counts) {
            // As the program cuts big functions, and with every function whole beside it.
            for (std::uint32_t piece_words : {jit::default_piece_words, 0u}) {
                jit::Options options;
                options.use_cache = false;
                options.log = threads == counts.front() && piece_words != 0;
                options.opt_level = 1;
                options.threads = threads;
                options.piece_words = piece_words;
                char what[32];
                std::snprintf(what, sizeof what, "cold, %d thread%s%s", threads, threads == 1 ? "" : "s",
                              piece_words ? "" : ", whole");
                failures += !run(input.c_str(), what, spec, rom, options,
                                 threads == counts.front() && piece_words != 0 ? &single_tier : nullptr);
            }
        }
        // Named for this process: other runs of the bench on the machine must not share or remove it.
        const std::filesystem::path first_cache =
            std::filesystem::temp_directory_path() / ("quarrend-bench-jit-first-" + std::to_string(getpid()));
        std::filesystem::remove_all(first_cache);
        {
            jit::Options options;
            options.log = false;
            options.tiers = 2;
            options.threads = counts.front();
            options.cache_folder = first_cache;
            failures += !run(input.c_str(), "first start, two tiers", spec, rom, options, nullptr,
                             single_tier.ok ? single_tier.total : 0);
        }
        std::filesystem::remove_all(first_cache);
        if (n != 0) continue;

        // Named for this process: other runs of the bench on the machine must not share or remove it.
        std::filesystem::path cache =
            std::filesystem::temp_directory_path() / ("quarrend-bench-jit-cache-" + std::to_string(getpid()));
        std::filesystem::remove_all(cache);
        for (std::uint32_t piece_words : {jit::default_piece_words, 0u}) {
            jit::Options options;
            options.log = false;
            options.opt_level = 1;
            options.threads = 8;
            options.cache_folder = cache;
            options.piece_words = piece_words;
            const char* whole = piece_words ? "" : ", whole";
            failures += !run(input.c_str(), (std::string("cold, writing cache") + whole).c_str(), spec, rom, options);
            for (int i = 0; i < 3; ++i)
                failures += !run(input.c_str(), (std::string("warm, from cache") + whole).c_str(), spec, rom, options);
            std::filesystem::remove_all(cache);
        }
    }
    return failures ? 1 : 0;
}
