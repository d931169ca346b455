// The tile generator's 2D work per frame: the 384 lines of a frame, the side filling of the frame
// end, the composition and the shift estimate. The memories are random (4-bit tiles, random
// scrolls and masks), not tuned to the code.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "m3/tiles/compose.hpp"
#include "m3/tiles/hud_corners.hpp"
#include "m3/tiles/shift_2d.hpp"
#include "m3/tiles/side_fill.hpp"
#include "m3/tiles/tile_frame.hpp"
#include "m3/tiles/tile_memory.hpp"
#include "m3/tiles/tile_renderer.hpp"

namespace {

using namespace m3;

constexpr int wide_side = 207;

struct Memory {
  std::vector<uint8_t> vram = std::vector<uint8_t>(tile_memory_size);
  uint32_t regs[64] = {};
  std::unique_ptr<HudCorners> hud = std::make_unique<HudCorners>();

  explicit Memory(uint32_t seed) {
    std::mt19937 rng(seed);
    for (auto& b : vram) b = uint8_t(rng());
    // A palette with a share of transparent colours, as a game's.
    for (uint32_t i = 0; i < 32768; ++i) {
      const uint16_t c = uint16_t(rng() % 10 == 0 ? 0x8000 | rng() : rng() & 0x7FFF);
      vram[palette_base + 4 * i + 2] = uint8_t(c >> 8);
      vram[palette_base + 4 * i + 3] = uint8_t(c);
    }
    auto reg = [&](int k, uint32_t v) { regs[k] = __builtin_bswap32(v); };
    reg(reg_layer_config, 0xF000 | 0x0500);  // 4-bit tiles; layers 0 and 2 in front
    reg(reg_colour_offset, rng() & 0x0F0F0F);
    reg(reg_colour_offset + 1, rng() & 0x0F0F0F);
    for (int L = 0; L < 4; ++L) reg(reg_scroll + L, 0x80000000u | (rng() & 0x01FF03FF));
    // HUD cells on both sides of some rows and moves on a few runs of columns.
    for (int L = 0; L < 4; ++L) {
      for (int row = 0; row < 64; row += 3) {
        for (int i = 1; i <= 26; i += 2) {
          hud->put_tile(L, row, -i, uint16_t(rng()), 50);
          hud->put_tile(L, row, 61 + i, uint16_t(rng()), 51);
        }
        hud->put_blank(L, row, -2, 52);
        for (int c = 2; c < 10; ++c) hud->id_at(L, row, c) = 5;
        for (int c = 50; c < 58; ++c) hud->id_at(L, row, c) = 6;
      }
      hud->end_layer(L);
    }
  }
  TileView view() const { return {vram.data(), vram.size()}; }
  void unscrolled() {
    for (int L = 0; L < 4; ++L) regs[reg_scroll + L] = __builtin_bswap32(0x80000000u);
  }
};

void frame(TileRenderer& r, const Memory& m, const HudCorners* hud) {
  r.reset_frame();
  for (int y = 0; y < TileRenderer::height; ++y) r.render_line(m.view(), m.regs, y, hud);
}

void BM_TileFrameLines(benchmark::State& state) {
  const int s = int(state.range(0));
  const bool with_hud = state.range(1) != 0;
  Memory m(1);
  if (state.range(1) == 1) m.unscrolled();  // HUD cells count only on unscrolled layers
  TileRenderer r;
  r.request_side_width(s);
  r.request_hud_width(with_hud ? s : 0);
  for (auto _ : state) {
    frame(r, m, with_hud ? m.hud.get() : nullptr);
    benchmark::DoNotOptimize(r.plane(0).data());
  }
  static const char* const labels[] = {"no HUD record", "HUD record, unscrolled layers", "HUD record, scrolled layers"};
  state.SetLabel(labels[state.range(1)]);
}
BENCHMARK(BM_TileFrameLines)
    ->Args({0, 0})
    ->Args({wide_side, 0})
    ->Args({wide_side, 1})
    ->Args({wide_side, 2})
    ->Unit(benchmark::kMillisecond);

// The frame end's side filling of one plane: the same screen each frame, or a new one each frame.
void BM_TileFillSides(benchmark::State& state) {
  const bool changing = state.range(0);
  const bool above = state.range(1);
  std::vector<Memory> memories;
  for (uint32_t seed = 0; seed < 4; ++seed) memories.emplace_back(seed + 10);
  std::vector<std::unique_ptr<TileRenderer>> renderers;
  for (auto& m : memories) {
    renderers.push_back(std::make_unique<TileRenderer>());
    renderers.back()->request_side_width(wide_side);
    frame(*renderers.back(), m, nullptr);
  }
  auto cache = std::make_unique<SideFillCache>();
  std::vector<uint32_t> out;
  size_t n = 0;
  const int p = above ? 1 : 0;
  for (auto _ : state) {
    const TileRenderer& r = *renderers[changing ? n++ % renderers.size() : 0];
    fill_sides(*cache, r.plane(p), r.tile_sides(p), wide_side, out, above, r.hud_sides(p), r.line_flags(p));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(changing ? "changing screen" : "steady screen");
}
BENCHMARK(BM_TileFillSides)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

// The worst change: an opaque screen that is new every frame, so every line is analysed again and
// the period search runs its 64 lines on each side.
void BM_TileFillSidesOpaqueChanging(benchmark::State& state) {
  std::vector<std::vector<uint32_t>> planes(4, std::vector<uint32_t>(496 * 384));
  std::mt19937 rng(30);
  for (auto& p : planes)
    for (auto& v : p) v = rng() | 0xFF000000u;
  auto cache = std::make_unique<SideFillCache>();
  std::vector<uint32_t> out;
  size_t n = 0;
  for (auto _ : state) {
    fill_sides(*cache, planes[n++ % planes.size()], {}, wide_side, out, false, {}, {});
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_TileFillSidesOpaqueChanging)->Unit(benchmark::kMillisecond);

std::vector<uint32_t> random_picture(size_t n, uint32_t seed, bool with_coverage) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> p(n);
  for (auto& v : p) {
    const uint32_t r = rng();
    if (with_coverage) {
      v = r % 3 == 0 ? r & 0x00FFFFFF : r % 3 == 1 ? r | 0xFF000000u : r;  // none, full, partial
    } else {
      v = r % 2 ? 0 : r | 0xFF000000u;
    }
  }
  return p;
}

void BM_TileComposeWide(benchmark::State& state) {
  const bool vector = state.range(0);
  const size_t n = size_t(496 + 2 * wide_side) * 384;
  const auto below = random_picture(n, 1, false), above = random_picture(n, 2, false);
  auto picture = random_picture(n, 3, true);
  std::vector<uint32_t> out(n);
  for (auto _ : state) {
    if (vector) {
      compose_2d_wide(out, below, above, picture, wide_side);
    } else {
      compose_row_scalar(out.data(), below.data(), above.data(), picture.data(), n);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(vector ? "compose_2d_wide (SSE2)" : "scalar rule over the same pixels");
}
BENCHMARK(BM_TileComposeWide)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_TileShift(benchmark::State& state) {
  Memory m(20);
  TileRenderer r;
  frame(r, m, nullptr);
  const std::vector<uint32_t> earlier(r.plane(0).begin(), r.plane(0).end());
  // The next frame: layer scrolled by 3 to the right and 2 down.
  m.regs[reg_scroll + 1] = __builtin_bswap32(__builtin_bswap32(m.regs[reg_scroll + 1]) + 0x00020003);
  frame(r, m, nullptr);
  const std::vector<uint32_t> later(r.plane(0).begin(), r.plane(0).end());
  int dx = 0, dy = 0;
  for (auto _ : state) benchmark::DoNotOptimize(find_2d_shift(earlier, later, 0, 0x00020003, dx, dy));
}
BENCHMARK(BM_TileShift)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
