/*
 * Completes the build's fixed layout with the given bus pointer offset and flattens it into
 * sixteen words for hashing.
 */
#include "jit/context_layout.hpp"

#include "jit/context.hpp"

namespace jit {

// The order follows the numbering in the struct; the hash depends on it, so swapping two entries
// would change the key.
std::array<std::uint32_t, 16> ContextLayout::words() const {
    return {regs,          bus_pointer,     return_target,   resume_address, executed_blocks, time_counter,
            time_limit,    recent_blocks,   recent_position, return_stack,   return_depth,    return_capacity,
            bus_ram,       bus_store_limits, bus_dirty_pages, page_shift};
}

ContextLayout context_layout(std::uint32_t bus_pointer) {
    ContextLayout layout = recomp::fixed_layout;
    layout.bus_pointer = bus_pointer;
    return layout;
}

std::uint64_t layout_hash(const ContextLayout& layout) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint32_t w : layout.words()) h = (h ^ w) * 0x100000001b3ull;
    return h;
}

}  // namespace jit
