// The 190-row instruction table: mnemonic, operand form and the opcode values that decode to each id,
// made from the instruction list. The decoder's lookup tables are computed from these rows at compile
// time.
#pragma once

#include "ppc/decoder.hpp"

#include <array>
#include <cstdint>

namespace recomp::detail {

// How a row's opcode is matched.
enum class Match : std::uint8_t {
    none,     // id 0
    primary,  // the primary opcode alone
    x10,      // the full 10-bit extended opcode
    x9,       // the low 9 bits of the extended opcode (XO layout: the OE bit does not matter)
    a5,       // the 5-bit A-form code
    sc,       // primary 17 with bit 1 set
};

struct InsnRow {
    const char* mnemonic;
    InsnForm form;
    std::uint8_t primary;
    std::uint16_t extended;
    Match match;
};

using F = InsnForm;
using M = Match;

inline constexpr std::array<InsnRow, insn_id_count> insn_rows{{
#define QUARREND_PPC_ROW(name, mnemonic, form, primary, extended, match) {mnemonic, F::form, primary, extended, M::match},
    QUARREND_PPC_INSNS(QUARREND_PPC_ROW)
#undef QUARREND_PPC_ROW
}};

}  // namespace recomp::detail
