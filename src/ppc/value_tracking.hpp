// Register value tracking for the block walker: an abstract register file that knows constants (address
// building with li, lis, addi, ori), bounded indexes (a cmplwi and conditional branch guarding a switch),
// base-plus-index addresses and words loaded from them (a jump-table load), and whether LR still holds
// the return address. Everything else becomes "unknown".
#pragma once

#include "ppc/decoder.hpp"

#include <cstdint>

namespace recomp {

enum class ValueKind : std::uint8_t {
    untouched,        // not written since the state was made fresh (LR: still the return address)
    unknown,          // written with something not modelled
    loaded,           // loaded from memory (LR: a saved return address restored)
    constant,         // exactly value
    index,            // one of 0, stride, ..., (count - 1) * stride
    indexed_address,  // value plus an index
    table_load,       // a word loaded from value + i * stride for some i below count
};

struct RegValue {
    ValueKind kind = ValueKind::untouched;
    std::uint32_t value = 0;
    std::uint32_t stride = 1;
    std::uint32_t count = 0;  // 0: not bounded
    std::uint8_t bounded = 0;  // count proven by a compare and a conditional branch

    static RegValue fresh() { return {}; }
    static RegValue unknown() { return {ValueKind::unknown, 0, 1, 0, 0}; }
    static RegValue loaded() { return {ValueKind::loaded, 0, 1, 0, 0}; }
    static RegValue constant(std::uint32_t c) { return {ValueKind::constant, c, 1, 0, 0}; }
    static RegValue index(std::uint32_t stride, std::uint32_t count, std::uint8_t bounded) {
        return {ValueKind::index, 0, stride, count, bounded};
    }
    friend bool operator==(const RegValue&, const RegValue&) = default;
};

// A CR field that holds an unsigned compare of a register with a limit.
struct CrBound {
    std::uint8_t valid = 0;
    std::uint32_t reg = 0;
    std::uint32_t limit = 0;
    friend bool operator==(const CrBound&, const CrBound&) = default;
};

struct RegisterState {
    RegValue gpr[32];
    RegValue lr, ctr, srr0;
    CrBound cr[8];
};

// Applies one instruction other than a branch, rfi, sc or trap.
void track_instruction(RegisterState& state, const DecodedInsn& insn);

// What a call leaves: every GPR but r1 and LR fresh, CTR unknown, SRR0 kept, no bounds.
void reset_after_call(RegisterState& state);

// Narrows the register a CR bound names on one side of a conditional branch on bit bi; sense is true on
// the side where the bit is set.
void refine_on_branch(RegisterState& state, unsigned bi, bool sense);

}  // namespace recomp
