// Where translated code finds the guest state: sixteen words that the driver hands the translator.
// They enter the translation cache's key, so code is never reused with another layout.
#pragma once

#include <array>
#include <cstdint>

namespace jit {

struct ContextLayout {
    std::uint32_t regs = 0;              // 0: the register file
    std::uint32_t bus_pointer = 0;       // 1: found at run time
    std::uint32_t return_target = 0;     // 2: u32
    std::uint32_t resume_address = 0;    // 3: u32
    std::uint32_t executed_blocks = 0;   // 4: u64
    std::uint32_t time_counter = 0;      // 5: u64
    std::uint32_t time_limit = 0;        // 6: u64
    std::uint32_t recent_blocks = 0;     // 7: u32[16]
    std::uint32_t recent_position = 0;   // 8: u32
    std::uint32_t return_stack = 0;      // 9: u32[return_capacity]
    std::uint32_t return_depth = 0;      // 10: u64
    std::uint32_t return_capacity = 0;   // 11: a count
    std::uint32_t bus_ram = 0;           // 12: bus offset of the RAM pointer
    std::uint32_t bus_store_limits = 0;  // 13: bus offset of three u32 limits (1, 2, 4 bytes)
    std::uint32_t bus_dirty_pages = 0;   // 14: bus offset of the dirty-page map pointer
    std::uint32_t page_shift = 0;        // 15

    std::array<std::uint32_t, 16> words() const;
};
static_assert(sizeof(ContextLayout) == 64);

// This build's layout, with bus_pointer as given (the driver finds it by scanning a context).
ContextLayout context_layout(std::uint32_t bus_pointer);

// FNV-1a over the sixteen whole words.
std::uint64_t layout_hash(const ContextLayout& layout);

}  // namespace jit
