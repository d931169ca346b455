// One row of the translation's dispatch tables: the translated function for a guest address and
// the resume value to store before calling it (0 enters the function at its entry).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace recomp {
class Context;
}

namespace jit {

using GuestFunction = void (*)(recomp::Context*);

// The IR's {i32, ptr, i32} in the target's natural layout.
struct EntryRow {
    std::uint32_t address;
    GuestFunction code;
    std::uint32_t resume;
};
static_assert(std::is_standard_layout_v<EntryRow>);
static_assert(offsetof(EntryRow, code) == 8 && offsetof(EntryRow, resume) == 16 && sizeof(EntryRow) == 24);

}  // namespace jit
