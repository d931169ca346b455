// The 2D part of a picture, made at the end of each frame of the shown board: copies of the two
// planes, and for a wider picture the wide planes with their sides filled and the HUD corner
// elements moved out; and what the motion smoothing needs of the frame's registers.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace m3 {

class TileRenderer;
struct SideFillCache;

struct TileFrame {
  std::vector<uint32_t> below, above;  // 496 x 384
  int side_width = 0;
  std::vector<uint32_t> wide_below, wide_above;  // (496 + 2s) x 384 when s > 0, else empty
  bool above_empty = false;  // the above plane (the wide one when s > 0) shows nothing
  uint32_t layer_config = 0;
  std::array<uint32_t, 4> scroll{};  // the layers' scroll words
};

// side_width is the picture's; hud_width the HUD corner width published with the picture shape
// (the side width with the Widescreen HUD on, else 0). regs is the board's register block as it
// stores it. Also asks the renderer for the next frame's widths.
void end_tile_frame(TileRenderer& renderer, SideFillCache& below_cache, SideFillCache& above_cache,
                    const uint32_t* regs, int side_width, int hud_width, TileFrame& out);

}  // namespace m3
