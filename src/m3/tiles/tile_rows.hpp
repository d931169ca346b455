// One pixel row of a tile in either format: the eight colour indices it selects.
#pragma once

#include <cstdint>

#include "m3/tiles/tile_memory.hpp"

namespace m3 {

struct TileRow {
  uint16_t index[8];
};

// Fills t for the name table entry's tile, pixel row r (0..7). Gives a bit per pixel (bit x for
// pixel x) whose pattern word lies inside the view; the others read as zero pixels.
inline unsigned fetch_tile_row(const TileView& v, uint16_t entry, bool four_bit, int r, TileRow& t) {
  unsigned inside;
  if (four_bit) {
    const uint32_t tile = uint32_t(entry & 0x3FFF) * 2 + (entry >> 15);
    const uint32_t a = (tile * 8 + r) * 4;
    inside = a + 4 <= v.size ? 0xFF : 0;
    const uint32_t w = v.word(a);
    const uint16_t bank = entry & 0x7FF0;
    for (int x = 0; x < 8; ++x) t.index[x] = uint16_t(bank | ((w >> (28 - 4 * x)) & 15));
  } else {
    const uint32_t tile = entry & 0x3FFF;
    const uint32_t a = (tile * 8 + r) * 8;
    inside = (a + 4 <= v.size ? 0x0F : 0) | (a + 8 <= v.size ? 0xF0 : 0);
    const uint32_t w0 = v.word(a), w1 = v.word(a + 4);
    const uint16_t bank = entry & 0x7F00;
    for (int x = 0; x < 4; ++x) {
      t.index[x] = uint16_t(bank | ((w0 >> (24 - 8 * x)) & 255));
      t.index[4 + x] = uint16_t(bank | ((w1 >> (24 - 8 * x)) & 255));
    }
  }
  return inside;
}

}  // namespace m3
