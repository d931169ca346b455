// Reading numbers as the C library does, without its undefined behaviour on overflow.
#pragma once

#include <cstdint>
#include <string_view>

namespace tools {

// As atoi reads: leading blanks, an optional sign, decimal digits up to the first other character;
// no digits gives 0. Values beyond the int range saturate at INT_MIN or INT_MAX.
int read_c_int(std::string_view text);

// As strtoull(text, nullptr, 0) reads: leading blanks, an optional sign, then a base from the
// prefix (0x hexadecimal, 0 octal, else decimal); no digits gives 0; a minus sign negates modulo
// 2^64; values past 2^64 - 1 saturate there.
uint64_t read_c_u64(std::string_view text);

}  // namespace tools
