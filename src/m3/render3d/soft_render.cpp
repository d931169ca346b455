// The frame job: the build and the set-up on the calling thread, then the rows (background,
// passes, resolve) on the workers. The workers are a pool kept across frames (starting eight
// threads and their signal stacks every frame would cost more than some frames take); the calling
// thread draws share 0 itself, and render returns only when every share is done.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "m3/render3d/real3d_renderer.hpp"
#include "m3/render3d/soft_texture.hpp"
#include "platform/thread.hpp"

namespace m3 {

class RowPool {
 public:
  RowPool(Real3dRenderer& renderer, int32_t n) : renderer_(renderer), n_(n) {
    for (int32_t j = 1; j < n; ++j) threads_.emplace_back([this, j] { loop(j); });
  }
  ~RowPool() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    start_.notify_all();
    for (auto& t : threads_) t.join();
  }
  int32_t size() const { return n_; }

  void run() {
    {
      std::lock_guard lock(mutex_);
      ++frame_;
      remaining_ = n_ - 1;
    }
    start_.notify_all();
    renderer_.draw_rows(0, n_);
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return remaining_ == 0; });
  }

 private:
  void loop(int32_t j) {
    platform::name_this_thread("r3d rows", "a software 3D row worker");
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        start_.wait(lock, [&] { return stop_ || frame_ != seen; });
        if (stop_) return;
        seen = frame_;
      }
      renderer_.draw_rows(j, n_);
      std::lock_guard lock(mutex_);
      if (--remaining_ == 0) done_.notify_one();
    }
  }

  Real3dRenderer& renderer_;
  const int32_t n_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  uint64_t frame_ = 0;
  int32_t remaining_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

int32_t Real3dRenderer::choose_workers(int32_t requested, uint32_t hardware_threads) {
  if (requested >= 1) return requested;
  return int32_t(std::clamp(hardware_threads, 1u, 8u));
}

Real3dRenderer::Real3dRenderer(int32_t requested_workers, uint32_t hardware_threads)
    : workers(choose_workers(requested_workers, hardware_threads)),
      colour(pixels),
      depth(pixels),
      layer_depth(pixels),
      decal_marks(pixels),
      layer0(pixels),
      layer1(pixels),
      winner_(pixels, no_winner) {}

Real3dRenderer::~Real3dRenderer() = default;

namespace {

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

void Real3dRenderer::render(const Real3d& d) {
  const auto start = std::chrono::steady_clock::now();
  device = &d;
  builder.build(d, scene);
  times.build_ms = ms_since(start);
  draw_scene(d);
}

void Real3dRenderer::draw_scene(const Real3d& d) {
  device = &d;
  if (scene.blank) {
    // The frame has no 3D: opaque white, as the GPU path clears it.
    std::fill(colour.begin(), colour.end(), 0xFFFFFFFFu);
    times.setup_ms = times.rows_ms = 0;
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  triangles.clear();
  quads.clear();
  group_starts.clear();
  texel_decode_tables();  // built here once, not by the first worker that samples
  // Polygons come ordered by priority; one out of that order ends the list.
  size_t next = 0;
  for (int32_t p = 0; p < 4; ++p) {
    group_starts.push_back(triangles.size());
    for (; next < scene.polygons.size() && scene.polygons[next].priority == p; ++next)
      setup_polygon(scene.polygons[next]);
  }
  plan_passes();
  // Each worker clears its rows of colour and lays their background down: the same plane as
  // clearing and filling it here, without the serial pass over it.
  light_pick_ = pick_lights(scene);
  times.setup_ms = ms_since(start);

  const auto rows = std::chrono::steady_clock::now();
  if (workers < 2) {
    pool_.reset();
    draw_rows(0, 1);
  } else {
    if (!pool_ || pool_->size() != workers) {
      pool_.reset();
      pool_ = std::make_unique<RowPool>(*this, workers);
    }
    pool_->run();
  }
  times.rows_ms = ms_since(rows);
}

}  // namespace m3
