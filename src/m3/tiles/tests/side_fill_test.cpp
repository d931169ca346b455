// Filling the sides of the wide planes: plain edges, periods, mirrors, the cache, the blurred
// backdrop (against scipy) and the gradient behind HUD cells.
#include <gtest/gtest.h>

#include <random>

#include "m3/tiles/side_fill.hpp"
#include "m3/tiles/tile_renderer.hpp"
#include "m3/tiles/tests/tile_test_util.hpp"

namespace m3 {
namespace {

using namespace tiletest;

constexpr int W = 496, H = 384;
using Plane = std::vector<uint32_t>;

uint32_t grey(int g) { return 0xFF000000u | uint32_t(g) * 0x010101u; }

// Opaque noise: never plain, never periodic.
Plane noise_plane(uint32_t seed) {
  std::mt19937 rng(seed);
  Plane p(W * H);
  for (auto& v : p) v = rng() | 0xFF000000u;
  return p;
}

// Row y's left edge plain: 16 greys within `range` of 0x20, then noise.
void plain_left(Plane& p, int y, int range) {
  for (int k = 0; k < 16; ++k) p[y * W + k] = grey(0x20 + (k == 5 ? range : k % 4));
}

// Row y's left edge repeats every `period` pixels (a pattern shared by every such row).
void periodic_left(Plane& p, int y, int period, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> pattern(period);
  for (auto& v : pattern) v = rng() | 0xFF000000u;
  for (int k = 0; k < 192; ++k) p[y * W + k] = pattern[k % period];
}

uint32_t left_at(const Plane& out, int s, int y, int k) { return out[size_t(y) * (W + 2 * s) + s - 1 - k]; }
uint32_t right_at(const Plane& out, int s, int y, int k) { return out[size_t(y) * (W + 2 * s) + s + W + k]; }

bool left_empty(const Plane& out, int s, int y) {
  for (int k = 0; k < s; ++k)
    if (left_at(out, s, y, k)) return false;
  return true;
}

TEST(Sides, PlaneInTheMiddle) {
  const Plane p = noise_plane(1);
  auto cache = std::make_unique<SideFillCache>();
  Plane out;
  fill_sides(*cache, p, {}, 0, out, false, {}, {});
  EXPECT_EQ(out, p);
  fill_sides(*cache, p, {}, -4, out, false, {}, {});
  EXPECT_EQ(out, p);
  fill_sides(*cache, std::span<const uint32_t>(p).first(W * H - 1), {}, 10, out, false, {}, {});
  EXPECT_EQ(out.size(), size_t(W + 20) * H);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint32_t v) { return v == 0; }));
  fill_sides(*cache, p, {}, 10, out, false, {}, {});
  EXPECT_EQ(out[5 * (W + 20) + 10 + 7], p[5 * W + 7]);
}

TEST(Sides, PlainEdgesCarryOutwards) {
  struct Case {
    int range, plain_lines;
    bool filled;
  };
  const Case cases[] = {{18, 384, true}, {19, 384, false}, {18, 231, true}, {18, 230, false}};
  const int s = 40;
  for (const Case& c : cases) {
    Plane p = noise_plane(2);
    for (int y = 0; y < c.plain_lines; ++y) plain_left(p, y, c.range);
    auto cache = std::make_unique<SideFillCache>();
    Plane out;
    fill_sides(*cache, p, {}, s, out, false, {}, {});
    if (c.filled) {
      for (int k = 0; k < s; ++k) ASSERT_EQ(left_at(out, s, 100, k), p[100 * W + 7 - k % 8]) << c.plain_lines;
      EXPECT_EQ(cache->line(0, 100).edge_colour, grey(0x23));  // 0x20 + (0 + 1 + 2 + 3 + 18 + 1 + 2 + 3) / 8
    } else {
      EXPECT_TRUE(left_empty(out, s, 100)) << c.range << " " << c.plain_lines;
    }
    if (c.plain_lines < 300) {
      EXPECT_TRUE(left_empty(out, s, 300)) << c.plain_lines;  // noise, far from the plain lines
    }
    EXPECT_EQ(right_at(out, s, 100, 0), 0u);                // the right edges are noise
  }
}

TEST(Sides, RunsOfFourLinesGetAPeriod) {
  const int s = 64;
  Plane p = noise_plane(3);
  for (int y = 0; y < H; ++y) plain_left(p, y, 3);
  for (int y = 100; y < 103; ++y) periodic_left(p, y, 40, 9);
  for (int y = 200; y < 204; ++y) periodic_left(p, y, 40, 9);
  auto cache = std::make_unique<SideFillCache>();
  Plane out;
  fill_sides(*cache, p, {}, s, out, false, {}, {});
  for (int y = 200; y < 204; ++y)
    for (int k = 0; k < s; ++k) ASSERT_EQ(left_at(out, s, y, k), p[y * W + 39 - k % 40]) << y << " " << k;
  // The run of three gets no period: it borrows the nearest chosen line's side (98: 99 has a
  // non-plain neighbour, so it is not chosen itself).
  for (int k = 0; k < s; ++k) EXPECT_EQ(left_at(out, s, 101, k), left_at(out, s, 98, k)) << k;
  EXPECT_NE(left_at(out, s, 101, 0), p[101 * W + 39]);
}

TEST(Sides, MirroredEdges) {
  const Plane p = noise_plane(4);
  const int s = 100;
  std::vector<uint8_t> flags(H, line_mirror);
  struct Case {
    bool above;
    int mirrored;
  };
  for (const Case c : {Case{false, 100}, Case{true, 93}}) {
    auto cache = std::make_unique<SideFillCache>();
    Plane out;
    fill_sides(*cache, p, {}, s, out, c.above, {}, flags);
    for (int k = 0; k < s; ++k) {
      ASSERT_EQ(left_at(out, s, 7, k), k < c.mirrored ? p[7 * W + k] : 0xFF000000u) << k;
      ASSERT_EQ(right_at(out, s, 7, k), p[7 * W + W - 1]) << k;
    }
  }
  // One line without the mark turns the mirror off for the whole plane.
  flags[200] = 0;
  auto cache = std::make_unique<SideFillCache>();
  Plane out;
  fill_sides(*cache, p, {}, s, out, false, {}, flags);
  EXPECT_TRUE(left_empty(out, s, 7));
}

TEST(Sides, TileSidesStayAndCoverLines) {
  const int s = 16;
  Plane p = noise_plane(5);
  for (int y = 0; y < H; ++y) plain_left(p, y, 3);
  std::vector<uint32_t> tiles(2 * s * H, 0);
  for (int i = 0; i < s; ++i) tiles[10 * 2 * s + i] = 0xFF0000FF;  // line 10's left side is covered
  tiles[20 * 2 * s + s - 1] = 0xFF00FF00;                          // line 20: column -1 only
  auto cache = std::make_unique<SideFillCache>();
  Plane out;
  fill_sides(*cache, p, tiles, s, out, false, {}, {});
  for (int k = 0; k < s; ++k) EXPECT_EQ(left_at(out, s, 10, k), 0xFF0000FFu);
  EXPECT_EQ(left_at(out, s, 20, 0), 0xFF00FF00u);
  EXPECT_EQ(left_at(out, s, 20, 1), p[20 * W + 6]);
  EXPECT_EQ(cache->line(0, 10).valid, 0);  // a covered line is not analysed
  EXPECT_EQ(cache->line(0, 11).valid, 1);
}

TEST(Sides, CacheFollowsTheEdges) {
  const int s = 32;
  Plane p = noise_plane(6);
  for (int y = 0; y < H; ++y) plain_left(p, y, 3);
  auto cache = std::make_unique<SideFillCache>();
  Plane out;
  fill_sides(*cache, p, {}, s, out, false, {}, {});
  std::vector<uint64_t> before;
  for (const auto& a : cache->analyses) before.push_back(a.hash);
  // One pixel within the left 192 changes only that line's left analysis; column 250 is in neither edge.
  p[50 * W + 100] ^= 1;
  p[60 * W + 250] ^= 1;
  fill_sides(*cache, p, {}, s, out, false, {}, {});
  for (int i = 0; i < 2 * H; ++i) EXPECT_EQ(cache->analyses[i].hash != before[i], i == 50) << i;

  // The period search is capped at 64 lines a side a call: a wholly periodic screen is taken in
  // over six calls.
  Plane periodic = noise_plane(7);
  for (int y = 0; y < H; ++y) periodic_left(periodic, y, 33 + y % 100, uint32_t(y));
  auto capped = std::make_unique<SideFillCache>();
  for (int call = 1; call <= 7; ++call) {
    fill_sides(*capped, periodic, {}, s, out, false, {}, {});
    int valid = 0;
    for (int y = 0; y < H; ++y) valid += capped->line(0, y).valid;
    EXPECT_EQ(valid, std::min(64 * call, H)) << call;
  }

  // A cached run over frames that change a few lines each equals a fresh fill of each frame.
  std::mt19937 rng(11);
  Plane frame = p;
  for (int y = 0; y < H; ++y)
    for (int k = 0; k < 16; ++k) frame[y * W + W - 1 - k] = grey(0x60 + k % 5);
  auto running = std::make_unique<SideFillCache>();
  for (int f = 0; f < 6; ++f) {
    for (int n = 0; n < 10; ++n) {  // at most 60 lines to measure: within one call's share
      const int y = int(rng() % H);
      switch (rng() % 3) {
        case 0: plain_left(frame, y, int(rng() % 20)); break;
        case 1: periodic_left(frame, y, 32 + int(rng() % 129), rng()); break;
        default: frame[y * W + rng() % W] = rng() | 0xFF000000u; break;
      }
    }
    Plane cached, fresh;
    fill_sides(*running, frame, {}, s, cached, f % 2 == 1, {}, {});
    auto new_cache = std::make_unique<SideFillCache>();
    fill_sides(*new_cache, frame, {}, s, fresh, f % 2 == 1, {}, {});
    ASSERT_EQ(cached, fresh) << f;
  }
}

TEST(Sides, PeriodScoresVectorEqualsScalar) {
  std::mt19937 rng(12);
  for (int round = 0; round < 50; ++round) {
    uint32_t edge[192];
    for (auto& v : edge) v = rng() & (round % 2 ? 0xFF0F0F0Fu : 0xFFFFFFFFu);
    float a[129], b[129];
    side_period_scores_scalar(edge, a);
    side_period_scores(edge, b);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << round;
  }
}

// The backdrop against scipy's box filter in double precision.
TEST(Sides, BlurredBackdropMatchesScipy) {
  const int s = 120;
  Plane p(W * H);
  std::mt19937 rng(13);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      p[y * W + x] = 0xFF000000u | uint32_t((x * 255 / W) << 16 | ((y / 24) % 2 * 200) << 8 | (rng() % 256));
  std::vector<uint8_t> flags(H, 0);
  for (int y = 100; y < 300; ++y) flags[y] = line_picture;
  auto cache = std::make_unique<SideFillCache>();
  Plane out;
  fill_sides(*cache, p, {}, s, out, false, {}, flags);
  const int w = W + 2 * s;
  EXPECT_EQ(out[150 * w + 3], cache->backdrop[150 * w + 3]);
  EXPECT_EQ(out[150 * w + w - 1], cache->backdrop[150 * w + w - 1]);
  EXPECT_EQ(out[150 * w + s], p[150 * W]);  // the middle stays the plane
  EXPECT_EQ(out[50 * w + 3], 0u);           // an unflagged line keeps its empty side

  const fs::path dir = temp_dir("backdrop");
  write_array(dir / "plane", p.data(), p.size());
  write_array(dir / "backdrop", cache->backdrop.data(), cache->backdrop.size());
  EXPECT_EQ(run_python("backdrop_oracle.py", (dir / "plane").string() + " " + (dir / "backdrop").string() + " " +
                                                 std::to_string(s)),
            0);
  fs::remove_all(dir);

  // The same plane and width reuse the backdrop; another width rebuilds it.
  cache->backdrop[150 * w + 3] = 0x12345678;
  fill_sides(*cache, p, {}, s, out, false, {}, flags);
  EXPECT_EQ(out[150 * w + 3], 0x12345678u);
  fill_sides(*cache, p, {}, s - 1, out, false, {}, flags);
  EXPECT_EQ(cache->backdrop.size(), size_t(W + 2 * s - 2) * H);
}

TEST(Sides, GradientBehindBlankHudCells) {
  const int s = 30;
  struct Case {
    const char* what;
    int outer, inner;        // greys at distances 0..3 and 12..15 of the blank lines
    int first, last;         // the blank-flagged lines
    uint32_t at_screen, at_corner;  // distance 1 and distance s
  };
  // Outer 64, inner 112: slope 4, t = n / 24, value 64 (1 - 1.5t + 0.5t^3).
  const Case cases[] = {
      {"flat", 0x50, 0x50, 90, 110, grey(0x50), grey(0x50)},
      {"fading", 64, 112, 90, 110, grey(60), 0xFF000000u},
      {"far away", 0x50, 0x50, 30, 30, grey(0x50), grey(0x50)},
      {"none", 0x50, 0x50, 0, -1, 0xFF000000u, 0xFF000000u},
  };
  for (const Case& c : cases) {
    Plane p = noise_plane(14);
    std::vector<uint8_t> flags(H, 0);
    for (int y = c.first; y <= c.last; ++y) {
      flags[y] = line_blank_left | line_hud_left;
      for (int k = 0; k < 16; ++k) p[y * W + k] = grey(k < 4 ? c.outer : k >= 12 ? c.inner : 0x99);
    }
    std::vector<uint32_t> hud(2 * s * H, 0);
    double reference[3] = {};
    uint32_t dest[s];
    edge_gradient(p, flags, hud, reference, 100, 0, s, dest);
    EXPECT_EQ(dest[s - 1], c.at_screen) << c.what;
    EXPECT_EQ(dest[0], c.at_corner) << c.what;
  }

  // A coloured edge passes only with a reference hue near its own.
  Plane p = noise_plane(15);
  std::vector<uint8_t> flags(H, 0);
  const uint32_t red = 0xFFC82828;
  for (int y = 95; y <= 105; ++y) {
    flags[y] = line_blank_left | line_hud_left;
    for (int k = 0; k < 16; ++k) p[y * W + k] = red;
  }
  std::vector<uint32_t> hud(2 * s * H, 0);
  uint32_t dest[s];
  const double reddish[3] = {40, 40, 200}, flat[3] = {100, 100, 100};
  edge_gradient(p, flags, hud, reddish, 100, 0, s, dest);
  EXPECT_EQ(dest[0], red);
  edge_gradient(p, flags, hud, flat, 100, 0, s, dest);
  EXPECT_EQ(dest[0], 0xFF000000u);
  // A line whose HUD side shows something does not contribute.
  for (int y = 95; y <= 105; ++y) hud[y * 2 * s + 3] = 0xFFFFFFFF;
  edge_gradient(p, flags, hud, reddish, 100, 0, s, dest);
  EXPECT_EQ(dest[0], 0xFF000000u);

  // In the fill: the HUD side's opaque pixels over the gradient; a line with cells and no blank
  // takes its HUD side as it is.
  std::vector<uint32_t> tiles(2 * s * H, 0);
  std::fill(hud.begin(), hud.end(), 0);
  hud[100 * 2 * s + s - 1] = 0xFF123456;  // line 100, column -1
  hud[200 * 2 * s + s] = 0xFF654321;      // line 200, column 496
  flags[200] = line_hud_right;
  auto cache = std::make_unique<SideFillCache>();
  Plane out;
  fill_sides(*cache, p, tiles, s, out, false, hud, flags);
  EXPECT_EQ(left_at(out, s, 100, 0), 0xFF123456u);
  EXPECT_EQ(left_at(out, s, 100, 1), red);
  EXPECT_EQ(right_at(out, s, 200, 0), 0xFF654321u);
  EXPECT_EQ(right_at(out, s, 200, 1), 0u);
}

}  // namespace
}  // namespace m3
