// The scene record's two queries: which viewports light and dim the picture, and which quads can
// be drawn flat.
#include "m3/real3d/scene.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace m3 {
namespace {

using Vp = Real3dScene::Viewport;

// Sets the fields the table cases vary by position; the remaining fields keep the values a new
// Viewport has, so two viewports made here share one colour unless a case changes it.
Vp viewport(int32_t priority, float w32_b0 = 0, float w35_abs = 0, float w37_lo = 0, float w37_b2 = 0) {
  Vp v;
  v.priority = priority;
  v.w32_b0 = w32_b0;
  v.w35_abs = w35_abs;
  v.w37_lo = w37_lo;
  v.w37_b2 = w37_b2;
  return v;
}

// One row of the table. In want, -1 stands for no viewport, and the values follow the order of the
// checks in the loop: dim viewport, dim alpha, light viewport, match, match level, match on.
struct LightCase {
  const char* what;
  std::vector<Vp> viewports;
  bool has_polygons;
  uint8_t keep_empty;
  SceneLightPick want;
};

TEST(ScenePickLights, Table) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The w32_b0 of 0.5 makes it a light, the set mask_b entry makes it count as lit, and w36_b2 is
  // the level a match should report.
  Vp lit_match = viewport(1, 0.5f);
  lit_match.mask_b[1] = 1;
  lit_match.w36_b2 = 0.25f;
  // The w35_abs of 2 makes this a fogged match. Its w37_b2 stays 0, so it also dims with alpha 1 -
  // 0 = 1. The values 0.75 and 0.1 differ, so an expected level of 0.75 can't have come from
  // w36_b0.
  Vp fog_match = viewport(0, 0, 2.0f);
  fog_match.w36_b2 = 0.75f;
  fog_match.w36_b0 = 0.1f;
  Vp fog_lit = fog_match;
  fog_lit.mask_b[0] = 1;
  // The light of 0.25 is weaker than lit_match's 0.5, so the pick goes to lit_match; the changed
  // red then keeps this viewport from being its match although it comes first.
  Vp other_colour = lit_match;
  other_colour.colour_r = 0.5f;
  other_colour.w32_b0 = 0.25f;
  Vp nan_w32 = viewport(0, nan);

  // In the first dim case viewport 0 has the lowest w37_b2, 0.1, but sits at level 1 while level 0
  // has viewports. Of those, 2 and 3 tie at 0.4; the earlier one wins and the alpha is 1 - 0.4 =
  // 0.6.
  const LightCase cases[] = {
      {"no viewports", {}, false, 0, {-1, 0, -1, -1, 0, 0}},
      {"dim: the lowest w37_b2 of the first level with viewports",
       {viewport(1, 0, 1, 0, 0.1f), viewport(0, 0, 1, 0, 0.6f), viewport(0, 0, 0, 1, 0.4f), viewport(0, 0, 0, 1, 0.4f)},
       false,
       0,
       {2, 0.6f, -1, -1, 0, 0}},
      {"dim: a level whose viewports all fail stops the search all the same",
       {viewport(0, 0, 0, 0, 0.1f), viewport(1, 0, 1, 0, 0.1f)},
       false,
       0,
       {-1, 0, -1, -1, 0, 0}},
      {"dim: w37_b2 of 1 is not below best", {viewport(0, 0, 1, 0, 1.0f)}, false, 0, {-1, 0, -1, -1, 0, 0}},
      {"light without polygons and keep_empty 0 is dropped", {lit_match}, false, 0, {-1, 0, -1, -1, 0, 0}},
      {"light matches itself: lit with w36_b2", {lit_match}, true, 0, {-1, 0, 0, 0, 0.25f, 1}},
      {"keep_empty keeps the light of an empty scene", {lit_match}, false, 1, {-1, 0, 0, 0, 0.25f, 1}},
      {"light: the largest w32_b0 of the first level that has one",
       {viewport(2, 0.9f), lit_match, viewport(1, 0.75f)},
       true,
       0,
       {-1, 0, 2, 1, 0.25f, 1}},
      {"a fogged match ends the scan, level 0 when it is lit too", {fog_lit, lit_match}, true, 0, {0, 1, 1, 0, 0, 0}},
      {"a fogged match that is not lit keeps its w36_b2", {fog_match, lit_match}, true, 0, {0, 1, 1, 0, 0.75f, 0}},
      {"another colour never matches", {other_colour, lit_match}, true, 0, {-1, 0, 1, 1, 0.25f, 1}},
      {"a NaN w32_b0 is neither dim nor light", {nan_w32}, true, 0, {-1, 0, -1, -1, 0, 0}},
  };
  for (const LightCase& c : cases) {
    Real3dScene scene;
    scene.viewports = c.viewports;
    scene.keep_empty = c.keep_empty;
    // One default polygon is enough to make the scene count as having something to light.
    if (c.has_polygons) scene.polygons.resize(1);
    const SceneLightPick got = pick_lights(scene);
    EXPECT_EQ(got.dim_viewport, c.want.dim_viewport) << c.what;
    // Compared with a tolerance of a few float steps, since an alpha worked out as 1 - 0.4f need
    // not have the exact bits of 0.6f.
    EXPECT_FLOAT_EQ(got.dim_alpha, c.want.dim_alpha) << c.what;
    EXPECT_EQ(got.light_viewport, c.want.light_viewport) << c.what;
    EXPECT_EQ(got.light_match, c.want.light_match) << c.what;
    EXPECT_FLOAT_EQ(got.light_match_level, c.want.light_match_level) << c.what;
    EXPECT_EQ(got.light_match_on, c.want.light_match_on) << c.what;
  }
}

// Gives the attributes one shared value, so a quad of such corners has no gradient until a case
// changes a corner. The default of 0.5 keeps them below 1, where the limit isn't scaled up.
Real3dScene::Vertex corner(float x, float y, float z, float a = 0.5f) {
  Real3dScene::Vertex v;
  v.x = x, v.y = y, v.z = z;
  v.u = v.v = v.shade = v.nx = v.ny = v.nz = a;
  return v;
}

TEST(SceneFlatQuad, Table) {
  struct Case {
    const char* what;
    Real3dScene::Vertex q[4];
    bool flat;
  };
  // Works on a copy and returns it, so the corners q0 to q3 can be reused by the rows that follow.
  auto with = [](Real3dScene::Vertex v, float Real3dScene::Vertex::*f, float value) {
    v.*f = value;
    return v;
  };
  // The corners run in strip order, not round the edge: q3 lies opposite q0, so in a flat square
  // q3 = q1 + q2 - q0.
  const Real3dScene::Vertex q0 = corner(0, 0, 0), q1 = corner(1, 0, 0), q2 = corner(0, 1, 0), q3 = corner(1, 1, 0);
  // The gradient rows follow the same rule: 0, 1, 2 call for 1 + 2 - 0 = 3 at the last corner, so
  // 3 is flat and 4 is bent. The limit is relative for large values: 0.05 on 1000 is 5e-5, which
  // passes just as 5e-5 does on 0.5.
  const Case cases[] = {
      {"a unit square with equal attributes", {q0, q1, q2, q3}, true},
      {"one corner 0.01 out of the plane", {q0, q1, q2, corner(1, 1, 0.01f)}, false},
      {"an attribute off by 2e-4 below 1", {q0, q1, q2, with(q3, &Real3dScene::Vertex::nz, 0.5f + 2e-4f)}, false},
      {"an attribute off by 5e-5 below 1", {q0, q1, q2, with(q3, &Real3dScene::Vertex::u, 0.5f + 5e-5f)}, true},
      {"large attributes scale the limit",
       {with(q0, &Real3dScene::Vertex::u, 1000), with(q1, &Real3dScene::Vertex::u, 1000),
        with(q2, &Real3dScene::Vertex::u, 1000), with(q3, &Real3dScene::Vertex::u, 1000.05f)},
       true},
      {"a linear gradient",
       {with(q0, &Real3dScene::Vertex::v, 0), with(q1, &Real3dScene::Vertex::v, 1),
        with(q2, &Real3dScene::Vertex::v, 2), with(q3, &Real3dScene::Vertex::v, 3)},
       true},
      {"a bent gradient",
       {with(q0, &Real3dScene::Vertex::v, 0), with(q1, &Real3dScene::Vertex::v, 1),
        with(q2, &Real3dScene::Vertex::v, 2), with(q3, &Real3dScene::Vertex::v, 4)},
       false},
      {"three corners on a line", {q0, q1, corner(2, 0, 0), q3}, false},
      {"two corners the same", {q0, q0, q2, q3}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_flat_quad(c.q[0], c.q[1], c.q[2], c.q[3]), c.flat) << c.what;
}

TEST(SceneRecord, ClearEmptiesEverythingButKeepsStorage) {
  Real3dScene s;
  s.polygons.resize(100);
  s.models.resize(3);
  s.blank = 1;
  s.camera_a.valid = 1;
  s.counters.nodes_visited = 7;
  s.effects.resize(2);
  // Taken before the clear, so that equal capacity afterwards shows the storage was kept; a scene
  // reused from picture to picture then needn't allocate its polygons anew.
  const size_t capacity = s.polygons.capacity();
  s.clear();
  EXPECT_TRUE(s.polygons.empty() && s.models.empty() && s.effects.empty());
  EXPECT_EQ(s.polygons.capacity(), capacity);
  EXPECT_EQ(s.blank, 0);
  EXPECT_EQ(s.camera_a.valid, 0);
  EXPECT_EQ(s.counters.nodes_visited, 0u);
}

}  // namespace
}  // namespace m3
