// How fast the software 3D renderer draws the generated heavy scene (about 10,000 textured, lit
// and fogged polygons placed back to front, some translucent, three layers deep) on 1, 2, 4 and 8
// workers: the whole render, and apart the scene build, the serial set-up (polygon set-up and the
// background) and the row workers. A second case draws the same scene with its quads kept whole.
// Figures: the time of one render and, as counters, the mean milliseconds of each part and the
// serial share (build and set-up over the whole).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "m3/render3d/real3d_renderer.hpp"
#include "m3/real3d/tests/scene_expect.hpp"

namespace {

// Made by the tests (ctest), which the benchmarks don't run.
std::filesystem::path fixtures() { return std::filesystem::path(QUARREND_BINARY_DIR) / "fixtures" / "real3d"; }

void render_heavy(benchmark::State& state, bool whole_quads) {
  static const auto d = m3::testing::load_dump(fixtures(), "heavy");
  m3::Real3dRenderer r(int32_t(state.range(0)));
  r.whole_quads = whole_quads;
  r.render(*d.device);  // the first frame grows the lists and starts the pool
  double build = 0, setup = 0, rows = 0;
  for (auto _ : state) {
    r.render(*d.device);
    build += r.times.build_ms;
    setup += r.times.setup_ms;
    rows += r.times.rows_ms;
    benchmark::DoNotOptimize(r.colour.data());
  }
  const double n = double(state.iterations());
  state.counters["build_ms"] = build / n;
  state.counters["setup_ms"] = setup / n;
  state.counters["rows_ms"] = rows / n;
  state.counters["serial_share"] = (build + setup) / (build + setup + rows);
  state.counters["triangles"] = double(r.triangles.size());
  state.counters["quads"] = double(r.quads.size());
}
BENCHMARK_CAPTURE(render_heavy, triangles, false)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(render_heavy, whole_quads, true)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
