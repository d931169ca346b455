// The check and load of the synthetic ROM set against Info-ZIP's `unzip -t` of the same zip (which
// also inflates and checks every member's CRC-32), best of five runs each.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "m3/rom/rom_check.hpp"
#include "m3/rom/rom_set.hpp"
#include "m3/rom/tests/synthetic_set.hpp"

namespace {

double seconds_of(auto&& f) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

std::uint64_t no_decoder(std::uint32_t w) { return w; }

}  // namespace

int main() {
    const auto zip = m3::testing::synthetic_set("good");
    const double mb = 217.6;  // the seven regions together
    std::string verdict;
    const double check = seconds_of([&] { verdict = m3::check_rom_set(zip); });
    std::size_t files = 0;
    const double load = seconds_of([&] { files = m3::load_rom_set(m3::game_spec(), zip, no_decoder).results.size(); });
    const std::string cmd = "unzip -tqq '" + zip.string() + "'";
    int rc = 0;
    const double unzip = seconds_of([&] { rc = std::system(cmd.c_str()); });
    std::printf("check:     %8.2f ms (verdict \"%s\")\n", check * 1e3, verdict.c_str());
    std::printf("load:      %8.2f ms, %zu files, %.0f MB/s\n", load * 1e3, files, mb / load);
    std::printf("unzip -t:  %8.2f ms (exit %d), %.0f MB/s\n", unzip * 1e3, rc, mb / unzip);
    std::printf("check + load against unzip -t: %.2fx the time\n", (check + load) / unzip);
    return 0;
}
