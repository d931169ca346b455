// Every board's state as the tests forge it: boards' save states, each its marker and then bytes
// that look like a board's memories, alike from board to board but for a few bytes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace sessiontest {

inline const std::string kMarker("quarrend save state 1\0", 22);

// A board's save state of `size` bytes; the seed changes a few of them.
inline std::vector<std::uint8_t> board(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> b(kMarker.begin(), kMarker.end());
    b.resize(size);
    std::mt19937 rng(7);
    for (std::size_t at = 22; at + 512 <= size; at += 512 * (1 + rng() % 6))
        for (std::size_t i = 0; i < 512; ++i) b[at + i] = std::uint8_t(rng());
    std::mt19937 own(seed);
    for (int i = 0; i < 64 && size > 22; ++i) b[22 + own() % (size - 22)] ^= std::uint8_t(1 + own() % 255);
    return b;
}

inline std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace sessiontest
