// The speed benchmark's rig rendered for a fixed number of seconds, once, with a hash of every output
// sample: a steady figure for an instruction counter (valgrind --tool=callgrind), where timings on a
// loaded machine are not, and a check that a faster build renders the same samples.
//   bench_m3_sound_board_count [seconds [both|chips|music]]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "m3/sound/bench/sound_board_rig.hpp"
#include "m3/state/tracked_memory.hpp"

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 1;
    const std::string part = argc > 2 ? argv[2] : "both";
    if (seconds < 1 || (part != "both" && part != "chips" && part != "music")) {
        std::fprintf(stderr, "usage: %s [seconds [both|chips|music]]\n", argv[0]);
        return 2;
    }
    // Plain memory: write-watched pages take signals that instruction counters handle badly.
    m3::set_page_method(m3::PageMethod::compared);
    sound_bench::Rig rig(part != "music", part != "chips");
    std::vector<int16_t> out(4 * 44100);
    // Front (the first chip and the music board) and rear (the second chip) apart.
    std::uint64_t hash[2] = {14695981039346656037ull, 14695981039346656037ull};
    const auto start = std::chrono::steady_clock::now();
    for (int s = 0; s < seconds; ++s) {
        rig.board->render(out.data(), 44100, 4);
        for (std::size_t i = 0; i < out.size(); ++i) {
            std::uint64_t& h = hash[(i >> 1) & 1];
            h = (h ^ std::uint16_t(out[i])) * 1099511628211ull;
        }
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d s of sound in %.1f ms (%.1f ms per second), output hashes %016llx %016llx\n", seconds, ms,
                ms / seconds, static_cast<unsigned long long>(hash[0]), static_cast<unsigned long long>(hash[1]));
    return 0;
}
