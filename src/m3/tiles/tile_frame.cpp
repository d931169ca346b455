/*
 * Packs a finished frame for display. It copies the renderer's two planes, widens them when sides
 * are wanted, then records the scroll and layer registers. The renderer's buffers are read before
 * the widths for the next frame are requested, so the call belongs between a frame's last line and
 * the next reset.
 */
#include "m3/tiles/tile_frame.hpp"

#include <algorithm>

#include "m3/tiles/compose.hpp"
#include "m3/tiles/side_fill.hpp"
#include "m3/tiles/tile_memory.hpp"
#include "m3/tiles/tile_renderer.hpp"

namespace m3 {

void end_tile_frame(TileRenderer& r, SideFillCache& below_cache, SideFillCache& above_cache, const uint32_t* regs,
                    int side_width, int hud_width, TileFrame& out) {
  const int s = std::max(side_width, 0);
  out.below.assign(r.plane(0).begin(), r.plane(0).end());
  out.above.assign(r.plane(1).begin(), r.plane(1).end());
  out.side_width = s;
  if (s > 0) {
    if (s == r.side_width()) {
      fill_sides(below_cache, out.below, r.tile_sides(0), s, out.wide_below, false, r.hud_sides(0), r.line_flags(0));
      // The HUD pixels moved to the corners leave their places in the middle.
      static thread_local std::vector<uint32_t> scratch;
      // out.above keeps the picture as drawn; only the widened plane gets the pixels from under
      // the moved elements.
      const auto above = restore_moved(out.above, r.moved_marks(), r.under_copy(), scratch);
      fill_sides(above_cache, above, r.tile_sides(1), s, out.wide_above, true, r.hud_sides(1), r.line_flags(1));
      // Laid on last, so moved pixels win over the filled sides: with both widths 20, screen
      // column 16 goes from wide column 36 to 16.
      overlay_opaque(out.wide_above, r.wide_hud());
    } else {
      // The width changed during the frame: the side buffers were drawn for another one.
      fill_sides(below_cache, out.below, {}, s, out.wide_below, false, {}, {});
      fill_sides(above_cache, out.above, {}, s, out.wide_above, true, {}, {});
    }
  } else {
    out.wide_below.clear();
    out.wide_above.clear();
  }
  r.request_side_width(s);
  r.request_hud_width(std::min(hud_width, s));
  const std::vector<uint32_t>& shown = s > 0 ? out.wide_above : out.above;
  // A zero top byte means transparent; a plane without pixels does not count as empty.
  out.above_empty = !shown.empty() && std::none_of(shown.begin(), shown.end(), [](uint32_t p) { return p >> 24; });
  out.layer_config = tile_reg(regs, reg_layer_config);
  for (int L = 0; L < 4; ++L) out.scroll[L] = tile_reg(regs, reg_scroll + L);
}

}  // namespace m3
