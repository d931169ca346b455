/*
 * Puts a plan into one message and back, and tests a chunk that came against its entry. The writer
 * checks nothing, while the reader refuses the whole message at the first value that doesn't fit,
 * so a plan from it has bounded sizes and usable bases. The field order stands in both functions
 * and must change in both together. No state is kept between calls.
 */
#include "net/session/chunk_plan.hpp"

#include "net/formats/pack.hpp"
#include "net/session/wire.hpp"

#include <zstd.h>

namespace net {

std::vector<std::uint8_t> write_chunk_plan(const ChunkPlan& plan) {
    std::vector<std::uint8_t> out;
    // 18 is the kind (1), frame (8), whole size (4), entry count (4) and joiner count (1); 25 is
    // one entry: 4 + 4 + 4 + 8 + 4 + 1.
    out.reserve(18 + 25 * plan.entries.size() + plan.joiners.size());
    put_u8(out, kChunkPlanKind);
    put_u64(out, plan.frame);
    put_u32(out, plan.total_size);
    put_u32(out, static_cast<std::uint32_t>(plan.entries.size()));
    for (const ChunkPlanEntry& e : plan.entries) {
        put_u32(out, e.offset);
        put_u32(out, e.size);
        put_u32(out, static_cast<std::uint32_t>(e.base));
        put_u64(out, e.check);
        put_u32(out, e.packed_size);
        put_u8(out, e.sender);
    }
    put_u8(out, static_cast<std::uint8_t>(plan.joiners.size()));
    out.insert(out.end(), plan.joiners.begin(), plan.joiners.end());
    return out;
}

std::optional<ChunkPlan> read_chunk_plan(std::span<const std::uint8_t> message) {
    if (message.empty() || message[0] != kChunkPlanKind) return std::nullopt;
    Reader in(message, 1);
    ChunkPlan plan;
    plan.frame = in.u64();
    plan.total_size = in.u32();
    const std::uint32_t count = in.u32();
    // The count is bounded before the resize below, so a few bytes can't ask for room for billions
    // of entries.
    if (!in.ok() || count < 1 || count > kMaxPlanChunks) return std::nullopt;
    if (plan.total_size > kMaxJoinState) return std::nullopt;
    plan.entries.resize(count);
    std::uint64_t end = 0;  // where the next chunk must begin
    for (std::uint32_t i = 0; i < count; ++i) {
        ChunkPlanEntry& e = plan.entries[i];
        e.offset = in.u32();
        e.size = in.u32();
        e.base = static_cast<std::int32_t>(in.u32());
        e.check = in.u64();
        e.packed_size = in.u32();
        e.sender = in.u8();
        if (!in.ok()) return std::nullopt;
        if (e.size < 1 || e.size > kMaxPlanChunkBytes || e.offset != end) return std::nullopt;
        end += e.size;
        if (end > plan.total_size || e.packed_size > ZSTD_compressBound(e.size)) return std::nullopt;
        // Bases go one level deep: entry 5 may name entry 2 if entry 2 has base -1, but not entry
        // 5 itself, a later one or one that has a base. The sign is tested before the cast, and i
        // before the index.
        if (e.base != -1 && (e.base < 0 || static_cast<std::uint32_t>(e.base) >= i ||
                             plan.entries[static_cast<std::size_t>(e.base)].base != -1))
            return std::nullopt;
    }
    if (end != plan.total_size) return std::nullopt;
    if (in.remaining() > 0) {
        const std::uint8_t joiners = in.u8();
        const auto seats = in.take(joiners);
        if (!in.ok()) return std::nullopt;
        plan.joiners.assign(seats.begin(), seats.end());
    }
    return plan;
}

ChunkPlanEntry plan_entry(const StateChunk& chunk, std::uint8_t sender) {
    return {chunk.offset, chunk.size, chunk.base, chunk.check, static_cast<std::uint32_t>(chunk.packed.size()), sender};
}

std::optional<std::vector<std::uint8_t>> unpack_planned_chunk(const ChunkPlanEntry& entry,
                                                              std::span<const std::uint8_t> packed,
                                                              std::span<const std::uint8_t> base_bytes) {
    if (packed.size() != entry.packed_size) return std::nullopt;
    auto bytes = decompress_with_prefix(packed, base_bytes, entry.size);
    // The check is taken over the unpacked bytes, so a wrong base shows here as well as a damaged
    // chunk.
    if (!bytes || bytes->size() != entry.size || state_check(bytes->data(), bytes->size()) != entry.check)
        return std::nullopt;
    return bytes;
}

}  // namespace net
