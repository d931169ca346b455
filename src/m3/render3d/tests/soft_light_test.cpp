// Software 3D lighting, spotlight and fog of one texel, and the background fill.
#include "m3/render3d/soft_light.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "m3/render3d/real3d_renderer.hpp"
#include "m3/render3d/tests/soft_scene.hpp"

namespace m3 {
namespace {

struct Lit {
  float rgb[3];
  float a;
};

Lit light(const Real3dScene::Polygon& p, const Real3dScene::Viewport& v, float w, float cx = 100.5f,
          float cy = 100.5f, const float normal[3] = nullptr, float shade = 0) {
  static const float up[3] = {0, 0, 1};
  Lit out{{0.8f, 0.4f, 1.0f}, p.colour[3]};
  light_and_fog(p, v, cx, cy, w, normal ? normal : up, shade, out.rgb, out.a);
  return out;
}

Real3dScene::Polygon lit_polygon(float alpha = 1) {
  Real3dScene::Polygon p = testing::flat_polygon(1, 1, 1, alpha);
  p.not_h6_16 = 1;
  return p;
}

TEST(Software3dLight, AmbientAloneGivesItsShareOfTheColour) {
  Real3dScene::Viewport v = testing::full_viewport();
  v.w7_level = 0;
  v.w36_b1 = 0.25f;
  const Lit l = light(lit_polygon(), v, 10);
  EXPECT_FLOAT_EQ(l.rgb[0], 0.2f);
  EXPECT_FLOAT_EQ(l.rgb[1], 0.1f);
  EXPECT_FLOAT_EQ(l.rgb[2], 0.25f);
  // The vertex shade in place of the sun's angle, clamped to 1, and the channels limited to 1.
  Real3dScene::Polygon shaded = lit_polygon();
  shaded.h1_5 = 1;
  v.w7_level = 1;
  v.w36_b1 = 0;
  const Lit s = light(shaded, v, 10, 100.5f, 100.5f, nullptr, 0.5f);
  EXPECT_FLOAT_EQ(s.rgb[0], 0.4f);
  const Lit bright = light(shaded, v, 10, 100.5f, 100.5f, nullptr, 3.0f);
  EXPECT_FLOAT_EQ(bright.rgb[2], 1.0f);
}

TEST(Software3dLight, SpecularRaisesATranslucentPolygonsAlpha) {
  Real3dScene::Viewport v = testing::full_viewport();
  v.dir_z = 1;
  v.w7_level = 1;
  Real3dScene::Polygon p = lit_polygon(0.5f);
  p.h0_7 = 1;
  p.h0_26 = 0.8f;
  const Lit l = light(p, v, 10);  // normal towards the sun: 2 × 1 × 1 - 1 = 1, times 0.8
  EXPECT_FLOAT_EQ(l.a, 0.8f);
  EXPECT_FLOAT_EQ(l.rgb[1], 1.0f);  // 0.4 × 1 + 0.8, limited
  // By the shininess table: sun^16 × 1.6 for index 1.
  p.smooth = 1;
  p.h6_5 = 1;
  p.colour[3] = 0.01f;
  const float n[3] = {0, 0.6f, 0.8f};
  const Lit t = light(p, v, 10, 100.5f, 100.5f, n);
  EXPECT_FLOAT_EQ(t.a, std::pow(0.8f, 16.0f) * 1.6f * 0.8f) << t.a;
  // An opaque polygon keeps its alpha.
  p.colour[3] = 1;
  EXPECT_EQ(light(p, v, 10).a, 1.0f);
}

TEST(Software3dLight, SpotLightsPolygonsAndFog) {
  Real3dScene::Viewport v = testing::full_viewport();
  v.w7_level = 0;
  v.w36_b1 = 0.5f;
  v.spot_on = 1;
  v.spot_x = 100.5f, v.spot_y = 100.5f, v.spot_w = 50, v.spot_h = 50;
  v.inv_w33 = 5;
  v.spot_range_w31 = 10;
  v.mask_a[0] = v.mask_a[1] = v.mask_a[2] = 0.5f;
  v.mask_b[0] = v.mask_b[1] = v.mask_b[2] = 1;
  v.colour_r = v.colour_g = v.colour_b = 1;
  v.w36_b2 = 1;
  v.w37_lo = 1;  // everything fogged by the polygon's factor
  Real3dScene::Polygon p = lit_polygon();
  p.h6_11 = 0.5f;

  // At the spot's centre and within its extent: rgb × (0.5 + 0.5), then half way to tint + spot.
  const Lit centre = light(p, v, 10);
  EXPECT_FLOAT_EQ(centre.rgb[0], 0.8f + (1.0f - 0.8f) * 0.5f);
  // Nearer than the spot's start: neither the polygon nor the fog is spotlit.
  const Lit near = light(p, v, 4);
  EXPECT_FLOAT_EQ(near.rgb[0], 0.4f + (0.0f - 0.4f) * 0.5f);
  // An extent of 0 lights only the fog: the polygon keeps the ambient half, the fog goes to white.
  v.spot_range_w31 = 0;
  const Lit fog_only = light(p, v, 10);
  EXPECT_FLOAT_EQ(fog_only.rgb[0], 0.4f + (1.0f - 0.4f) * 0.5f);
  // Outside the ellipse nothing is spotlit.
  const Lit outside = light(p, v, 10, 300.5f, 100.5f);
  EXPECT_FLOAT_EQ(outside.rgb[0], 0.2f);
}

TEST(Software3dLight, FogByExactlyItsFactorAtAnyDistance) {
  Real3dScene::Viewport v = testing::full_viewport();
  v.w35_abs = 0;
  v.w37_lo = 1;
  v.tint_r = 0.2f, v.tint_g = 0.6f, v.tint_b = 0;
  Real3dScene::Polygon p = testing::flat_polygon(1, 1, 1);
  p.h6_11 = 0.25f;
  for (float w : {0.01f, 1.0f, 1e6f}) {
    const Lit l = light(p, v, w);
    EXPECT_FLOAT_EQ(l.rgb[0], 0.8f + (0.2f - 0.8f) * 0.25f) << w;
    EXPECT_FLOAT_EQ(l.rgb[1], 0.4f + (0.6f - 0.4f) * 0.25f) << w;
  }
  // Fog grows with the distance, limited to 1.
  v.w37_lo = 0;
  v.w35_abs = 0.01f;
  EXPECT_FLOAT_EQ(light(p, v, 50).rgb[2], 1.0f - 0.25f * 0.5f);
  EXPECT_FLOAT_EQ(light(p, v, 500).rgb[2], 0.75f);
}

TEST(Software3dLight, To8RoundsAndSendsNaNToZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const std::pair<float, uint32_t> cases[] = {{0, 0},  {-1, 0},          {1, 255},   {2, 255},   {0.5f, 128},
                                              {nan, 0}, {inf, 255},      {-inf, 0},  {1.0f / 255, 1}};
  for (const auto& [c, want] : cases) EXPECT_EQ(to8(c), want) << c;
}

struct BackgroundCase {
  const char* what;
  std::vector<Real3dScene::Viewport> viewports;
  struct Pixel {
    int x, y;
    uint32_t word;
  };
  std::vector<Pixel> pixels;
};

TEST(Software3dLight, BackgroundFill) {
  using testing::full_viewport;
  Real3dScene::Viewport fog = full_viewport();
  fog.x = -10.5f, fog.width = 600;  // limited to the picture
  fog.y = 100.7f, fog.height = 50;  // rows 100 to 149
  fog.w32_b0 = 0.5f;
  fog.colour_r = 0.5f, fog.colour_g = 0.25f, fog.colour_b = 1;
  fog.w37_b2 = 0.5f;
  fog.w35_abs = 1;  // a fogged match: no spot
  Real3dScene::Viewport spot = fog;
  spot.w35_abs = 0;
  spot.w37_b2 = 0;
  spot.mask_b[0] = spot.mask_b[2] = 1;
  spot.w36_b2 = 0.5f;
  spot.spot_x = 200, spot.spot_y = 120, spot.spot_w = 40, spot.spot_h = 10;
  Real3dScene::Viewport dim = full_viewport();
  dim.x = 10, dim.width = 20, dim.y = 0, dim.height = 30;
  dim.w37_lo = 1;
  dim.w37_b2 = 0.25f;
  Real3dScene::Viewport nothing = full_viewport();

  const BackgroundCase cases[] = {
      {"no viewport asks for a fill", {nothing}, {{0, 0, 0}, {300, 200, 0}}},
      {"fog of one colour over its rectangle",
       {fog},
       {{0, 100, 0x80402080}, {495, 149, 0x80402080}, {0, 99, 0}, {0, 150, 0}}},
      {"a spot's ellipse, half its level at the centre",
       {spot},
       {{199, 119, 0x8040007F}, {200, 140, 0x80000000}, {260, 120, 0x80000000}}},
      {"dimming under the fog's rectangle", {dim, fog}, {{10, 0, 0xBF000000}, {29, 29, 0xBF000000}, {30, 0, 0}}},
  };
  for (const BackgroundCase& c : cases) {
    Real3dScene scene;
    scene.viewports = c.viewports;
    scene.polygons.resize(1);  // a light is dropped from a scene without polygons
    std::vector<uint32_t> plane(Real3dRenderer::pixels, 0);
    fill_background(scene, plane.data());
    for (const auto& px : c.pixels)
      EXPECT_EQ(plane[size_t(px.y) * 496 + size_t(px.x)], px.word)
          << c.what << " at " << px.x << " " << px.y << std::hex << ": " << plane[size_t(px.y) * 496 + size_t(px.x)];
  }
}

}  // namespace
}  // namespace m3
