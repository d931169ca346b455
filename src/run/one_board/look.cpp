/*
 * Packs what a board's RAM says into one 64-bit look and finds the least time left among chosen
 * players. Both read big-endian cells straight from the RAM pointer and keep no state.
 */
#include "run/one_board/look.hpp"

#include <algorithm>

#include "helpers.hpp"

namespace tools::one_board {

namespace {

constexpr uint32_t bit_of(uint64_t board) { return board < 32 ? 0x80000000u >> board : 0; }

}  // namespace

uint8_t free_places(uint8_t places, uint8_t joined_top, uint32_t mask) {
    // The joined byte is its cell's top byte, so both masks line up: joined 0x80, mask 0x40000000
    // and three places leave only place 2, giving 0x04.
    const uint32_t m = uint32_t(joined_top) << 24 | mask;
    uint8_t free = 0;
    for (unsigned i = 0; i < 4; ++i)
        if (places > i && !(m & bit_of(i))) free |= uint8_t(1u << i);
    return free;
}

uint64_t look_of(const uint8_t* ram) {
    const uint32_t mask = read_be32(ram, cell::player_mask);
    const uint8_t free = free_places(ram[cell::places], ram[cell::joined_mask], mask);
    return kLookValid | uint64_t(ram[cell::mode]) << 40 | uint64_t(free) << 32 | mask;
}

uint32_t least_time(const uint8_t* ram, uint32_t mask) {
    uint32_t least = 0xFFFF;
    for (unsigned i = 0; i < 4; ++i) {
        if (!(mask & bit_of(i))) continue;
        const uint8_t* t = ram + cell::player_times + 2 * i;
        least = std::min<uint32_t>(least, uint32_t(t[0]) << 8 | t[1]);
    }
    return least;
}

}  // namespace tools::one_board
