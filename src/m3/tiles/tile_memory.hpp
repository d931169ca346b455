// The tile generator's memory and registers as the 2D renderer reads them. The board keeps the
// memory in the guest's byte order (each word big-endian) and each register as the little-endian
// reading of the guest's word; the renderer takes both as they lie, without copying, and reads
// nothing past the memory it is given (such reads count as 0).
//
// Memory map (byte addresses; L the layer, y the line):
//   0x0F6000 + 0x400 L + 4 (y/2)    line scroll of line y (high half even lines, low half odd)
//   0x0F7000 + 4 y                  layer-select mask of line y (high half pair 0, low half pair 1)
//   0x0F8000 + 0x2000 L + 4 (32 r + c/2)  name table entry (r, c) (high half even c)
//   0x100000 + 4 i                  palette entry i, the colour in the low 16 bits
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace m3 {

// Pixels of the 2D side are 0xAARRGGBB; a drawn pixel has alpha 0xFF, 0 is nothing drawn.
constexpr int tile_screen_width = 496, tile_screen_height = 384;
constexpr uint32_t tile_memory_size = 0x120000;

constexpr uint32_t line_scroll_base = 0x0F6000, line_mask_base = 0x0F7000, name_table_base = 0x0F8000,
                   palette_base = 0x100000;

// Register words the renderer reads.
constexpr int reg_layer_config = 8, reg_colour_offset = 16, reg_scroll = 24;

struct TileView {
  const uint8_t* data = nullptr;
  size_t size = 0;

  // The big-endian word at byte address a (a multiple of 4); 0 unless it lies wholly inside.
  uint32_t word(uint32_t a) const {
    if (size < 4 || a > size - 4) return 0;
    const uint8_t* p = data + a;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }
  // The 16-bit entry at byte address a (a multiple of 2): the high half of its word at the lower address.
  uint16_t half(uint32_t a) const { return uint16_t(word(a & ~3u) >> ((a & 2) ? 0 : 16)); }
  bool whole() const { return size >= tile_memory_size; }
};

// Register k of the board's register block (stored byte-swapped) as the guest wrote it.
inline uint32_t tile_reg(const uint32_t* regs, int k) { return __builtin_bswap32(regs[k]); }

// One pair's colour offsets as three 32-entry tables, each entry already in its place in a pixel.
struct ColourTables {
  uint32_t red[32], green[32], blue[32];

  explicit ColourTables(uint32_t offset_word);
  uint32_t pixel(uint16_t colour) const {
    return 0xFF000000u | red[colour & 31] | green[(colour >> 5) & 31] | blue[(colour >> 10) & 31];
  }
};

// The same tables joined for the renderer, red and green of a colour's low 10 bits in one entry;
// kept while the pair's offset word stays the same.
struct PixelColours {
  uint32_t offset_word = 0;
  bool built = false;
  uint32_t red_green[1024], blue[32];

  void build(uint32_t word) {
    if (built && word == offset_word) return;
    const ColourTables t(word);
    for (int i = 0; i < 1024; ++i) red_green[i] = 0xFF000000u | t.red[i & 31] | t.green[i >> 5];
    for (int i = 0; i < 32; ++i) blue[i] = t.blue[i];
    offset_word = word;
    built = true;
  }
  uint32_t pixel(uint16_t colour) const { return red_green[colour & 0x3FF] | blue[(colour >> 10) & 31]; }
};

// The palette colour of index i (0..32767); entries past a short view are colour 0.
inline uint16_t palette_colour(const TileView& v, uint32_t i) {
  if (v.whole()) {
    const uint8_t* p = v.data + palette_base + 4 * i;
    return uint16_t(p[2] << 8 | p[3]);
  }
  return uint16_t(v.word(palette_base + 4 * i));
}
inline bool colour_transparent(uint16_t c) { return c & 0x8000; }

// Layer L's whole 64 x 64 name table as 512 x 512 pixels (row-major), without scroll or mask:
// a diagnostic view. Transparent colours give 0.
void draw_whole_layer(const TileView& view, const uint32_t* regs, int layer, std::vector<uint32_t>& out);

}  // namespace m3
