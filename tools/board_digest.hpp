// The 64-bit digest of a board's main RAM that the PCs of a network game compare every 120 frames
// and the recording keeps. Fields of the game's four slot records and their areas that may differ
// between PCs without the game drifting apart are blanked before hashing; the RAM is never changed.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tools {

// FNV-1a over the span's whole little-endian 64-bit words; trailing bytes are not hashed.
uint64_t word_hash(std::span<const uint8_t> bytes);

// The [start, end) ranges of a 512-byte slot block at `base` that the digest blanks: all of it
// but the four fields the game keeps equal on every PC. Appended to `out`.
void hashed_ranges(uint32_t base, std::vector<std::pair<uint32_t, uint32_t>>& out);

// word_hash of the RAM with the slot fields blanked (RAM shorter than the slot areas: as it is).
uint64_t board_digest(std::span<const uint8_t> ram);

}  // namespace tools
