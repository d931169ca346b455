// Disassembler text: one line of customary PowerPC assembler for one decoded instruction, with the usual
// simplified mnemonics (mflr, li, blr, bne, ...). The run-time's error texts quote instructions in this
// form, so the text is fixed by the word, its id and its address alone.
#pragma once

#include "ppc/decoder.hpp"

#include <cstdint>
#include <string>

namespace recomp {

// The whole line: the mnemonic padded to 7 characters, a blank, the operands. pc matters only for
// relative branches.
std::string disassemble_insn(const DecodedInsn& insn, std::uint32_t pc);

// The table mnemonic with its overflow ("o") and record (".") suffixes.
std::string insn_mnemonic(const DecodedInsn& insn);

// The name of a special-purpose register, or null when the number has none.
const char* spr_name(std::uint32_t spr);

// The printer the run-time quotes instructions with: a raw word at a guest address.
std::string print_instruction(std::uint32_t word, std::uint32_t address);

}  // namespace recomp
