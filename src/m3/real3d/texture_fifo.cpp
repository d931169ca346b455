// Draining the texture FIFO into the texture sheet: entries of a size word, a header and 16-bit
// units; each level stored in 8 x 8 tiles (or smaller) whose texels come in a swizzled order, the
// mip levels placed in the sheet's right half.
#include <algorithm>

#include "m3/real3d/real3d.hpp"

namespace m3 {

// Entries lie end to end: the size word, the header, then words holding two units apiece. The loop
// needs a word beyond the header, so one or two words left at the end are dropped.
void Real3d::drain_fifo() {
  std::vector<uint16_t> units;
  const uint64_t n = fifo.size();
  if (n > 2) {
    uint64_t a = 0;
    while (a + 2 < n) {
      // The size word counts eight to a FIFO word, with the size word and header included: 64
      // gives (32 + 2) / 4 = 8 words, of which 6 carry 12 units.
      const uint64_t words = ((uint64_t(fifo[a]) / 2) + 2) / 4;
      // A size below 4 gives 0 words; without this stop the loop would stay on the same entry for
      // ever. What follows it is discarded by the clear below.
      if (words == 0) break;
      const uint64_t next = a + words;
      // An entry cut short by the end of the FIFO is still uploaded with the units it has; the
      // texels without a unit become 0.
      const uint64_t stop = std::min(next, n);
      units.clear();
      for (uint64_t i = a + 2; i < stop; ++i) {
        // The upper half of a word is the earlier unit.
        units.push_back(uint16_t(fifo[i] >> 16));
        units.push_back(uint16_t(fifo[i]));
      }
      upload_texture(fifo[a + 1], units.data(), units.size());
      a = next;
    }
  }
  fifo.clear();
}

// The top byte picks what is stored: 0 the full level and its mip levels, 1 the full level alone,
// 2 the mip levels alone. Anything above 2 is turned away before it is counted.
void Real3d::upload_texture(uint32_t header, const uint16_t* units, size_t count) {
  if (header > 0x2FFFFFF) return;
  ++uploads;
  const uint32_t tx = header & 0x3F, ty = (header >> 7) & 0x1F;
  uint32_t width = 32u << ((header >> 14) & 7), height = 32u << ((header >> 17) & 7);
  const uint32_t page = (header >> 20) & 1;
  const bool low_byte = header & (1u << 21), high_byte = header & (1u << 22), wide = header & (1u << 23);
  const uint32_t kind = header >> 24;
  const uint32_t x = tx * 32, y = ty * 32 + page * 1024;
  size_t offset = 0;
  if (kind <= 1) {
    offset = store_texture_level(x, y, width, height, units, count, wide, low_byte, high_byte);
    if (kind == 1) return;
  }
  // Positions halve with the level inside an area that starts further right and down each time.
  // For x = 64, ty = 2 on page 0, level 1 goes to x 32 + 1024 = 1056, y 32 + 512 = 544.
  const uint32_t base = page ? 2048 : 1024;
  for (uint32_t level = 1; level <= 10; ++level) {
    width /= 2;
    height /= 2;
    // The offset grows by the nominal size of a level, so a short upload can push it past count;
    // the clamp keeps the pointer inside the array and count - start from wrapping.
    const size_t start = std::min(offset, count);
    const uint32_t xl = (x >> level) + 2048 - (2048 >> level);
    const uint32_t yl = ((ty * 32) >> level) + base - (1024 >> level);
    const size_t used = store_texture_level(xl, yl, width, height, units + start, count - start, wide, low_byte,
                                            high_byte);
    // Tested after storing, so the first level with a side of 3 or less is still written: 32 x 32
    // yields 16, 8, 4 and 2.
    if (width <= 3 || height <= 3) break;
    offset += used;
  }
}

// Returns the units the level takes by its size, not the number found in the input, so the caller
// can locate the next level.
size_t Real3d::store_texture_level(uint32_t x, uint32_t y, uint32_t width, uint32_t height, const uint16_t* units,
                                   size_t count, bool wide, bool low_byte, bool high_byte) {
  if (height == 0) return 0;
  // Capped at the sheet's height, since a taller level wraps round onto rows already marked.
  for (uint32_t r = 0; r < std::min(height, sheet_side); ++r) dirty_rows[(y + r) % sheet_side] = 1;
  if (width == 0) return 0;
  const uint32_t tw = std::min(width, 8u), th = std::min(height, 8u);
  // A narrow texel is one byte, so an 8 x 8 tile takes 32 units instead of 64.
  const size_t per_tile = wide ? size_t(tw) * th : std::max<size_t>(size_t(tw) * th / 2, 1);
  const uint32_t tiles_x = width / tw, tiles_y = height / th;
  const size_t total = size_t(tiles_x) * tiles_y * per_tile;
  // With neither byte selected no texel changes, but the size still counts towards the offset of
  // the next level.
  if (!wide && !low_byte && !high_byte) return total;
  // The bits of a texel that a narrow write leaves alone: writing the low byte keeps 0xFF00.
  const uint16_t keep = low_byte && high_byte ? 0x0000 : low_byte ? 0xFF00 : 0x00FF;
  size_t u0 = 0;
  for (uint32_t ty = 0; ty < tiles_y; ++ty) {
    for (uint32_t tx = 0; tx < tiles_x; ++tx, u0 += per_tile) {
      for (uint32_t r = 0; r < th; ++r) {
        const size_t row = ((y + ty * th + r) % sheet_side) * sheet_side;
        for (uint32_t c = 0; c < tw; ++c) {
          // Texels run in 2 x 2 blocks, left to right, then the next pair of rows. In an 8 wide
          // tile, c = 5 and r = 3 give 1 + 8 + 2 + 16 = 27.
          const size_t k = (c % 2) + 4 * (c / 2) + 2 * (r % 2) + 2 * size_t(tw) * (r / 2);
          uint16_t& t = sheet[row + (x + tx * tw + c) % sheet_side];
          if (wide) {
            t = u0 + k < count ? units[u0 + k] : 0;
            continue;
          }
          // Bytes are taken high half first: an even b reads the upper byte of its unit.
          const size_t b = u0 * 2 + k, u = b / 2;
          const uint32_t e = u < count ? (b % 2 ? units[u] & 0xFF : units[u] >> 8) : 0;
          // The byte is copied into both halves and the mask picks the one to write: 0x5A with
          // low_byte alone becomes 0x5A5A, then 0x005A, beside the old high byte.
          t = uint16_t((t & keep) | ((e * 0x101) & ~uint32_t(keep)));
        }
      }
    }
  }
  return total;
}

// Gives runs of (first row, row count) and clears the marks as it goes, so a row is reported once
// until it is written again. An upload that wraps past the last row comes back as two runs.
std::vector<std::pair<uint32_t, uint32_t>> Real3d::take_dirty_rows() {
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  for (uint32_t r = 0; r < sheet_side;) {
    if (!dirty_rows[r]) {
      ++r;
      continue;
    }
    const uint32_t first = r;
    while (r < sheet_side && dirty_rows[r]) dirty_rows[r++] = 0;
    runs.emplace_back(first, r - first);
  }
  return runs;
}

}  // namespace m3
