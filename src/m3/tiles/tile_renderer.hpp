// The tile generator's four layers, drawn one scan line at a time as the game reaches each line,
// into a plane behind the 3D picture (below) and one in front of it (above), so that what the game
// changes between lines (scroll, line scroll, mask, palette) shows on the lines after the change.
//
// For a wider picture the renderer also draws s columns on each side of every line: from the tile
// map where the layer scrolls or its map wraps at 496 pixels, or by repeating a still layer's edge
// tile where it repeats in the visible row. A second set of sides holds the HUD corner cells, and
// with a HUD corner width the marked HUD tiles are also moved out towards the corners.
//
// One renderer belongs to one board thread; nothing here is locked.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "m3/tiles/tile_memory.hpp"

namespace m3 {

class HudCorners;

// Line flags of a plane, set while its lines are drawn with sides.
enum TileLineFlag : uint8_t {
  line_hud_left = 0x01,    // a HUD cell (tile or blank) on the left side
  line_hud_right = 0x02,
  line_blank_left = 0x04,  // one of those left cells was a blank
  line_blank_right = 0x08,
  line_picture = 0x10,     // an unscrolled layer shows a full-screen picture
  line_mirror = 0x20,      // the HUD record asked for mirrored edges
};

class TileRenderer {
public:
  static constexpr int width = tile_screen_width, height = tile_screen_height;
  static constexpr int steady_frames = 120, still_cap = 1000;

  TileRenderer();

  // Take effect at the next reset_frame.
  void request_side_width(int s) { requested_side_ = s < 0 ? 0 : s; }
  void request_hud_width(int w) { requested_hud_ = w; }
  int requested_side_width() const { return requested_side_; }
  int requested_hud_width() const { return requested_hud_; }

  // The line-0 reset: clears the planes and takes the requested widths.
  void reset_frame();
  // Draws line (0..383; others are ignored). regs is the board's register block as it stores it;
  // hud may be null, which leaves out the HUD cells and the corner moves.
  void render_line(const TileView& view, const uint32_t* regs, int line, const HudCorners* hud);
  // A whole frame at once, without counting as a frame passing for the layers' steadiness.
  void render_all_lines(const TileView& view, const uint32_t* regs, const HudCorners* hud);

  int side_width() const { return s_; }
  int hud_width() const { return w_; }
  // Plane 0 is below the 3D picture, plane 1 above it.
  std::span<const uint32_t> plane(int p) const { return planes_[p]; }
  // 2s x 384: per line the left side (columns -s..-1) then the right side (496..495+s).
  std::span<const uint32_t> tile_sides(int p) const { return tile_sides_[p]; }
  std::span<const uint32_t> hud_sides(int p) const { return hud_sides_[p]; }
  // 384 bytes when s >= 1, else empty.
  std::span<const uint8_t> line_flags(int p) const { return flags_[p]; }
  // While the HUD corner width is at least 1: the moved HUD pixels at their new places, (496 + 2s)
  // x 384; which above-plane pixels were moved; and what lay under them.
  std::span<const uint32_t> wide_hud() const { return wide_hud_; }
  std::span<const uint8_t> moved_marks() const { return moved_; }
  std::span<const uint32_t> under_copy() const { return under_; }
  int still_count(int layer) const { return layers_[layer].still; }

private:
  struct RowCache {
    uint32_t key = 0;  // bit 31 valid, bits 6-14 scroll, bits 0-5 name table row
    int wrap = 512;
    int fill[2] = {-1, -1};  // left and right fill columns
  };
  struct LayerHistory {
    uint32_t last_scroll = 0;
    int still = still_cap;
  };
  struct LineLayer;

  void setup_layer(LineLayer& l, const TileView& view, const uint32_t* regs, uint32_t config, int y,
                   const HudCorners* hud);
  void draw_pass(int pass, LineLayer* pair, uint16_t mask, const TileView& view, const PixelColours& colours,
                 int y, const HudCorners* hud);
  void draw_screen_span(LineLayer& l, const TileView& view, const PixelColours& colours, int y, int X, int end,
                        const HudCorners* hud);
  // kept, when given, receives the segment's pixels (0 where transparent) at the same places.
  void draw_side_by_rule(LineLayer& l, const TileView& view, const PixelColours& colours, int X, int end,
                         uint32_t* side_line, uint32_t* kept = nullptr);
  // The 8 pixels (0 where transparent) of the layer's tile at a map column on the line being drawn:
  // a line that shows a column more than once (the sides of a wide picture, repeated edge tiles)
  // converts its colours once.
  const uint32_t* tile_row(const LineLayer& l, const TileView& view, const PixelColours& colours, int column);
  void draw_hud_cells(LineLayer& l, const TileView& view, const PixelColours& colours, int y, int X, int end,
                      const HudCorners* hud);

  int requested_side_ = 0, requested_hud_ = 0;
  int s_ = 0, w_ = 0;
  std::vector<uint32_t> planes_[2];
  std::vector<uint32_t> tile_sides_[2], hud_sides_[2];
  std::vector<uint32_t> pair_side_;  // one pair's first-pass sides of the line being drawn
  std::vector<uint8_t> flags_[2];
  std::vector<uint32_t> wide_hud_;
  std::vector<uint8_t> moved_;
  std::vector<uint32_t> under_;
  std::array<LayerHistory, 4> layers_{};
  std::array<RowCache, 4> rows_{};
  PixelColours colours_[2];
  struct RowPixels {
    uint32_t stamp[64] = {};  // the line_stamp_ of the line each column was converted for
    uint32_t pixels[64][8];
  };
  std::array<RowPixels, 4> row_pixels_{};
  uint32_t line_stamp_ = 0;
};

}  // namespace m3
