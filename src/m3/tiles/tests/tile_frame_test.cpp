#include <gtest/gtest.h>

#include "m3/tiles/hud_corners.hpp"
#include "m3/tiles/side_fill.hpp"
#include "m3/tiles/tile_frame.hpp"
#include "m3/tiles/tile_renderer.hpp"
#include "m3/tiles/tests/tile_test_util.hpp"

namespace m3 {
namespace {

using namespace tiletest;

uint32_t pixel(int e) { return ColourTables(0).pixel(uint16_t(e * 0x421 & 0x7FFF)); }

// Layers 0 and 2 above the 3D picture; layer 0 shows a HUD element at map columns 2..9 of row 0
// over layer 2's tile 6.
struct HudBoard : Board {
  HudCorners hud;
  HudBoard() {
    reg(reg_layer_config, 0xF500);
    reg(reg_scroll, 0x80000000);
    reg(reg_scroll + 2, 0x80000000);
    reg(reg_scroll + 1, 0x12345678);
    for (int e = 1; e < 16; ++e) {
      solid_tile4(2 * e, e);
      colour(e, uint16_t(e * 0x421 & 0x7FFF));
    }
    colour(0, 0x8000);
    for (int y = 0; y < 384; ++y) word(line_mask_base + 4 * y, 0xFFFFFFFF);
    for (int c = 0; c < 64; ++c) {
      name(0, 0, c, c >= 2 && c <= 9 ? 7 : 0);
      name(2, 0, c, 6);
    }
    for (int c = 2; c <= 9; ++c) hud.id_at(0, 0, c) = 3;
    hud.end_layer(0);
  }
  void frame(TileRenderer& r) {
    r.reset_frame();
    for (int y = 0; y < 384; ++y) r.render_line(view(), regs, y, &hud);
  }
};

TEST(TileFrame, HudCornersMoveInTheFrameEnd) {
  HudBoard b;
  TileRenderer r;
  r.request_side_width(20);
  r.request_hud_width(20);
  auto below = std::make_unique<SideFillCache>(), above = std::make_unique<SideFillCache>();
  TileFrame f;
  b.frame(r);
  end_tile_frame(r, *below, *above, b.regs, 20, 20, f);
  const int w = 496 + 40;
  ASSERT_EQ(f.wide_above.size(), size_t(w) * 384);
  ASSERT_EQ(f.wide_below.size(), size_t(w) * 384);
  EXPECT_EQ(f.side_width, 20);
  // Screen columns 16..79 moved left by 20: wide columns 16..79. Where they were (wide 36..99) the
  // tile under them shows again, except where moved pixels landed.
  EXPECT_EQ(f.wide_above[3 * w + 16], pixel(7));
  EXPECT_EQ(f.wide_above[3 * w + 79], pixel(7));
  EXPECT_EQ(f.wide_above[3 * w + 90], pixel(6));
  EXPECT_EQ(f.wide_above[3 * w + 20 + 200], pixel(6));  // no HUD element there
  // The planes themselves are the renderer's, as drawn.
  EXPECT_EQ(f.above[3 * 496 + 70], pixel(7));
  EXPECT_FALSE(f.above_empty);
  EXPECT_EQ(f.layer_config, 0xF500u);
  EXPECT_EQ(f.scroll[1], 0x12345678u);
  EXPECT_EQ(f.scroll[3], 0u);

  // The requests for the next frame: the side width, and the HUD width cut to it (or below 0, which
  // the renderer takes as 0).
  struct Case {
    int side, hud, requested_hud, used_hud;
  };
  for (const Case c : {Case{20, 50, 20, 20}, Case{20, 8, 8, 8}, Case{20, -3, -3, 0}, Case{0, 20, 0, 0}}) {
    end_tile_frame(r, *below, *above, b.regs, c.side, c.hud, f);
    EXPECT_EQ(r.requested_side_width(), c.side);
    EXPECT_EQ(r.requested_hud_width(), c.requested_hud);
    r.reset_frame();
    EXPECT_EQ(r.hud_width(), c.used_hud) << c.hud;
  }
}

TEST(TileFrame, WidthChangedDuringTheFrame) {
  HudBoard b;
  TileRenderer r;
  r.request_side_width(20);
  r.request_hud_width(20);
  b.frame(r);
  auto below = std::make_unique<SideFillCache>(), above = std::make_unique<SideFillCache>();
  TileFrame f;
  end_tile_frame(r, *below, *above, b.regs, 30, 30, f);
  // Filled from the planes alone: no tile sides, no HUD moves.
  auto fresh = std::make_unique<SideFillCache>();
  std::vector<uint32_t> want;
  fill_sides(*fresh, r.plane(1), {}, 30, want, true, {}, {});
  EXPECT_EQ(f.wide_above, want);
  EXPECT_EQ(f.wide_above[3 * (496 + 60) + 30 + 70], pixel(7));
  EXPECT_EQ(r.requested_side_width(), 30);
}

TEST(TileFrame, WithoutSides) {
  HudBoard b;
  b.reg(reg_layer_config, 0xF000);  // everything below
  TileRenderer r;
  b.frame(r);
  auto below = std::make_unique<SideFillCache>(), above = std::make_unique<SideFillCache>();
  TileFrame f;
  f.wide_below.assign(10, 1);
  end_tile_frame(r, *below, *above, b.regs, 0, 0, f);
  EXPECT_TRUE(f.wide_below.empty());
  EXPECT_TRUE(f.wide_above.empty());
  EXPECT_TRUE(f.above_empty);
  EXPECT_EQ(f.below[3 * 496 + 20], pixel(7));
  b.reg(reg_layer_config, 0xF100);
  b.frame(r);
  end_tile_frame(r, *below, *above, b.regs, 0, 0, f);
  EXPECT_FALSE(f.above_empty);
}

}  // namespace
}  // namespace m3
