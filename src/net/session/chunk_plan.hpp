// The chunk plan (kind 27): for each chunk of every board's state, where it goes, its size, its
// base, its check, its packed size and the seat that sends it, then the seats it serves; and the
// test a chunk that came must pass against its entry. Pure functions, shared by the host that
// writes the plan, the players that share it and the joiners that follow it.
#pragma once

#include "net/session/state_chunks.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace net {

inline constexpr std::uint8_t kChunkPlanKind = 27;
inline constexpr std::uint32_t kMaxPlanChunks = 4096;
inline constexpr std::uint32_t kMaxPlanChunkBytes = 4u << 20;
inline constexpr std::uint32_t kMaxJoinState = 160u << 20;

struct ChunkPlanEntry {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::int32_t base = -1;
    std::uint64_t check = 0;
    std::uint32_t packed_size = 0;
    std::uint8_t sender = 0;
};

struct ChunkPlan {
    std::uint64_t frame = 0;
    std::uint32_t total_size = 0;
    std::vector<ChunkPlanEntry> entries;
    std::vector<std::uint8_t> joiners;  // seat indexes
};

// The whole message, its kind byte first.
std::vector<std::uint8_t> write_chunk_plan(const ChunkPlan& plan);

// The plan, or nothing when it is cut short or fails a check: 1 to 4096 entries; sizes of 1 to
// 4 MiB; the chunks one after another from 0 to the whole size (what cut_state makes), so that
// the chunks held while they wait stay near the state's size; no packed size above zstd's bound
// for its chunk; a base that is an earlier chunk without a base of its own; a whole size of 160
// MiB at most. A missing joiner count is no joiners. Who sent it is the caller's to check.
std::optional<ChunkPlan> read_chunk_plan(std::span<const std::uint8_t> message);

// The entry of a chunk as cut here, with its sender.
ChunkPlanEntry plan_entry(const StateChunk& chunk, std::uint8_t sender);

// The chunk's bytes when it is as planned: its packed length the plan's, unpacking (against the
// base chunk's bytes when it has a base) to exactly its size, and its check the plan's.
std::optional<std::vector<std::uint8_t>> unpack_planned_chunk(const ChunkPlanEntry& entry,
                                                              std::span<const std::uint8_t> packed,
                                                              std::span<const std::uint8_t> base_bytes);

}  // namespace net
