// A cabinet's world image: the game's RAM ranges 0x180000-0x19FFFF, 0x1A8000-0x1ABFFF,
// 0x1AC000-0x1AFFFF and 0x210000-0x22FFFF end to end (0x48000 bytes), the part of the world that
// differs between cabinets. A remote keeps one as its region image; its side runs and link runs
// write it over this board's RAM and take it back after.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace m3 {
class Bus;
}

namespace tools::remote {

// Writes the image's bytes that differ from the bus's RAM, through the bus's byte write (so a
// write log on records them, and only pages that change are marked). The game's flag byte at
// 0x140128, read first, leaves the second range alone when bit 0x20 is set and the third when
// 0x10 is. An image of any other size than 0x48000 bytes is refused (false), nothing written.
bool apply_world_image(m3::Bus& bus, std::span<const uint8_t> image);

// The image of a RAM image (the game's variables, as the side runs take them with a cabinet);
// empty when the RAM doesn't reach the last range.
std::vector<uint8_t> copy_game_variables(std::span<const uint8_t> ram);

}  // namespace tools::remote
