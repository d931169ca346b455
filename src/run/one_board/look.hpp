// A board's look from its RAM: whether it plays normally, which link places are free on it and
// who is in play, and the least time a player has left. The game's RAM cells these read (all
// big-endian) sit here too.
#pragma once

#include <cstdint>

namespace tools::one_board {

// The game's RAM cells the decisions read (big-endian).
namespace cell {
inline constexpr uint32_t count = 0x1000A8;
inline constexpr uint32_t player_mask = 0x140128;  // bit 31 - i: player i in play
inline constexpr uint32_t joined_mask = 0x14002C;  // bit 31 - i: cabinet i a full member
inline constexpr uint32_t places = 0x10065A;       // linked player places, 0 to 4
inline constexpr uint32_t mode = 0x10400A;         // 7: normal play
inline constexpr uint32_t player_times = 0x1062B0; // u16 a player, 1/64 s
inline constexpr uint8_t normal_play = 7;
}  // namespace cell

inline constexpr uint64_t kLookValid = 1ull << 63;

// The look of a board from its 8 MB of RAM: valid, its mode, its free places, its player mask.
uint64_t look_of(const uint8_t* ram);
inline uint8_t look_mode(uint64_t look) { return uint8_t(look >> 40); }
inline uint8_t look_free(uint64_t look) { return uint8_t(look >> 32); }
inline uint32_t look_mask(uint64_t look) { return uint32_t(look); }
// Place i free: it exists (fewer than `places` below it) and is neither in play nor joined.
uint8_t free_places(uint8_t places, uint8_t joined_top, uint32_t mask);
// The smallest time left of the players in `mask`; 0xFFFF when none plays.
uint32_t least_time(const uint8_t* ram, uint32_t mask);

}  // namespace tools::one_board
