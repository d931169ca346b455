// Board states packed for the network and the recordings: one standard zstd frame each, with its
// unpacked size in the header (unpacking relies on it) and nothing around it. The prefix forms pack
// against a reference state that both sides hold, so that a state close to it packs to very little;
// frames carry no checksum, so both sides must hold the very same reference bytes.
//
// No state between calls: every call makes and frees its own zstd context, from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace net {

// The frame (long-distance matching, a 2^27-byte window), or empty on failure.
std::vector<std::uint8_t> compress(std::span<const std::uint8_t> bytes, int level);
// The unpacked bytes, or nothing: for a frame that doesn't say its size, says more than limit,
// or doesn't unpack to exactly that size.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> frame, std::uint64_t limit);

// With an empty reference these are compress and decompress.
std::vector<std::uint8_t> compress_with_prefix(std::span<const std::uint8_t> bytes,
                                               std::span<const std::uint8_t> reference, int level);
std::optional<std::vector<std::uint8_t>> decompress_with_prefix(std::span<const std::uint8_t> frame,
                                                                std::span<const std::uint8_t> reference,
                                                                std::uint64_t limit);

}  // namespace net
