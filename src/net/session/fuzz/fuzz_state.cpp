// Fuzz target of every board's state for joiners: the chunk plan's reader. A plan it takes keeps
// every rule a joiner relies on (chunks end to end over the whole size, bounded packed sizes,
// bases one level deep), and writes back to a message that reads the same.
#include "net/session/chunk_plan.hpp"

#include <cstdint>
#include <cstdlib>

#include <zstd.h>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void fuzz_plan(const std::uint8_t* data, std::size_t size) {
    const auto plan = net::read_chunk_plan({data, size});
    if (!plan) return;
    check(!plan->entries.empty() && plan->entries.size() <= net::kMaxPlanChunks);
    check(plan->total_size <= net::kMaxJoinState);
    std::uint64_t end = 0, packed = 0;
    for (std::size_t i = 0; i < plan->entries.size(); ++i) {
        const net::ChunkPlanEntry& e = plan->entries[i];
        check(e.offset == end && e.size >= 1 && e.size <= net::kMaxPlanChunkBytes);
        check(e.packed_size <= ZSTD_compressBound(e.size));
        check(e.base == -1 || (e.base >= 0 && std::size_t(e.base) < i && plan->entries[std::size_t(e.base)].base == -1));
        end += e.size;
        packed += e.packed_size;
    }
    check(end == plan->total_size);
    // What the chunks may hold packed stays near the state's size.
    check(packed <= ZSTD_compressBound(plan->total_size) + 4096ull * 64);
    const auto again = net::read_chunk_plan(net::write_chunk_plan(*plan));
    check(again && again->frame == plan->frame && again->entries.size() == plan->entries.size() &&
          again->joiners == plan->joiners);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_plan(data, size);
    return 0;
}
