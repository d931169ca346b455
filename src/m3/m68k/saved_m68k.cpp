/*
 * Saves and loads the core through one field walk, so both orders match.
 */
#include "m3/m68k/saved_m68k.hpp"

#include "m3/state/state.hpp"

namespace m3 {

void SavedM68k::transfer_state(State& state) {
    state.tag("68000");
    visit_block([&](void* field, size_t size) { state.bytes(field, size); });
}

}  // namespace m3
