// The renderer's side columns: following the map or repeating still edge tiles, the HUD cells of
// the second pass, and the HUD tiles moved out to the corners.
#include <gtest/gtest.h>

#include "m3/tiles/hud_corners.hpp"
#include "m3/tiles/tile_renderer.hpp"
#include "m3/tiles/tests/tile_test_util.hpp"

namespace m3 {
namespace {

using namespace tiletest;

// Entry e (1..15) is a 4-bit tile of one colour, pixel(e).
uint32_t pixel(int e) { return ColourTables(0).pixel(uint16_t(e * 0x421 & 0x7FFF)); }

struct SideBoard : Board {
  SideBoard() {
    reg(reg_layer_config, 0xF000);  // all 4-bit, all below
    for (int e = 0; e < 16; ++e) {
      solid_tile4(2 * e, e);
      colour(e, uint16_t(e * 0x421 & 0x7FFF));
    }
    for (int i = 16; i < 32768; ++i) colour(i, 0x8000);
    // Only layer 0 on, every line of the mask shows it.
    for (int y = 0; y < 384; ++y) word(line_mask_base + 4 * y, 0xFFFFFFFF);
    reg(reg_scroll, 0x80000000);
  }
  // Row 0 of layer 0: tile 1 at columns 0, 10, 20 and 30 (it repeats four times in view), 15 once at
  // column 61, 2..14 elsewhere.
  void edge_row(bool wraps) {
    for (int c = 0; c < 64; ++c) name(0, 0, c, uint16_t(2 + c % 13));
    for (int c : {0, 10, 20, 30}) name(0, 0, c, 1);
    name(0, 0, 61, 15);
    if (wraps) {
      name(0, 0, 62, 1);
      name(0, 0, 63, uint16_t(2 + 1 % 13));
    }
  }
};

// Left side of line 0, from the screen outwards: position s - 1 - k.
uint32_t left(const TileRenderer& r, int p, int k) { return r.tile_sides(p)[r.side_width() - 1 - k]; }
uint32_t right(const TileRenderer& r, int p, int k) { return r.tile_sides(p)[r.side_width() + k]; }

void frame(TileRenderer& r, const Board& b, const HudCorners* hud = nullptr) {
  r.reset_frame();
  for (int y = 0; y < 384; ++y) r.render_line(b.view(), b.regs, y, hud);
}

TEST(TileSides, StillLayersRepeatEdgeTiles) {
  SideBoard b;
  b.edge_row(false);
  TileRenderer r;
  r.request_side_width(16);
  frame(r, b);
  // A new renderer is steady: the left edge tile repeats, the right one (column 61, seen once) shows nothing.
  EXPECT_EQ(left(r, 0, 0), pixel(1));
  EXPECT_EQ(left(r, 0, 15), pixel(1));
  EXPECT_EQ(right(r, 0, 0), 0u);

  // A scroll change makes the layer follow its map (columns 63 and 62 on the left) for 120 frames.
  b.reg(reg_scroll, 0x80000200);  // bits 0-9 change, the position (low 9 bits) does not
  const uint32_t map_left = pixel(2 + 63 % 13), map_right = pixel(2 + 62 % 13);
  for (int n = 0; n <= 120; ++n) {
    frame(r, b);
    EXPECT_EQ(r.still_count(0), n);
    const bool steady = n >= 120;
    EXPECT_EQ(left(r, 0, 0), steady ? pixel(1) : map_left) << n;
    EXPECT_EQ(left(r, 0, 8), steady ? pixel(1) : map_right) << n;
    EXPECT_EQ(right(r, 0, 0), steady ? 0u : pixel(2 + 62 % 13)) << n;
    EXPECT_EQ(right(r, 0, 8), steady ? 0u : pixel(2 + 63 % 13)) << n;
  }
  // Re-drawing a frame does not count as a frame passing.
  b.reg(reg_scroll, 0x80000000);
  r.render_all_lines(b.view(), b.regs, nullptr);
  EXPECT_EQ(r.still_count(0), 120);

  // Scrolled by 8 or more the map is followed however long it stays; 505..511 counts as unscrolled.
  struct Case {
    uint32_t h;
    bool fills;
  };
  for (int c0 = 0; c0 < 64; ++c0) b.name(0, 0, c0, 3);  // one tile but for column 62: the edge repeats
  b.name(0, 0, 62, 4);
  for (const Case c : {Case{7, true}, Case{8, false}, Case{504, false}, Case{505, true}}) {
    TileRenderer fresh;
    fresh.request_side_width(32);
    b.reg(reg_scroll, 0x80000000 | c.h);
    for (int n = 0; n <= 120; ++n) frame(fresh, b);  // a new scroll: steady after 120 frames
    bool differs = false;
    for (int k = 0; k < 32; ++k) {
      const int column = int(uint32_t(-1 - k + int(c.h)) % 512) / 8;
      const uint32_t map = pixel(column == 62 ? 4 : 3);
      differs |= map != pixel(3);
      EXPECT_EQ(left(fresh, 0, k), c.fills ? pixel(3) : map) << c.h << " " << k;
    }
    EXPECT_TRUE(differs) << c.h;
  }
}

// With line scroll the layer is steady when at least 12 of 24 sampled lines share the line's scroll;
// the scroll word's own history takes no part.
TEST(TileSides, LineScrollSteadiness) {
  SideBoard b;
  b.edge_row(false);
  b.reg(reg_scroll, 0x80008005);  // line scroll on; bits 0-9 differ from the last seen
  struct Case {
    int matching;
    bool fills;
  };
  for (const Case c : {Case{24, true}, Case{12, true}, Case{11, false}}) {
    for (int y = 0; y < 384; ++y) b.half(line_scroll_base + 2 * y, 0);
    for (int i = c.matching; i < 24; ++i) b.half(line_scroll_base + 2 * (16 * i), 100);
    TileRenderer r;
    r.request_side_width(16);
    frame(r, b);
    EXPECT_EQ(r.still_count(0), 0);
    EXPECT_EQ(left(r, 0, 0), c.fills ? pixel(1) : pixel(2 + 63 % 13)) << c.matching;
  }
}

TEST(TileSides, RowsRepeatingEvery62TilesWrapAt496) {
  SideBoard b;
  b.edge_row(true);
  TileRenderer r;
  r.request_side_width(24);
  frame(r, b);
  // Steady, but the map wraps: the left side shows columns 61, 60, 59 of the row.
  EXPECT_EQ(left(r, 0, 0), pixel(15));
  EXPECT_EQ(left(r, 0, 8), pixel(2 + 60 % 13));
  EXPECT_EQ(left(r, 0, 16), pixel(2 + 59 % 13));
  // On the right column 496 is column 0 again.
  EXPECT_EQ(right(r, 0, 0), pixel(1));
}

TEST(TileSides, LayersOffDrawNoSides) {
  SideBoard b;
  b.edge_row(false);
  b.reg(reg_scroll, 0);
  TileRenderer r;
  r.request_side_width(16);
  frame(r, b);
  for (int p = 0; p < 2; ++p)
    for (uint32_t v : r.tile_sides(p)) ASSERT_EQ(v, 0u);
  // One layer off: the groups that select it stay empty, the other layer's draw.
  b.reg(reg_scroll, 0x80000000);
  for (int y = 0; y < 384; ++y) b.word(line_mask_base + 4 * y, 0x7FFEFFFF);  // groups 0 and 15: layer 1
  frame(r, b);
  EXPECT_EQ(r.plane(0)[0], 0u);
  EXPECT_EQ(r.plane(0)[32], pixel(2 + 4 % 13));
  EXPECT_EQ(left(r, 0, 0), 0u);  // column -1 is in group 15
}

TEST(TileSides, HudCellsInTheSecondPass) {
  SideBoard b;
  b.edge_row(false);
  HudCorners hud;
  hud.put_tile(0, 0, -1, 5, 40);
  hud.put_blank(0, 0, 63, 41);
  hud.end_layer(0);
  TileRenderer r;
  r.request_side_width(16);
  frame(r, b, &hud);
  const auto sides = r.hud_sides(0);
  EXPECT_EQ(sides[15], pixel(5));  // column -1
  EXPECT_EQ(sides[8], pixel(5));   // column -8
  EXPECT_EQ(sides[7], 0u);         // column -9: an empty cell
  EXPECT_EQ(sides[16], 0u);        // column 496: the right side has cells, 62 is empty
  EXPECT_EQ(sides[16 + 8], 0u);    // column 504: the blank draws nothing
  EXPECT_EQ(r.line_flags(0)[0], line_hud_left | line_hud_right | line_blank_right);
  EXPECT_EQ(r.line_flags(0)[8], 0);
  EXPECT_EQ(r.line_flags(1)[0], 0);
  // Rows without cells are drawn by the side rule, as the tile sides.
  EXPECT_EQ(sides[8 * 32 + 15], r.tile_sides(0)[8 * 32 + 15]);
  // The tile sides are as without a record.
  TileRenderer plain;
  plain.request_side_width(16);
  frame(plain, b);
  EXPECT_TRUE(std::equal(plain.tile_sides(0).begin(), plain.tile_sides(0).end(), r.tile_sides(0).begin()));

  // A scrolled layer has no HUD cells: its sides follow the side rule in both passes.
  b.reg(reg_scroll, 0x80000008);
  frame(r, b, &hud);
  EXPECT_EQ(r.line_flags(0)[0], 0);
  EXPECT_EQ(r.hud_sides(0)[15], r.tile_sides(0)[15]);
}

TEST(TileSides, LineFlagsForPicturesAndMirrors) {
  SideBoard b;
  HudCorners hud;
  hud.element_drawn(0, 127, 0, 48);
  TileRenderer r;
  r.request_side_width(8);
  frame(r, b, &hud);
  EXPECT_EQ(r.line_flags(0)[100], line_picture);
  EXPECT_EQ(r.line_flags(1)[100], 0);
  hud.element_drawn(1, 232, 3, 5);  // a mirror code
  frame(r, b, &hud);
  EXPECT_EQ(r.line_flags(0)[100], line_picture | line_mirror);
  EXPECT_EQ(r.line_flags(1)[100], line_mirror);
  // Without sides there are no flags at all.
  r.request_side_width(0);
  frame(r, b, &hud);
  EXPECT_TRUE(r.line_flags(0).empty());
}

TEST(TileSides, HudTilesMoveToTheCorners) {
  SideBoard b;
  b.reg(reg_layer_config, 0xF500);  // layers 0 and 2 above, layer 2 under layer 0
  b.reg(reg_scroll + 2, 0x80000000);
  b.colour(0, 0x8000);
  for (int c = 0; c < 64; ++c) {
    b.name(0, 0, c, c >= 2 && c <= 9 ? 7 : c >= 50 && c <= 57 ? 8 : c >= 26 && c <= 33 ? 9 : 0);
    b.name(2, 0, c, 6);
  }
  HudCorners hud;
  for (int c = 2; c <= 9; ++c) hud.id_at(0, 0, c) = 3;
  for (int c = 50; c <= 57; ++c) hud.id_at(0, 0, c) = 4;
  for (int c = 26; c <= 33; ++c) hud.id_at(0, 0, c) = 5;  // centred: stays
  hud.end_layer(0);

  struct Case {
    int side, request, width;
  };
  for (const Case c : {Case{20, 20, 20}, Case{20, 50, 20}, Case{20, -3, 0}, Case{0, 20, 0}}) {
    TileRenderer r;
    r.request_side_width(c.side);
    r.request_hud_width(c.request);
    frame(r, b, &hud);
    ASSERT_EQ(r.hud_width(), c.width) << c.request;
    if (c.width == 0) {
      EXPECT_TRUE(r.wide_hud().empty());
      EXPECT_TRUE(r.moved_marks().empty());
      continue;
    }
    const int wide = 496 + 2 * c.side;
    EXPECT_EQ(r.wide_hud().size(), size_t(wide * 384));
    // Columns 16..79 (map columns 2..9) move left by the width, 400..463 right.
    for (int X : {16, 79, 400, 463}) {
      const int to = c.side + X + (X < 200 ? -c.width : c.width);
      EXPECT_EQ(r.wide_hud()[3 * wide + to], pixel(X < 200 ? 7 : 8)) << X;
      EXPECT_EQ(r.moved_marks()[3 * 496 + X], 1) << X;
      EXPECT_EQ(r.plane(1)[3 * 496 + X], pixel(X < 200 ? 7 : 8)) << X;
      EXPECT_EQ(r.under_copy()[3 * 496 + X], pixel(6)) << X;
    }
    EXPECT_EQ(r.moved_marks()[3 * 496 + 15], 0);
    EXPECT_EQ(r.moved_marks()[3 * 496 + 26 * 8], 0);  // the element in the middle stays
    EXPECT_EQ(r.plane(1)[3 * 496 + 26 * 8], pixel(9));
    EXPECT_EQ(r.moved_marks()[3 * 496 + 80], 0);
    EXPECT_EQ(r.moved_marks()[8 * 496 + 16], 0);  // row 1 has no HUD element
  }
}

}  // namespace
}  // namespace m3
