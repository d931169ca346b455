// What motion smoothing costs: the match of one frame pair on the matcher thread (against the
// frame's 17.384 ms), the blend and the guess for one picture (against a 144 Hz picture's 6.9 ms,
// beside a plain copy of frame b, their floor), and the hand-over's post (with its copy of the
// scene) and take. Scenes come from the closed-form motion generator with seeds the tests don't use.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "m3/smoothing/smooth_matcher.hpp"
#include "m3/smoothing/tests/motion_gen.hpp"

namespace {

using m3::motion::MotionConfig;
using m3::motion::MotionScene;

// 500 model draws on 2 viewports, 8 + 8 bodies, 40 effects and 40 limb draws of 200 vertices.
MotionConfig match_config() {
  return {.seed = 101,
          .viewports = 2,
          .scenery = 140,
          .movers = 140,
          .bodies = 8,
          .bone_models = 20,
          .limbs = 5,
          .followers = 20,
          .quads = 4,
          .limb_quads = 50,
          .effects = 40,
          .second_bodies = true};
}

// 500 draws of 30 quads: 15,000 polygons and 60,000 vertices.
MotionConfig blend_config() {
  return {.seed = 202,
          .viewports = 2,
          .scenery = 180,
          .movers = 180,
          .bodies = 6,
          .bone_models = 20,
          .limbs = 0,
          .followers = 20,
          .quads = 30};
}

struct Pair {
  Pair(const MotionConfig& c) {
    const MotionScene gen(c);
    gen.make(10, a);
    gen.make(11, b);
  }
  m3::Real3dScene a, b;
};

void BM_match_frames(benchmark::State& state) {
  const Pair p(match_config());
  m3::FrameMatch match;
  for (auto _ : state) benchmark::DoNotOptimize(m3::match_frames(match, p.a, p.b, true));
  const auto n = m3::placement_counts(match);
  state.counters["draws"] = double(p.b.models.size());
  state.counters["vertices"] = double(p.b.vertices.size());
  state.counters["blend"] = n[1];
  state.counters["on_bone"] = n[4];
  state.counters["effect"] = n[5];
}
BENCHMARK(BM_match_frames)->Unit(benchmark::kMillisecond);

void BM_copy_frame_b(benchmark::State& state) {
  const Pair p(blend_config());
  m3::Real3dScene out;
  for (auto _ : state) {
    out = p.b;
    benchmark::ClobberMemory();
  }
  state.counters["polygons"] = double(p.b.polygons.size());
  state.counters["vertices"] = double(p.b.vertices.size());
}
BENCHMARK(BM_copy_frame_b)->Unit(benchmark::kMillisecond);

void BM_blend_frames(benchmark::State& state) {
  const Pair p(blend_config());
  m3::FrameMatch match;
  m3::match_frames(match, p.a, p.b, true);
  m3::Real3dScene out;
  float t = 0;
  for (auto _ : state) {
    m3::blend_frames(match, t, out);
    t = t > 0.9f ? 0 : t + 0.13f;
    benchmark::ClobberMemory();
  }
  state.counters["links"] = double(match.model_links.size());
}
BENCHMARK(BM_blend_frames)->Unit(benchmark::kMillisecond);

void BM_guess_between_frames(benchmark::State& state) {
  MotionConfig c = blend_config();
  c.camera_still = true;
  const Pair p(c);
  m3::Real3dScene out;
  float t = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m3::guess_between_frames(p.a, p.b, t, out));
    t = t > 0.9f ? 0 : t + 0.13f;
  }
}
BENCHMARK(BM_guess_between_frames)->Unit(benchmark::kMillisecond);

// post copies the scene into a new job, then holds the lock for two pointer moves.
void BM_post(benchmark::State& state) {
  const Pair p(blend_config());
  // The thread sleeps in its hook, so posts only replace the pending job.
  std::atomic<bool> done{false};
  m3::SmoothMatcher matcher([&](uint64_t) {
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  uint64_t f = 0;
  for (auto _ : state) matcher.post(p.b, ++f, 0, true);
  done = true;
}
BENCHMARK(BM_post)->Unit(benchmark::kMicrosecond);

// The same with an empty scene: the job's allocation and the lock, an upper bound of the lock's hold.
void BM_post_empty_scene(benchmark::State& state) {
  std::atomic<bool> done{false};
  m3::SmoothMatcher matcher([&](uint64_t) {
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  const m3::Real3dScene empty;
  uint64_t f = 0;
  for (auto _ : state) matcher.post(empty, ++f, 0, true);
  done = true;
}
BENCHMARK(BM_post_empty_scene)->Unit(benchmark::kMicrosecond);

void BM_copy_scene_for_post(benchmark::State& state) {
  const Pair p(blend_config());
  for (auto _ : state) {
    m3::Real3dScene copy = p.b;
    benchmark::DoNotOptimize(copy.vertices.data());
  }
}
BENCHMARK(BM_copy_scene_for_post)->Unit(benchmark::kMicrosecond);

void BM_take_nothing_ready(benchmark::State& state) {
  m3::SmoothMatcher matcher;
  std::unique_ptr<m3::MatchResult> slot;
  for (auto _ : state) {
    matcher.take(slot);
    benchmark::DoNotOptimize(slot);
  }
}
BENCHMARK(BM_take_nothing_ready)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
