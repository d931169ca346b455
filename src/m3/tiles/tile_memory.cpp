/*
 * Turns palette colours into 32-bit pixels and draws a whole 512 x 512 layer with them. Each name
 * table entry selects a tile, whose pixels go through the palette and then the tables built from
 * the layer's colour offset. Registers are read once, so the picture reflects a single moment.
 */
#include "m3/tiles/tile_memory.hpp"

#include <algorithm>

#include "m3/tiles/tile_rows.hpp"

namespace m3 {

ColourTables::ColourTables(uint32_t offset_word) {
  for (int c = 0; c < 3; ++c) {
    // Each byte is signed and doubled: 0x80 gives -256, which clamps the whole channel to 0.
    const int offset = 2 * int(int8_t(offset_word >> (8 * c)));
    uint32_t* table = c == 0 ? red : c == 1 ? green : blue;
    for (int i = 0; i < 32; ++i) table[i] = uint32_t(std::clamp(offset + 255 * i / 31, 0, 255)) << (16 - 8 * c);
  }
}

void draw_whole_layer(const TileView& view, const uint32_t* regs, int layer, std::vector<uint32_t>& out) {
  out.assign(512 * 512, 0);
  if (layer < 0 || layer > 3) return;
  const uint32_t config = tile_reg(regs, reg_layer_config);
  const bool four_bit = config & (1u << (12 + layer));
  // Layers 0 and 1 share one offset word, 2 and 3 the next.
  const ColourTables tables(tile_reg(regs, reg_colour_offset + layer / 2));
  const uint32_t missing = tables.pixel(0);  // what memory past the view shows
  for (int r = 0; r < 64; ++r) {
    for (int c = 0; c < 64; ++c) {
      const uint32_t a = name_table_base + 0x2000 * layer + 2 * (64 * r + c);
      const bool entry_inside = (a & ~3u) + 4 <= view.size;
      const uint16_t entry = view.half(a);
      for (int row = 0; row < 8; ++row) {
        uint32_t* dst = &out[(8 * r + row) * 512 + 8 * c];
        TileRow t{};
        // One bit per pixel; an entry outside the view leaves all eight missing.
        const unsigned inside = entry_inside ? fetch_tile_row(view, entry, four_bit, row, t) : 0;
        for (int x = 0; x < 8; ++x) {
          const uint32_t i = t.index[x];
          // In a shortened view the colour's whole four-byte palette word must fit.
          if (!(inside >> x & 1) || (!view.whole() && palette_base + 4 * i + 4 > view.size)) {
            dst[x] = missing;
            continue;
          }
          const uint16_t colour = palette_colour(view, i);
          dst[x] = colour_transparent(colour) ? 0 : tables.pixel(colour);
        }
      }
    }
  }
}

}  // namespace m3
