#include "m3/tiles/tile_renderer.hpp"

#include <algorithm>
#include <cstring>

#include "m3/tiles/hud_corners.hpp"

namespace m3 {

namespace {

// Side columns are negative on the left; C++'s / and % truncate towards 0.
int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int floor_mod(int a, int b) { return a - floor_div(a, b) * b; }

uint32_t name_entry_address(int layer, int row, int column) {
  return name_table_base + 0x2000u * layer + 2u * (64 * row + column);
}

}  // namespace

// What one layer needs for the line being drawn.
struct TileRenderer::LineLayer {
  int index = 0;
  bool on = false, above = false, four_bit = false, line_scroll = false;
  bool follow = true;           // sides follow the map, else fill with the fill columns
  bool hud_cells[2] = {};       // the record has cells on that side of this row
  int h = 0;                    // horizontal scroll, low 9 bits
  int v = 0;                    // map line
  int row = 0;                  // name table row
  const RowCache* cache = nullptr;
};

TileRenderer::TileRenderer() {
  for (auto& p : planes_) p.assign(width * height, 0);
}

void TileRenderer::reset_frame() {
  for (auto& p : planes_) std::fill(p.begin(), p.end(), 0u);
  s_ = requested_side_;
  rows_.fill(RowCache{});
  for (int p = 0; p < 2; ++p) {
    tile_sides_[p].assign(size_t(2 * s_) * height, 0);
    pair_side_.assign(size_t(2 * s_), 0);
    hud_sides_[p].assign(size_t(2 * s_) * height, 0);
    if (s_ >= 1) {
      flags_[p].assign(height, 0);
    } else {
      flags_[p].clear();
    }
  }
  w_ = std::min(std::max(requested_hud_, 0), s_);
  if (w_ >= 1) {
    wide_hud_.assign(size_t(width + 2 * s_) * height, 0);
    moved_.assign(width * height, 0);
    under_.assign(width * height, 0);
  } else {
    wide_hud_.clear();
    moved_.clear();
    under_.clear();
  }
}

void TileRenderer::render_all_lines(const TileView& view, const uint32_t* regs, const HudCorners* hud) {
  const auto history = layers_;
  reset_frame();
  for (int y = 0; y < height; ++y) render_line(view, regs, y, hud);
  layers_ = history;
}

void TileRenderer::setup_layer(LineLayer& l, const TileView& view, const uint32_t* regs, uint32_t config, int y,
                               const HudCorners* hud) {
  const int L = l.index;
  const uint32_t scroll = tile_reg(regs, reg_scroll + L);
  l.on = scroll >> 31;
  const int V = int(scroll >> 16) & 0x1FF;
  l.line_scroll = scroll & 0x8000;
  l.above = config & (1u << (8 + L));
  l.four_bit = config & (1u << (12 + L));
  const uint32_t line_scroll_table = line_scroll_base + 0x400u * L;
  l.h = (l.line_scroll ? view.half(line_scroll_table + 2u * y) : scroll) & 0x1FF;
  l.v = (y + V) & 0x1FF;
  l.row = l.v / 8;
  l.hud_cells[0] = l.hud_cells[1] = false;
  l.follow = true;
  if (l.on && ((l.v & 7) == 0 || y == 0) && view.whole()) {
    // A new row of tiles: ask for all of its pattern rows at once rather than one miss at a time.
    for (int c = 0; c < 64; ++c) {
      const uint16_t e = view.half(name_entry_address(L, l.row, c));
      const uint32_t tile_bytes = l.four_bit ? (uint32_t(e & 0x3FFF) * 2 + (e >> 15)) * 32 : (e & 0x3FFFu) * 64;
      __builtin_prefetch(view.data + tile_bytes);
    }
  }
  if (s_ <= 0) return;

  // Steadiness: a layer whose scroll stayed put for a while may have its edge tiles repeated.
  LayerHistory& history = layers_[L];
  if (y == 0) {
    const uint32_t bits = scroll & 0x3FF;
    history.still = bits == history.last_scroll ? std::min(history.still + 1, int(still_cap)) : 0;
    history.last_scroll = bits;
  }
  const bool scrolled = l.h >= 8 && l.h <= 504;
  bool unsteady;
  if (!l.line_scroll) {
    unsteady = scrolled || history.still < steady_frames;
  } else {
    int matches = 0;
    for (int sample = 0; sample < height; sample += 16)
      matches += (view.half(line_scroll_table + 2u * sample) & 0x1FF) == l.h;
    unsteady = matches < 12 || scrolled;
  }

  // The row's wrap width and fill columns, kept while scroll and row stay the same.
  RowCache& cache = rows_[L];
  const uint32_t key = 0x80000000u | uint32_t(l.h) << 6 | uint32_t(l.row);
  if (cache.key != key) {
    uint16_t e[64];
    for (int c = 0; c < 64; ++c) e[c] = view.half(name_entry_address(L, l.row, c));
    cache.key = key;
    cache.wrap = e[0] == e[62] && e[1] == e[63] && e[0] != e[1] ? 496 : 512;
    const int c0 = l.h / 8, c1 = ((l.h + 495) / 8) & 63;
    int n0 = 0, n1 = 0;
    for (int i = 0; i < 62; ++i) {
      const uint16_t x = e[(c0 + i) & 63];
      n0 += x == e[c0];
      n1 += x == e[c1];
    }
    cache.fill[0] = n0 >= 4 ? c0 : -1;
    cache.fill[1] = n1 >= 4 ? c1 : -1;
  }
  l.cache = &cache;
  l.follow = unsteady || cache.wrap == 496;

  if (hud && l.h == 0 && !l.line_scroll) {
    const int cells = (s_ + 7) / 8;
    l.hud_cells[0] = hud->side_used(L, l.row, 0, cells);
    l.hud_cells[1] = hud->side_used(L, l.row, 1, cells);
    if (l.on && hud->picture_code[L] != 0) flags_[l.above][y] |= line_picture;
  }
}

void TileRenderer::render_line(const TileView& view, const uint32_t* regs, int y, const HudCorners* hud) {
  if (y < 0 || y >= height) return;
  if (s_ > 0 && hud && hud->mirror) {
    flags_[0][y] |= line_mirror;
    flags_[1][y] |= line_mirror;
  }
  const uint32_t config = tile_reg(regs, reg_layer_config);
  if (++line_stamp_ == 0) {  // wrapped after 2^32 lines: forget every converted tile row
    for (auto& c : row_pixels_) std::fill(std::begin(c.stamp), std::end(c.stamp), 0u);
    line_stamp_ = 1;
  }
  // Pair 0 is drawn last so it covers pair 1 where both draw into one plane.
  for (int pair = 1; pair >= 0; --pair) {
    PixelColours& colours = colours_[pair];
    colours.build(tile_reg(regs, reg_colour_offset + pair));
    const uint16_t mask = view.half(line_mask_base + 4u * y + (pair ? 2 : 0));
    LineLayer layers[2];
    for (int i = 0; i < 2; ++i) {
      layers[i].index = 2 * pair + i;
      setup_layer(layers[i], view, regs, config, y, hud);
    }
    if (!layers[0].on && !layers[1].on) continue;
    draw_pass(0, layers, mask, view, colours, y, hud);
    if (s_ > 0 && hud) draw_pass(1, layers, mask, view, colours, y, hud);
  }
}

namespace {

// p over d where p is not 0, as arithmetic: the compiler would branch on a choice, and transparent
// pixels come at random.
inline uint32_t over(uint32_t p, uint32_t d) { return p | (d & (uint32_t(p != 0) - 1)); }

void merge_opaque(uint32_t* dst, const uint32_t* src, int n) {
  for (int i = 0; i < n; ++i) dst[i] = over(src[i], dst[i]);
}

}  // namespace

void TileRenderer::draw_pass(int pass, LineLayer* pair, uint16_t mask, const TileView& view,
                             const PixelColours& colours, int y, const HudCorners* hud) {
  const int end_all = width + s_;
  for (int X = -s_; X < end_all;) {
    int end = (floor_div(X, 32) + 1) * 32;
    for (int b : {0, width, width + s_})
      if (b > X && b < end) end = b;
    const bool screen = X >= 0 && X < width;
    // The mask follows the screen's 32-pixel groups, not the scrolled map.
    const int group = floor_mod(X, 512) / 32;
    LineLayer& l = (mask >> (15 - group)) & 1 ? pair[0] : pair[1];
    if (l.on) {
      // Where the second pass draws a side by the same rule as the first, it draws the same pixels:
      // the first pass keeps them aside (per pair and line) for it.
      const int at = X < 0 ? X + s_ : s_ + X - width;
      const int n = end - X;
      if (pass == 0) {
        if (screen) {
          draw_screen_span(l, view, colours, y, X, end, hud);
        } else {
          draw_side_by_rule(l, view, colours, X, end, &tile_sides_[l.above][size_t(y) * 2 * s_],
                            hud ? pair_side_.data() : nullptr);
        }
      } else if (!screen) {
        if (l.hud_cells[X < 0 ? 0 : 1]) {
          draw_hud_cells(l, view, colours, y, X, end, hud);
        } else {
          merge_opaque(&hud_sides_[l.above][size_t(y) * 2 * s_ + at], pair_side_.data() + at, n);
        }
      }
    }
    X = end;
  }
}

namespace {

// Pattern words always lie in the first megabyte, so a whole memory needs no bounds checks.
uint32_t pattern_word(const TileView& view, uint32_t a) {
  if (!view.whole()) return view.word(a);
  uint32_t w;
  std::memcpy(&w, view.data + a, 4);
  return __builtin_bswap32(w);
}

// A span's pixels over a plane's or a side's.
auto write_over(uint32_t* dst) {
  return [dst](int i, uint32_t p) { dst[i] = over(p, dst[i]); };
}

// The pixels of n columns of a tile row from pixel px on, each passed to put(i, pixel), 0 where the
// colour is transparent (without a branch: transparent pixels come at random). A row of one colour
// costs one palette read.
template <class Put>
void tile_span(const TileView& view, const PixelColours& colours, uint16_t entry, bool four_bit, int r, int px, int n,
               Put&& put) {
  auto pixel = [&](uint32_t index) {
    const uint16_t c = palette_colour(view, index);
    return colours.pixel(c) & ~uint32_t(int32_t(int16_t(c)) >> 31);  // bit 15: transparent
  };
  if (four_bit) {
    const uint32_t w = pattern_word(view, ((uint32_t(entry & 0x3FFF) * 2 + (entry >> 15)) * 8 + r) * 4);
    const uint32_t bank = entry & 0x7FF0;
    if (w == (w << 4 | w >> 28)) {
      const uint32_t p = pixel(bank | (w & 15));
      for (int i = 0; i < n; ++i) put(i, p);
      return;
    }
    if (n == 8) {  // a whole tile row: a loop the compiler unrolls
      for (int i = 0; i < 8; ++i) put(i, pixel(bank | ((w >> (28 - 4 * i)) & 15)));
      return;
    }
    for (int i = 0; i < n; ++i) put(i, pixel(bank | ((w >> (28 - 4 * (px + i))) & 15)));
  } else {
    const uint32_t a = ((entry & 0x3FFF) * 8 + r) * 8;
    const uint32_t w0 = pattern_word(view, a), w1 = pattern_word(view, a + 4);
    const uint32_t bank = entry & 0x7F00;
    if (w0 == w1 && w0 == (w0 << 8 | w0 >> 24)) {
      const uint32_t p = pixel(bank | (w0 & 255));
      for (int i = 0; i < n; ++i) put(i, p);
      return;
    }
    const uint64_t both = uint64_t(w0) << 32 | w1;
    for (int i = 0; i < n; ++i) put(i, pixel(bank | uint32_t((both >> (56 - 8 * (px + i))) & 255)));
  }
}

}  // namespace

void TileRenderer::draw_screen_span(LineLayer& l, const TileView& view, const PixelColours& colours, int y, int X,
                                    int end, const HudCorners* hud) {
  uint32_t* plane = &planes_[l.above][size_t(y) * width];
  const bool moves = l.above && w_ >= 1 && hud;
  while (X < end) {
    const int x = (X + l.h) & 511;
    const int n = std::min(8 - (x & 7), end - X);
    if (s_ == 0) {
      // Without sides a line shows each column about once: convert straight into the plane.
      const uint16_t entry = view.half(name_entry_address(l.index, l.row, x / 8));
      tile_span(view, colours, entry, l.four_bit, l.v & 7, x & 7, n, write_over(plane + X));
      X += n;
      continue;
    }
    const uint32_t* src = tile_row(l, view, colours, x / 8) + (x & 7);
    const uint8_t move = moves ? hud->move_at(l.index, l.row, x / 8) : 0;
    uint32_t* dst = plane + X;
    if (move == 1 || move == 2) {
      // The HUD tile goes to the corner; what it covered in the middle is kept for the frame end.
      const size_t at = size_t(y) * width + X;
      uint32_t* wide = &wide_hud_[size_t(y) * (width + 2 * s_) + s_ + X + (move == 1 ? -w_ : w_)];
      for (int i = 0; i < n; ++i) {
        if (!src[i]) continue;
        under_[at + i] = dst[i];
        wide[i] = src[i];
        moved_[at + i] = 1;
        dst[i] = src[i];
      }
    } else {
      for (int i = 0; i < n; ++i) dst[i] = over(src[i], dst[i]);
    }
    X += n;
  }
}

const uint32_t* TileRenderer::tile_row(const LineLayer& l, const TileView& view, const PixelColours& colours,
                                       int column) {
  RowPixels& c = row_pixels_[l.index];
  uint32_t* px = c.pixels[column];
  if (c.stamp[column] != line_stamp_) {
    c.stamp[column] = line_stamp_;
    const uint16_t entry = view.half(name_entry_address(l.index, l.row, column));
    tile_span(view, colours, entry, l.four_bit, l.v & 7, 0, 8, [px](int i, uint32_t p) { px[i] = p; });
  }
  return px;
}

void TileRenderer::draw_side_by_rule(LineLayer& l, const TileView& view, const PixelColours& colours, int X, int end,
                                     uint32_t* side_line, uint32_t* kept) {
  const int side = X < 0 ? 0 : 1;
  const int base = side == 0 ? s_ : s_ - width;  // position in side_line of column X
  const int fill = l.cache->fill[side];
  if (!l.follow && fill < 0) {
    if (kept) std::fill(kept + base + X, kept + base + end, 0u);
    return;
  }
  const int W = l.cache->wrap;
  int x = floor_mod(X + l.h, W);  // once a segment; the spans step it on
  while (X < end) {
    int column, px;
    if (l.follow) {
      column = x / 8;
      px = x & 7;
    } else {
      column = fill;
      px = (X + l.h) & 7;  // two's complement: the Euclidean remainder
    }
    const int n = std::min(8 - px, end - X);
    x += n;
    if (x >= W) x -= W;
    const uint32_t* src = tile_row(l, view, colours, column) + px;
    uint32_t* dst = side_line + base + X;
    for (int i = 0; i < n; ++i) dst[i] = over(src[i], dst[i]);
    if (kept) std::copy_n(src, n, kept + base + X);
    X += n;
  }
}

void TileRenderer::draw_hud_cells(LineLayer& l, const TileView& view, const PixelColours& colours, int y, int X,
                                  int end, const HudCorners* hud) {
  const int side = X < 0 ? 0 : 1;
  uint32_t* side_line = &hud_sides_[l.above][size_t(y) * 2 * s_] + (side == 0 ? s_ : s_ - width);
  uint8_t& flags = flags_[l.above][y];
  while (X < end) {
    const int px = (X + l.h) & 7;
    const int n = std::min(8 - px, end - X);
    const int32_t cell = hud->cell(l.index, l.row, floor_div(X, 8));
    if (cell != -1) {
      flags |= side == 0 ? line_hud_left : line_hud_right;
      if (cell == -2) {
        flags |= side == 0 ? line_blank_left : line_blank_right;
      } else {
        uint32_t* dst = side_line + X;
        tile_span(view, colours, uint16_t(cell), l.four_bit, l.v & 7, px, n, write_over(dst));
      }
    }
    X += n;
  }
}

}  // namespace m3
