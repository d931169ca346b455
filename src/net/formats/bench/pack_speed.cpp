// Packing a 28 MiB buffer shaped like a board state (30 % of it in random 16 KiB runs, the rest
// zero), beside the zstd program's in-memory benchmark (-b3 --long=27) on the same bytes, same run.
#include "net/formats/bench/bench_support.hpp"
#include "net/formats/pack.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

int main() {
    const std::size_t size = std::size_t(28) << 20, run = 16384;
    std::vector<std::uint8_t> state(size);
    std::mt19937_64 rng(28);
    std::vector<std::size_t> runs(size / run);
    std::iota(runs.begin(), runs.end(), 0);
    std::shuffle(runs.begin(), runs.end(), rng);
    runs.resize(runs.size() * 3 / 10);
    for (std::size_t r : runs)
        for (std::size_t i = 0; i < run; ++i) state[r * run + i] = std::uint8_t(rng());
    const std::string path = bench::temp_file("state.bin");
    bench::write_file(path, state.data(), size);

    std::vector<std::uint8_t> frame;
    const double pack = bench::best_of(7, [&] { frame = net::compress(state, 3); });
    std::optional<std::vector<std::uint8_t>> back;
    const double unpack = bench::best_of(7, [&] { back = net::decompress(frame, size); });
    const bool same = back && *back == state;
    // zstd -b rewrites its line with carriage returns; the last line with both figures is its result.
    const std::string out = bench::run_capture("zstd -b3 --long=27 -i3 " + path);
    std::remove(path.c_str());
    double zpack = 0, zunpack = 0;
    std::size_t end = out.size();
    while (end > 0 && zunpack == 0) {
        const std::size_t begin = out.find_last_of("\r\n", end - 1);
        const std::string line = out.substr(begin == std::string::npos ? 0 : begin + 1,
                                            end - (begin == std::string::npos ? 0 : begin + 1));
        const std::size_t paren = line.find("),");
        if (paren != std::string::npos) std::sscanf(line.c_str() + paren + 2, " %lf MB/s, %lf MB/s", &zpack, &zunpack);
        if (begin == std::string::npos) break;
        end = begin;
    }
    std::printf("pack 28 MiB board state to %zu bytes: ours %.0f MB/s, zstd -b3 --long=27 %.0f MB/s (%.0f %%)\n",
                frame.size(), bench::mb_per_s(double(size), pack), zpack,
                100.0 * bench::mb_per_s(double(size), pack) / zpack);
    std::printf("unpack: ours %.0f MB/s, zstd %.0f MB/s (%.0f %%; same bytes back: %s)\n",
                bench::mb_per_s(double(size), unpack), zunpack, 100.0 * bench::mb_per_s(double(size), unpack) / zunpack,
                same ? "yes" : "NO");
    return same ? 0 : 1;
}
