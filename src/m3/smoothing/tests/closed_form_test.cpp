// The matcher and the blenders on motion known in closed form (motion_gen.hpp): the in-between
// scene of the pair (tau 0, 1) at t must be the scene at tau = t, vertex for vertex.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "m3/smoothing/frame_match.hpp"
#include "m3/smoothing/tests/motion_gen.hpp"

namespace m3 {
namespace {

using motion::MotionConfig;
using motion::MotionScene;

struct Gap {
  double position = 0, normal = 0, light = 0;
};

// Gives the largest difference of any single component, not a distance: a vertex off by (0.003,
// 0.004, 0) counts as 0.004, not 0.005. Unequal vertex counts fail the test, and the loop then
// stays within the shorter list.
Gap largest_gap(const Real3dScene& got, const Real3dScene& want) {
  Gap g;
  EXPECT_EQ(got.vertices.size(), want.vertices.size());
  for (size_t i = 0; i < got.vertices.size() && i < want.vertices.size(); ++i) {
    const auto &p = got.vertices[i], &q = want.vertices[i];
    g.position = std::max(
        {g.position, double(std::fabs(p.x - q.x)), double(std::fabs(p.y - q.y)), double(std::fabs(p.z - q.z))});
    g.normal = std::max(
        {g.normal, double(std::fabs(p.nx - q.nx)), double(std::fabs(p.ny - q.ny)), double(std::fabs(p.nz - q.nz))});
    // A NaN difference compares false and would drop out of std::max unnoticed, so a non-finite x
    // or nx forces an infinite gap, which no later vertex can lower.
    if (!std::isfinite(p.x) || !std::isfinite(p.nx)) g.position = INFINITY;
  }
  for (size_t k = 0; k < got.viewports.size() && k < want.viewports.size(); ++k)
    g.light = std::max({g.light, double(std::fabs(got.viewports[k].dir_x - want.viewports[k].dir_x)),
                        double(std::fabs(got.viewports[k].dir_y - want.viewports[k].dir_y)),
                        double(std::fabs(got.viewports[k].dir_z - want.viewports[k].dir_z))});
  return g;
}

// Each case makes the scenes at tau 0 and 1, checks how the matcher linked every draw, then
// compares blends at several t with the scene generated directly at that tau.
TEST(ClosedFormMotion, BlendGivesTheSceneInBetween) {
  const struct {
    const char* what;
    MotionConfig config;
  } cases[] = {
      {"everything", {}},
      {"one viewport, many quads", {.seed = 7, .viewports = 1, .quads = 9}},
      {"still camera", {.seed = 3, .camera_still = true}},
      {"bodies only", {.seed = 11, .scenery = 0, .movers = 0, .bodies = 8, .followers = 0}},
      {"sprites on effect records under a still camera", {.seed = 13, .effects = 6, .camera_still = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MotionScene gen(c.config);
    Real3dScene a, b, want, out;
    gen.make(0, a);
    gen.make(1, b);
    FrameMatch match;
    ASSERT_TRUE(match_frames(match, a, b, true, SmoothSwitches{}, stdout));
    EXPECT_EQ(match.paired_viewports, uint64_t(c.config.viewports));
    EXPECT_EQ(match.body_pairs.size(), size_t(c.config.bodies));
    // The generator emits one draw per thing in a fixed order, so kinds[j] and model_links[j]
    // speak of the same draw, and the numbers must equal the values of Placement.
    const std::vector<int> kinds = gen.expected_kinds();
    ASSERT_EQ(kinds.size(), match.model_links.size());
    for (size_t j = 0; j < kinds.size(); ++j) {
      EXPECT_EQ(int(match.model_links[j].placement), kinds[j]) << "draw " << j;
      // Limb draws on a bone carry their vertices' motion as offsets.
      if (kinds[j] == 5) EXPECT_TRUE(match.model_links[j].anchored) << "draw " << j;
      // Kind 4 covers both rigid models on bones and limbs; the address tells them apart. For body
      // 1 the first rigid model is 0x100020, which keeps a bit under the mask, while its first
      // limb is 0x000820, which gives 0. Only limbs have drifting vertices, and they need one
      // offset for each of the four corners of every quad.
      if (kinds[j] == 4 && (b.models[j].model_address & 0xF00000) == 0)
        EXPECT_EQ(match.model_links[j].vertex_offsets.size(), size_t(b.models[j].polygon_count) * 4) << j;
    }
    // size() is 100, so the tolerance is 0.01, and below t 0.9 showing b unchanged must be off by
    // more than 0.1.
    const double tolerance = 1e-4 * gen.size();
    for (float t : {0.0f, 0.25f, 0.5f, 0.8f, 0.999f}) {
      gen.make(t, want);
      blend_frames(match, t, out);
      const Gap g = largest_gap(out, want);
      EXPECT_LT(g.position, tolerance) << "t " << t;
      // The motion is large enough that showing b instead would fail.
      if (t < 0.9f) EXPECT_GT(largest_gap(b, want).position, 10 * tolerance) << "t " << t;
      EXPECT_LT(g.normal, 1e-4) << "t " << t;
      EXPECT_LT(g.light, 1e-4) << "t " << t;
    }
    blend_frames(match, 1.0f, out);
    EXPECT_LT(largest_gap(out, b).position, tolerance);
  }
}

// With pair_models false no draw gets a motion of its own, so only the generator's still things
// (kind 0) can be compared with the true scene; movers are expected to differ and are skipped.
TEST(ClosedFormMotion, CameraOnlyMovesEveryModelWithItsViewport) {
  MotionConfig config;
  config.seed = 5;
  const MotionScene gen(config);
  Real3dScene a, b, out;
  gen.make(0, a);
  gen.make(1, b);
  FrameMatch match;
  ASSERT_TRUE(match_frames(match, a, b, false, SmoothSwitches{}, stdout));
  for (const ModelLink& l : match.model_links) EXPECT_EQ(l.placement, Placement::as_view);
  // Still scenery is exact under the camera's blend alone.
  Real3dScene want;
  gen.make(0.5, want);
  blend_frames(match, 0.5f, out);
  const std::vector<int> kinds = gen.expected_kinds();
  double gap = 0;
  for (size_t j = 0; j < kinds.size(); ++j) {
    if (kinds[j] != 0) continue;
    const auto& d = b.models[j];
    for (uint32_t p = 0; p < d.polygon_count; ++p)
      for (int k = 0; k < 4; ++k) {
        // Scenes from one generator share the same layout at every tau, so an index found through
        // b's polygons names the same corner in out and want.
        const size_t v = size_t(b.polygons[d.first_polygon + p].first_vertex) + size_t(k);
        gap = std::max(gap, double(std::fabs(out.vertices[v].x - want.vertices[v].x)));
      }
  }
  EXPECT_LT(gap, 1e-4 * gen.size());
}

// The guess works from the two scenes directly, without a FrameMatch. The still camera gives the
// same view at every tau, and with no bodies there are no bone or limb draws, so what moves is the
// movers and their followers.
TEST(ClosedFormMotion, GuessGivesTheSceneInBetweenWithTheCameraStill) {
  MotionConfig config;
  config.seed = 9;
  config.camera_still = true;
  config.bodies = 0;
  const MotionScene gen(config);
  Real3dScene a, b, want, out;
  gen.make(0, a);
  gen.make(1, b);
  for (float t : {0.0f, 0.3f, 0.6f, 0.95f}) {
    ASSERT_TRUE(guess_between_frames(a, b, t, out));
    gen.make(t, want);
    const Gap g = largest_gap(out, want);
    EXPECT_LT(g.position, 1e-4 * gen.size()) << t;
  }
}

TEST(ClosedFormMotion, ANotReadyMatchGivesAPlainCopyOfB) {
  const MotionScene gen(MotionConfig{});
  Real3dScene a, b, out;
  gen.make(0, a);
  gen.make(1, b);
  // Cleared after make(), which sets it to 1. The match must then fail, and the blend must equal b
  // exactly, hence a gap of 0.0 rather than a tolerance.
  b.camera_a.valid = 0;
  FrameMatch match;
  EXPECT_FALSE(match_frames(match, a, b, true, SmoothSwitches{}, stdout));
  blend_frames(match, 0.5f, out);
  EXPECT_EQ(largest_gap(out, b).position, 0.0);
  EXPECT_EQ(out.models.size(), b.models.size());
}

}  // namespace
}  // namespace m3

namespace m3 {
namespace {

// Game memory can hold anything: scenes whose matrices, bones, camera and effect records carry
// NaN, infinities and huge values still match and blend, and a vertex that was a number in b stays
// one in the picture between.
TEST(HostileMotion, ValuesThatArentNumbersAddNoneToThePicture) {
  const motion::MotionScene gen(
      motion::MotionConfig{.seed = 21, .scenery = 8, .movers = 8, .bodies = 3, .followers = 3, .effects = 4});
  std::mt19937 random(77);
  // Besides NaN and the infinities, these include finite values that break once squared in float,
  // as in a length: 1e30 overflows to infinity and 1e-30 underflows to 0.
  const float values[] = {std::nanf(""), INFINITY, -INFINITY, 1e30f, -1e30f, 1e-30f, 0.0f, 3.4e38f};
  for (int round = 0; round < 400; ++round) {
    Real3dScene a, b, out;
    gen.make(0, a);
    gen.make(1, b);
    // Pointers into both scenes' own storage. They stay good only while the vectors they point
    // into are not resized; bodies_put_down, which grows below, is not one of them.
    std::vector<float*> fields;
    for (Real3dScene* s : {&a, &b}) {
      for (auto& vp : s->viewports)
        for (float& f : vp.camera_matrix) fields.push_back(&f);
      for (auto& d : s->models)
        for (float& f : d.matrix) fields.push_back(&f);
      for (auto& body : s->body_list)
        for (auto& bone : body.bones)
          for (float& f : bone) fields.push_back(&f);
      for (auto& e : s->effects) fields.insert(fields.end(), {&e.x, &e.y, &e.z, &e.kind_offset});
      for (float& f : s->camera_a.floats) fields.push_back(&f);
      fields.push_back(&s->camera_a.height_reference);
    }
    if (round % 2) b.bodies_put_down.push_back({float(round % 7), 0, -30});
    // One to six overwrites a round: round 0 makes one, round 5 six, round 6 one again. The same
    // field may be hit twice. Both scenes are generated afresh each round, so damage does not
    // carry over.
    const int hits = 1 + round % 6;
    for (int k = 0; k < hits; ++k)
    {
      const size_t at = std::uniform_int_distribution<size_t>(0, fields.size() - 1)(random);
      *fields[at] = values[random() % 8];
    }
    FrameMatch match;
    // The return value is left unchecked because bad values may rightly make the match fail; the
    // blend must give finite vertices either way.
    match_frames(match, a, b, true, SmoothSwitches{}, stdout);
    // Pass 0 blends through the match and pass 1 guesses from the scenes alone; both are held to
    // the same rule.
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 0) blend_frames(match, 0.4f, out);
      else guess_between_frames(a, b, 0.4f, out);
      for (size_t i = 0; i < b.vertices.size(); ++i) {
        const auto &v = b.vertices[i], &o = out.vertices[i];
        const bool was = std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.nx) &&
                         std::isfinite(v.ny) && std::isfinite(v.nz);
        if (!was) continue;
        ASSERT_TRUE(std::isfinite(o.x) && std::isfinite(o.y) && std::isfinite(o.z) && std::isfinite(o.nx) &&
                    std::isfinite(o.ny) && std::isfinite(o.nz))
            << "round " << round << (pass ? " guess" : " blend") << ", vertex " << i;
      }
      // The light directions are not overwritten above, so a non-finite one in out would have
      // spread from a damaged camera or other record.
      for (size_t k = 0; k < b.viewports.size(); ++k)
        if (std::isfinite(b.viewports[k].dir_x))
          ASSERT_TRUE(std::isfinite(out.viewports[k].dir_x)) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace m3
