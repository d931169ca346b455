// The EEPROM image each board of a network game starts with. Every PC runs every board, each from
// its own stored image, but the boards must agree on the setting the game keeps in the high byte
// of word 12 (its region), and that agreement is the first board's. An image is 128 bytes: the 64
// words, each high byte first.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tools {

inline constexpr size_t kEepromImageBytes = 128;

// The words as the image stores them.
std::vector<uint8_t> eeprom_bytes(const std::array<uint16_t, 64>& words);
// 128 bytes of a settings block the game accepts: "M3SEGA", then word 3 the checksum of words 6-34.
bool eeprom_image_valid(std::span<const uint8_t> image);
// The image board `board` starts with, from every board's stored image in board order (a missing
// or damaged one may be any length). A result that isn't 128 bytes long means a blank EEPROM.
std::vector<uint8_t> eeprom_for_board(const std::vector<std::vector<uint8_t>>& images, size_t board);

}  // namespace tools
