// How fast the software 3D renderer draws the generated heavy scene (about 10,000 textured, lit
// and fogged polygons placed back to front, some translucent, three layers deep) on 1, 2, 4 and 8
// workers: the whole render, and apart the scene build, the serial set-up (polygon set-up and the
// background) and the row workers. A second case draws the same scene with its quads kept whole.
// Figures: the time of one render and, as counters, the mean milliseconds of each part and the
// serial share (build and set-up over the whole).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "m3/render3d/real3d_renderer.hpp"

namespace {

std::vector<uint8_t> file_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

struct Dump {
  std::vector<uint8_t> vrom;
  std::unique_ptr<m3::Real3d> device;
  explicit Dump(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(QUARREND_BINARY_DIR) / "fixtures" / "real3d";
    vrom = file_bytes(dir / (name + ".vrom"));
    device = std::make_unique<m3::Real3d>(vrom.data(), vrom.size());
    std::string message;
    if (!device->read_frame_dump(file_bytes(dir / (name + ".dump")), m3::frame_dump_game_tag, message))
      throw std::runtime_error(name + ": " + message + " (build the tests' fixtures first)");
  }
};

void render_heavy(benchmark::State& state, bool whole_quads) {
  static const Dump d("heavy");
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
