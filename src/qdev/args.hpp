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
// The whole file when it is a regular file of at most max_bytes; else the reason, a sentence naming
// the file (nothing is read from a FIFO, a device or a folder, nor from a file that is too large).
std::string read_image(const std::string& path, std::uint64_t max_bytes, std::vector<std::uint8_t>& out);

}  // namespace qdev
