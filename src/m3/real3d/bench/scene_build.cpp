// How fast a picture's scene is built: the generated heavy scene (about 10,000 visible polygons,
// textured, lit and fogged, three layers deep) from cached VROM models and, beside it, the same
// scene from polygon-RAM models, decoded at every placement; and the game RAM readers on a frame
// that didn't change. Figures: polygons a second and the time of one call.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "m3/real3d/game_ram.hpp"
#include "m3/real3d/scene_builder.hpp"
#include "m3/real3d/tests/scene_expect.hpp"

namespace {

// Made by the tests (ctest), which the benchmarks don't run.
std::filesystem::path fixtures() { return std::filesystem::path(QUARREND_BINARY_DIR) / "fixtures" / "real3d"; }

void build_heavy(benchmark::State& state, const char* name) {
  const auto d = m3::testing::load_dump(fixtures(), name);
  m3::Real3dSceneBuilder builder;
  builder.set_extra_width(64);
  m3::Real3dScene scene;
  builder.build(*d.device, scene);  // warms the model cache, as every frame after the first finds it
  for (auto _ : state) {
    builder.build(*d.device, scene);
    benchmark::DoNotOptimize(scene.vertices.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * scene.counters.polygons_seen);
  state.counters["polygons"] = double(scene.polygons.size());
  state.counters["vertices"] = double(scene.vertices.size());
}
BENCHMARK_CAPTURE(build_heavy, vrom_cached, "heavy")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(build_heavy, polygon_ram, "heavy_ram")->Unit(benchmark::kMicrosecond);

void put_be32(std::vector<uint8_t>& ram, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) ram[at + k] = uint8_t(v >> (24 - 8 * k));
}

// A game RAM with every body slot taken, a full effect table and a full model address table.
std::vector<uint8_t> busy_ram() {
  std::vector<uint8_t> ram(0x800000);
  for (uint32_t i = 0; i < 20; ++i) {
    const uint32_t slot = 0x1A0000 + i * 0x4000;
    put_be32(ram, slot, i + 1);
    for (uint32_t w = 0; w < 240; ++w) put_be32(ram, slot + 0x35C + 4 * w, 0x3F800000 + (i << 12) + w);
  }
  put_be32(ram, 0x104058, 0x150000);
  for (uint32_t e = 0; e < 40; ++e) {
    ram[0x150000 + 24 * e + 0x0D] = 1;
    put_be32(ram, 0x150000 + 24 * e, 0x40000000 + e);
  }
  for (uint32_t i = 0; i < m3::ModelNames::model_count; ++i)
    put_be32(ram, m3::ModelNames::table_address + 4 * i, 0x800000 + 10 * i);
  return ram;
}

void refresh_and_read_unchanged(benchmark::State& state) {
  const std::vector<uint8_t> ram = busy_ram();
  m3::ModelNames names;
  m3::FrameReader reader;
  m3::Real3dScene scene;
  names.refresh(ram);
  reader.read(ram, scene);
  for (auto _ : state) {
    names.refresh(ram);
    reader.read(ram, scene);
    benchmark::DoNotOptimize(scene.body_list.data());
  }
}
BENCHMARK(refresh_and_read_unchanged)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
