/*
 * Lays a cabinet's image over a board's RAM and gathers one from it, both walking the same table
 * of ranges so that their offsets agree. Writing compares whole ranges, then 64-byte blocks, then
 * bytes, and only a differing byte reaches the bus.
 */
#include "run/remote/world_image.hpp"

#include "m3/bus/bus.hpp"
#include "run/remote/remote.hpp"

#include <algorithm>
#include <cstring>

namespace tools::remote {

bool apply_world_image(m3::Bus& bus, std::span<const uint8_t> image) {
    if (image.size() != ram::region_image_size) return false;
    const uint8_t flags = bus.ram[0x140128];
    size_t at = 0;
    for (size_t i = 0; i < ram::region_ranges.size(); ++i) {
        const ram::Range range = ram::region_ranges[i];
        const uint32_t length = range.end - range.begin;
        const uint8_t* from = image.data() + at;
        // Moves on before the range can be skipped, so a range left alone still uses up its part
        // of the image. With flag 0x20 set, the third range is still read from 0x24000.
        at += length;
        if ((i == 1 && (flags & 0x20)) || (i == 2 && (flags & 0x10))) continue;
        // An equal range, the usual case, costs one compare.
        if (std::memcmp(bus.ram + range.begin, from, length) == 0) continue;
        for (uint32_t block = 0; block < length; block += 64) {
            const uint32_t n = std::min<uint32_t>(64, length - block);
            if (std::memcmp(bus.ram + range.begin + block, from + block, n) == 0) continue;
            for (uint32_t k = block; k < block + n; ++k)
                if (bus.ram[range.begin + k] != from[k]) bus.write8(range.begin + k, from[k]);
        }
    }
    return true;
}

std::vector<uint8_t> copy_game_variables(std::span<const uint8_t> ram) {
    std::vector<uint8_t> image;
    if (ram.size() < ram::region_ranges.back().end) return image;
    image.reserve(ram::region_image_size);
    for (ram::Range range : ram::region_ranges) image.insert(image.end(), ram.begin() + range.begin, ram.begin() + range.end);
    return image;
}

}  // namespace tools::remote
