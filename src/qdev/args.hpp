// Readers of command-line values shared by qdev's commands. They take the whole text or nothing: no
// sign, no spaces, nothing after the number, no value that doesn't fit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qdev {

// Hexadecimal, with or without 0x, up to 0xffffffff.
std::optional<std::uint32_t> parse_hex32(std::string_view text);
// Decimal.
std::optional<std::uint64_t> parse_count(std::string_view text);
bool read_whole_file(const std::string& path, std::vector<std::uint8_t>& out);

}  // namespace qdev
