// The sides of the wide 2D planes. The game drew 496 columns; a wider picture needs s more on each
// side. Each wide plane is built from the plane, the side columns the renderer could draw from the
// tile map (tile sides) and the HUD cells (HUD sides), and where those leave gaps from what the
// plane's edges look like: a plain colour is carried outwards, a repeating pattern continued, a
// full-screen picture gets a blurred backdrop, and HUD corner cells a gradient behind them.
//
// The analysis of a line's edge is heavy, so it is kept per line in a cache and redone only when
// the line's 192 edge pixels change; the cache belongs to the plane's owner and lives across frames.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace m3 {

struct SideLineAnalysis {
  static constexpr int first_period = 32, periods = 129;  // 32..160
  uint64_t hash = 0;
  int32_t valid = 0;
  uint32_t edge_colour = 0;  // 0: the edge is not plain
  float best = 1e9f;
  float scores[periods] = {};
};

struct SideFillCache {
  static constexpr int lines = 384;
  uint64_t backdrop_hash = 0;
  std::vector<uint32_t> backdrop;
  std::array<SideLineAnalysis, 2 * lines> analyses;  // left lines, then right lines

  SideLineAnalysis& line(int side, int y) { return analyses[size_t(side) * lines + y]; }
};

// Hash of a line's edge pixels (192 from the edge inwards), and the backdrop's over a whole plane.
uint64_t side_edge_hash(const uint32_t* plane_row, int side);
uint64_t side_backdrop_hash(std::span<const uint32_t> plane, int s);

// out becomes the (496 + 2s) x 384 wide plane. tile_sides and hud_sides are 2s x 384 (each may be
// empty), line_flags 384 bytes (may be empty); above tells which plane it is.
void fill_sides(SideFillCache& cache, std::span<const uint32_t> plane, std::span<const uint32_t> tile_sides, int s,
                std::vector<uint32_t>& out, bool above, std::span<const uint32_t> hud_sides,
                std::span<const uint8_t> line_flags);

// The plane stretched to the wide size about its middle row, blurred and darkened, kept in the
// cache while the plane stays the same; it replaces both sides of every picture-screen line of out.
void blurred_backdrop(SideFillCache& cache, std::span<const uint32_t> plane, std::span<const uint8_t> line_flags,
                      int s, std::vector<uint32_t>& out);

// Fills the s pixels of one side (0 left, 1 right) of one line behind HUD corner cells with a
// gradient from the colours that the blank-flagged lines nearby show at the plane's edge.
// reference holds the blue, green and red sums of that side's reference columns.
void edge_gradient(std::span<const uint32_t> plane, std::span<const uint8_t> line_flags,
                   std::span<const uint32_t> hud_sides, const double reference[3], int line, int side, int s,
                   uint32_t* dest);

// The period scores of one line's 192 edge pixels (distance 0 first): for each period p the mean of
// the largest channel difference between the pixels at even distances k and k + p. The SSE2 form
// equals the scalar one.
void side_period_scores_scalar(const uint32_t* edge, float* scores);
void side_period_scores(const uint32_t* edge, float* scores);

}  // namespace m3
