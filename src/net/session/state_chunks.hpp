// Every board's state cut into checked chunks for a joiner. The host and each player that helps it
// cut the same bytes the same way, so that one machine's chunk plan fits another's chunks: a
// section per board (each board's save state begins with its marker), 1 MiB chunks within a
// section, and each chunk of a later board packed against the first board's chunk of the same
// number, which the boards' likeness makes small.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace net {

inline constexpr std::uint32_t kStateChunkBytes = 1u << 20;

struct StateChunk {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::int32_t base = -1;  // the chunk whose bytes are the packing reference
    std::uint64_t check = 0;
    std::vector<std::uint8_t> packed;  // empty when packing failed
};

// FNV-1a's basis and prime over little-endian 64-bit words, then over the 0 to 7 bytes left.
std::uint64_t state_check(const std::uint8_t* bytes, std::size_t length);

// The state's chunks in order. The state must be below 4 GiB (the joiner takes 160 MiB at most).
std::vector<StateChunk> cut_state(std::span<const std::uint8_t> state);

}  // namespace net
