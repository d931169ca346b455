// The board digest of a whole main RAM (8 MiB, seeded noise with four slots in play) beside the
// plain word hash of the same bytes, taken in turn in one run. Prints medians and the ratio.
#include "tools/board_digest.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace {

double now_us() {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void put32(std::vector<uint8_t>& ram, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) ram[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    std::vector<uint8_t> ram(0x800000);
    std::mt19937_64 rng(13108);
    for (size_t i = 0; i < ram.size(); i += 8) {
        const uint64_t w = rng();
        for (int k = 0; k < 8; ++k) ram[i + k] = static_cast<uint8_t>(w >> (8 * k));
    }
    ram[0x10065A] = 4;
    for (unsigned i = 0; i < 4; ++i) put32(ram, 0x140018 + 4 * i, 0x140400 + 0x300 * i);
    put32(ram, 0x14002C, 0);
    put32(ram, 0x140128, 0);

    std::vector<double> digest_us, hash_us;
    uint64_t fold = 0;  // keeps the calls; a sum, as a xor of pairs would cancel
    for (int rep = 0; rep < 200; ++rep) {
        double t0 = now_us();
        fold += tools::board_digest(ram);
        double t1 = now_us();
        fold += tools::word_hash(ram);
        double t2 = now_us();
        digest_us.push_back(t1 - t0);
        hash_us.push_back(t2 - t1);
    }
    const double d = median(digest_us), h = median(hash_us);
    std::printf("board digest of 8 MiB: median %.0f us; plain word hash %.0f us; ratio %.3f (goal within 1.2); "
                "%u hardware threads (fold %016llx)\n",
                d, h, d / h, std::thread::hardware_concurrency(), static_cast<unsigned long long>(fold));
}
