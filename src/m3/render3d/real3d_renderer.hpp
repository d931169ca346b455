// The Real3D picture drawn on the processor: the "3D in software" path, the picture of a board that
// isn't shown, and the GPU renderer's reference. One frame: the scene builder fills the scene from
// the device, set-up clips and projects every polygon into triangle records on the calling thread,
// and 1 to N row workers draw interleaved rows (row y belongs to worker y mod N): the background
// fill, the passes and the layer resolve, each worker touching only its own rows of every plane,
// so no locks are needed and the picture is the same at any worker count.
//
// The steps read like the GPU scene shaders' and share their names (sample_texture, level_sample,
// axis_taps, spread, lerp8, fast_log2, light_and_fog), so both renderers can be read side by side.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "m3/real3d/real3d.hpp"
#include "m3/real3d/scene.hpp"
#include "m3/real3d/scene_builder.hpp"

namespace m3 {

// A value interpolated linearly over the screen: a × (x + 0.5) + b × (y + 0.5) + c at pixel (x, y),
// summed as a × cx + (b × cy + c) everywhere, so that a row's part can be taken once and every
// pixel still gets the same value.
struct Plane {
  float a = 0, b = 0, c = 0;
  float row(float cy) const { return b * cy + c; }
  float at(float cx, float cy) const { return a * cx + row(cy); }
};

struct TriangleSetup {
  Real3dScene::Polygon polygon;  // a copy, so the rows never look back into the scene for flags
  int32_t x_begin = 0, x_end = 0;  // columns x_begin <= x < x_end
  int32_t y_begin = 0, y_end = 0;
  Plane b1, b2;  // barycentric weights of the second and third corner; the first is 1 - b1 - b2
  Plane inv_w;
  Plane shade_w;
  Plane u_w, v_w;
  Plane nx_w, ny_w, nz_w;
  int32_t quad = -1;  // index into the renderer's quads, or -1
};

// A four-sided polygon kept whole: its corners on the screen and their attributes, interpolated
// over all four corners at once.
struct QuadSetup {
  float x[4] = {}, y[4] = {};
  float inv_w[4] = {};
  float attributes[4][6] = {};  // per corner: u, v, shade, nx, ny, nz (not divided by w)
};

struct QuadSample {
  float inv_w = 0;
  float attributes[6] = {};
};

// Mean value coordinates of a pixel centre over a whole quad; false when the centre is outside.
bool quad_attributes(const QuadSetup& q, float px, float py, QuadSample& out);
// The same, leaving out the six attributes unless asked for (the depth tests need 1/w alone).
bool quad_depth(const QuadSetup& q, float px, float py, QuadSample& out, bool attributes);

// The vertex a + (b - a) × t, every field.
Real3dScene::Vertex lerp_vertex(const Real3dScene::Vertex& a, const Real3dScene::Vertex& b, float t);

// What one render took, for qdev and the benchmark.
struct RenderTimes {
  double build_ms = 0;  // the scene builder
  double setup_ms = 0;  // polygon set-up and the pass lists, on the calling thread
  double rows_ms = 0;   // the row workers, until the last has finished
};

class RowPool;

class Real3dRenderer {
 public:
  static constexpr int32_t width = 496;
  static constexpr int32_t height = 384;
  static constexpr size_t pixels = size_t(width) * height;
  static constexpr int max_clipped = 9;  // corners a clipping stage keeps

  // A count below 1 takes the hardware's thread count (1 when it reports none), at most 8.
  static int32_t choose_workers(int32_t requested, uint32_t hardware_threads);

  explicit Real3dRenderer(int32_t requested_workers,
                          uint32_t hardware_threads = std::thread::hardware_concurrency());
  ~Real3dRenderer();
  Real3dRenderer(const Real3dRenderer&) = delete;
  Real3dRenderer& operator=(const Real3dRenderer&) = delete;

  // Builds the device's scene and draws it into colour.
  void render(const Real3d& device);
  // Draws the scene as it stands (everything of render after the build): for tools and tests that
  // make a scene themselves. The device gives the texture sheet.
  void draw_scene(const Real3d& device);

  void setup_polygon(const Real3dScene::Polygon& polygon);
  void setup_triangle(const Real3dScene::Polygon& polygon, const Real3dScene::Vertex& a, const Real3dScene::Vertex& b,
                      const Real3dScene::Vertex& c, int32_t quad);
  // Worker j of n: every row y with y mod n = j, all passes, then the resolve of those rows.
  void draw_rows(int32_t j, int32_t n);

  const Real3d* device = nullptr;
  Real3dSceneBuilder builder;
  Real3dScene scene;
  std::vector<TriangleSetup> triangles;
  std::vector<QuadSetup> quads;
  bool whole_quads = false;
  std::vector<uint64_t> group_starts;
  int32_t workers = 1;
  std::vector<uint32_t> colour;
  std::vector<float> depth;
  std::vector<float> layer_depth;
  std::vector<uint8_t> decal_marks;
  std::vector<uint32_t> layer0;
  std::vector<uint32_t> layer1;

  RenderTimes times;

 private:
  static constexpr uint32_t no_winner = 0xFFFFFFFF;
  static bool needs_texel(const Real3dScene::Polygon& p);
  void visit_triangle(uint32_t index, int32_t j, int32_t n, int pass);
  void shade_winners(int32_t j, int32_t n, int pass);
  // The triangles of each group, sub-pass and pass (opaque, layer 0, layer 1) in drawing order.
  void plan_passes();

  SceneLightPick light_pick_;
  std::vector<uint32_t> pass_order_[4][2][3];
  uint8_t sub_passes_[4] = {};

  Real3dScene::Vertex clip_buffers_[2][max_clipped];
  std::vector<uint32_t> winner_;  // per pixel, the triangle a pass ends with there, or no_winner

  std::unique_ptr<RowPool> pool_;
};

}  // namespace m3
