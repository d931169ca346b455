/*
 * Fixes the calm count once, from the environment at start-up, so later changes to the variable go
 * unnoticed.
 */
#include "tools/switches.hpp"

#include "tools/numbers.hpp"

#include <cstdlib>

namespace tools {

uint64_t oneboard_calm_from(const char* value) {
    if (!value) return 300;
    uint64_t v = read_c_u64(value);
    return v < 11 ? 11 : v;
}

namespace {
const uint64_t calm = oneboard_calm_from(std::getenv("ONEBOARD_CALM"));
}

uint64_t oneboard_calm() { return calm; }

}  // namespace tools
