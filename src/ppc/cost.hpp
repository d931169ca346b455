// The cost model: each instruction's execution unit, latency, busy time and whether it serializes, and
// a small in-order, dual-issue scoreboard that turns a block's instructions into the cycles it takes.
// Translated blocks add that figure to the guest's time counter, which paces the guest against the rest
// of the machine. Caches, memory waits and branch prediction are not modelled.
#pragma once

#include "ppc/decoder.hpp"

#include <cstdint>
#include <span>

namespace recomp {

enum class ExecUnit : std::uint8_t {
    integer_unit,
    float_unit,
    load_store_unit,
    system_unit,
    branch_unit,
};

// Four packed bytes: unit, latency, busy, serializing (from the least significant byte up).
using InsnCost = std::uint32_t;

inline constexpr InsnCost make_insn_cost(ExecUnit unit, unsigned latency, unsigned busy, bool serializing) {
    return static_cast<std::uint32_t>(unit) | (latency & 0xff) << 8 | (busy & 0xff) << 16 |
           std::uint32_t{serializing} << 24;
}
inline constexpr ExecUnit cost_unit(InsnCost c) { return static_cast<ExecUnit>(c & 0xff); }
inline constexpr unsigned cost_latency(InsnCost c) { return (c >> 8) & 0xff; }
inline constexpr unsigned cost_busy(InsnCost c) { return (c >> 16) & 0xff; }
inline constexpr bool cost_serializing(InsnCost c) { return (c >> 24) & 0xff; }

InsnCost insn_cost(const DecodedInsn& insn);

// Cycles until the last instruction has issued and left its unit; at least 1 (also for no instructions).
std::uint32_t block_cost(std::span<const DecodedInsn> insns);

}  // namespace recomp
