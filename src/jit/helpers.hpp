// The program's side of the contract with translated code: every qrd_ name that the objects call,
// bound to an entry of the program. The JIT defines each row as an absolute symbol before any
// object is added.
#pragma once

#include <cstdint>
#include <span>

namespace jit {

struct HelperSymbol {
    const char* name;
    void* entry;
};

// 31 rows, in the order the JIT defines them.
std::span<const HelperSymbol> helper_symbols();

}  // namespace jit
