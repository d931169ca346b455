// The main bus as the translated code and the run-time see it: the board's own bus. Translated code
// reaches four of its fields directly (work RAM, the three store limits, the dirty-page map), at
// offsets that the bus keeps in one standard-layout block at its start and that are checked here
// against the layout the translator is given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "m3/bus/bus.hpp"

namespace jit {

inline constexpr std::uint32_t work_ram_size = m3::Bus::ram_size;
inline constexpr std::uint32_t rom_window = 0xFF800000;

using Bus = m3::Bus;

static_assert(offsetof(m3::BusFixed, ram) == 32);
static_assert(offsetof(m3::BusFixed, write_limit8) == 56);
static_assert(offsetof(m3::BusFixed, write_limit16) == 60);
static_assert(offsetof(m3::BusFixed, write_limit32) == 64);
static_assert(offsetof(m3::BusFixed, dirty_pages) == 136);

}  // namespace jit
