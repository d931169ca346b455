// Code-shape checks: judgements made from raw words rather than by following control flow. Does a
// jump-table entry or a pointer lead to something that looks like code; is a pointer a plausible
// function start; do the instructions before a bcctr/bclr form a recognisable table load.
#pragma once

#include "ppc/code_image.hpp"
#include "ppc/value_tracking.hpp"

#include <cstdint>
#include <optional>

namespace recomp {

// Up to 64 instructions from address must decode, with readable static targets, until an unconditional
// jump or rfi. The strict form (for pointers) also refuses absolute branches, and a conditional branch
// or a branch to itself as the first instruction.
bool looks_like_code(const CodeImage& image, std::uint32_t address, bool strict);

// An aligned address in the image, after an unconditional jump, rfi, zero or nop word (or at the start
// of its segment), that looks like code in the strict sense.
bool plausible_function_start(const CodeImage& image, std::uint32_t address);

enum class TableVia : std::uint8_t { ctr, lr };

// A table load recognised in the words before the bcctr/bclr at site: a table_load value with the base,
// stride and count (0: unknown), never bounded.
std::optional<RegValue> match_table_pattern(const CodeImage& image, std::uint32_t site, TableVia via);

}  // namespace recomp
