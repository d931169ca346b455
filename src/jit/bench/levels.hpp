// The code levels the benchmarks compare by name: --opt's 0 to 3, the fast tier, and the rivals it
// was chosen over: mem2reg alone, and the short pipeline, at None.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "jit/options.hpp"

namespace bench {

inline std::optional<jit::CodeLevel> named_level(std::string_view name) {
    if (name.size() == 2 && name[0] == 'O' && name[1] >= '0' && name[1] <= '3') return jit::code_level(name[1] - '0');
    if (name == "fast") return jit::fast_code_level();
    if (name == "mem2reg-none") return jit::CodeLevel{"function(mem2reg)", 0};
    if (name == "short-none") return jit::CodeLevel{jit::code_level(1).pipeline, 0};
    return std::nullopt;
}

inline const char* level_names =
    "O0, O1, O2, O3, fast (the fast tier), mem2reg-none (mem2reg at None), short-none (O1's passes at None)";

}  // namespace bench
