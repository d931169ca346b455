// Software 3D pixel passes: depth and decal rules, texel alpha and the contour cut, the two
// translucency layers and their resolve, priority groups, and whole quads' interpolation.
#include <gtest/gtest.h>

#include <cmath>

#include "m3/render3d/real3d_renderer.hpp"
#include "m3/render3d/tests/soft_scene.hpp"

namespace m3 {
namespace {

using testing::add_polygon;
using testing::flat_polygon;
using testing::pixel;
using testing::screen_rect;

struct Software3dRows : ::testing::Test {
  std::unique_ptr<Real3d> device = testing::blank_device();
  Real3dRenderer r{1};
  Real3dScene::Viewport vp = testing::full_viewport();
  Software3dRows() { r.scene.viewports.push_back(vp); }

  // A rectangle of the screen from (x0, y0) to (x1, y1) at distance w.
  void rect(Real3dScene::Polygon p, float x0, float y0, float x1, float y1, float w) {
    add_polygon(r.scene, p, screen_rect(r.scene.viewports[size_t(p.viewport)], x0, y0, x1, y1, w));
  }
  void draw() { r.draw_scene(*device); }
};

Real3dScene::Polygon translucent(float red, float green, float blue, float alpha, uint8_t layer = 0) {
  Real3dScene::Polygon p = flat_polygon(red, green, blue, alpha);
  p.h6_17 = layer;
  return p;
}

TEST_F(Software3dRows, CoplanarPolygonsLaterOpaqueEarlierTranslucent) {
  rect(flat_polygon(1, 0, 0), 0, 0, 100, 100, 10);
  rect(flat_polygon(0, 1, 0), 0, 0, 100, 100, 10);
  rect(translucent(1, 0, 0, 0.5f), 200, 0, 300, 100, 10);
  rect(translucent(0, 1, 0, 0.5f), 200, 0, 300, 100, 10);
  draw();
  EXPECT_EQ(pixel(r, 50, 50), 0xFF00FF00u);
  EXPECT_EQ(pixel(r, 250, 50), 0x80FF0000u);  // over nothing: the layer's own colour and alpha
}

TEST_F(Software3dRows, DecalsDrawOverTheirSurfaceOncePerPixel) {
  Real3dScene::Polygon decal = flat_polygon(1, 0, 0);
  decal.h6_3 = 1;
  Real3dScene::Polygon nearer = flat_polygon(0, 0, 1);
  nearer.h6_3 = 1;
  rect(decal, 10, 10, 60, 60, 10);  // before its surface in the list, drawn after it all the same
  rect(flat_polygon(0.5f, 0.5f, 0.5f), 0, 0, 100, 100, 10);
  rect(nearer, 30, 30, 90, 90, 5);
  draw();
  EXPECT_EQ(pixel(r, 20, 20), 0xFFFF0000u);
  EXPECT_EQ(pixel(r, 40, 40), 0xFFFF0000u);  // the second decal is refused even though nearer
  EXPECT_EQ(pixel(r, 80, 80), 0xFF0000FFu);
  EXPECT_EQ(pixel(r, 95, 5), 0xFF808080u);
}

struct Software3dRowsTextured : Software3dRows {
  // A 64 × 2 texture at the sheet's origin; level 0 only, clamped at the edges.
  Real3dScene::Polygon textured(int32_t format) {
    Real3dScene::Polygon p = flat_polygon(1, 1, 1);
    p.h6_10 = 1;
    p.texture_format = format;
    p.texture_width = 64;
    p.texture_height = 2;
    p.wrap_u = p.wrap_v = 3;
    return p;
  }
  // A rectangle whose u runs from u0 to u1 and v is 0.5, at distance 1.
  void textured_rect(const Real3dScene::Polygon& p, float x0, float x1, float u0, float u1) {
    auto corners = screen_rect(vp, x0, 0, x1, 20, 1);
    corners[0].u = corners[3].u = u0;
    corners[1].u = corners[2].u = u1;
    for (auto& c : corners) c.v = 0.5f;
    add_polygon(r.scene, p, corners);
  }
  void texel(int x, uint16_t value) {
    device->sheet[size_t(x)] = value;
    device->sheet[2048 + size_t(x)] = value;
  }
};

TEST_F(Software3dRowsTextured, ContourCutsTexelsBelow32Of255) {
  // Column 0 transparent, 1 opaque: at u = 0.5 + f/256 the filtered alpha is 255 × f >> 8.
  texel(0, 0x8000);
  texel(1, 0x7FFF);
  struct Case {
    float u;
    uint8_t texture_alpha;
    uint32_t want;
  };
  const Case cases[] = {
      {0.5f + 32 / 256.0f, 0, 0},           // alpha 31: cut
      {0.5f + 33 / 256.0f, 0, 0xFFFFFFFF},  // alpha 32: drawn opaque
      {0.5f + 32 / 256.0f, 1, 0},
      {0.5f + 33 / 256.0f, 1, 0x20FFFFFF},  // alpha 32 with texel alpha: drawn in its layer
  };
  for (const Case& c : cases) {
    r.scene.polygons.clear();
    r.scene.vertices.clear();
    Real3dScene::Polygon p = textured(0);
    p.h6_31_not7 = 1;
    p.h6_low3 = c.texture_alpha;
    textured_rect(p, 0, 100, c.u, c.u);
    draw();
    EXPECT_EQ(pixel(r, 50, 10), c.want) << c.u << " " << int(c.texture_alpha);
  }
}

TEST_F(Software3dRowsTextured, TextureAlphaSplitsTexelsBetweenTheOpaqueAndALayerPass) {
  // RGBA4 texels: opaque white on the left half, white of alpha 8/15 on the right.
  for (int x = 0; x < 64; ++x) texel(x, x < 32 ? 0xFFFF : 0xFFF8);
  Real3dScene::Polygon p = textured(7);
  p.h6_low3 = 1;
  textured_rect(p, 0, 64, 0, 64);
  draw();
  EXPECT_EQ(pixel(r, 10, 10), 0xFFFFFFFFu);
  EXPECT_EQ(r.layer0[10 * 496 + 10], 0u);  // not drawn a second time in the layer
  EXPECT_EQ(pixel(r, 50, 10), 0x88FFFFFFu);
}

TEST_F(Software3dRows, AlmostTransparentPolygonsDrawNothing) {
  rect(translucent(1, 1, 1, 0.03f), 0, 0, 100, 100, 10);
  rect(translucent(1, 1, 1, 0.032f), 200, 0, 300, 100, 10);
  draw();
  EXPECT_EQ(pixel(r, 50, 50), 0u);
  EXPECT_EQ(pixel(r, 250, 50), 0x08FFFFFFu);
}

TEST_F(Software3dRows, TwoLayersMixWithoutTheOpaqueColourUnderneath) {
  rect(flat_polygon(0, 0, 1), 0, 0, 100, 100, 20);
  rect(translucent(1, 0, 0, 0.5f, 0), 0, 0, 100, 100, 10);
  rect(translucent(0, 1, 0, 0.5f, 1), 0, 0, 100, 100, 10);
  // One layer alone over the opaque blue: its alpha over the blue's.
  rect(translucent(1, 0, 0, 0.25f, 1), 200, 0, 300, 100, 10);
  rect(flat_polygon(0, 0, 1), 200, 0, 300, 100, 20);
  draw();
  EXPECT_EQ(pixel(r, 50, 50), 0xFF808000u);
  EXPECT_EQ(pixel(r, 250, 50), 0xFF4000BFu);
  // A translucent texel behind an opaque one is gone.
  r.scene.polygons.clear();
  r.scene.vertices.clear();
  rect(translucent(1, 0, 0, 0.5f), 0, 0, 100, 100, 30);
  rect(flat_polygon(0, 0, 1), 0, 0, 100, 100, 20);
  draw();
  EXPECT_EQ(pixel(r, 50, 50), 0xFF0000FFu);
}

TEST_F(Software3dRows, ALaterGroupCoversANearerPolygon) {
  r.scene.viewports.push_back(testing::full_viewport(1));
  rect(flat_polygon(1, 0, 0), 0, 0, 100, 100, 2);
  Real3dScene::Polygon behind = flat_polygon(0, 1, 0);
  behind.viewport = 1;
  rect(behind, 50, 50, 150, 150, 100);
  draw();
  EXPECT_EQ(pixel(r, 25, 25), 0xFFFF0000u);
  EXPECT_EQ(pixel(r, 75, 75), 0xFF00FF00u);
}

TEST_F(Software3dRows, SecondSubPassDrawsOverTheFirstWithAFreshDepth) {
  Real3dScene::Polygon second = flat_polygon(0, 1, 0);
  second.h6_4 = 1;
  rect(second, 0, 0, 100, 100, 100);
  rect(flat_polygon(1, 0, 0), 50, 50, 150, 150, 2);
  draw();
  EXPECT_EQ(pixel(r, 75, 75), 0xFF00FF00u);
  EXPECT_EQ(pixel(r, 125, 125), 0xFFFF0000u);
}

TEST_F(Software3dRows, SharedEdgesLeaveNoHoles) {
  // A translucent square in two triangles whose diagonal runs through pixel centres: every pixel
  // is drawn once, in one of them.
  auto corners = screen_rect(vp, 10, 10, 110, 110, 10);
  add_polygon(r.scene, translucent(1, 1, 1, 0.5f), corners);
  r.whole_quads = false;
  draw();
  for (int y = 10; y < 110; ++y)
    for (int x = 10; x < 110; ++x) ASSERT_EQ(pixel(r, x, y), 0x80FFFFFFu) << x << " " << y;
  EXPECT_EQ(pixel(r, 9, 50), 0u);
  EXPECT_EQ(pixel(r, 110, 50), 0u);

  // Kept whole (its far corner bent back, its u uneven), the diagonal's centres are covered by
  // both triangles at one depth: the layer keeps the first, and nothing is missing.
  corners[2] = testing::on_screen(vp, 110, 110, 14);
  corners[2].u = 5;
  r.scene.vertices.clear();
  r.scene.polygons.clear();
  add_polygon(r.scene, translucent(1, 1, 1, 0.5f), corners);
  r.whole_quads = true;
  draw();
  ASSERT_EQ(r.quads.size(), 1u);
  for (int y = 10; y < 110; ++y)
    for (int x = 10; x < 110; ++x) ASSERT_EQ(pixel(r, x, y), 0x80FFFFFFu) << x << " " << y;
}

TEST(Software3dQuad, QuadAttributesReproduceLinearValues) {
  QuadSetup q;
  const float xs[4] = {0, 10, 12, 0}, ys[4] = {0, 0, 10, 8};
  for (int i = 0; i < 4; ++i) {
    q.x[i] = xs[i], q.y[i] = ys[i], q.inv_w[i] = 0.5f;
    q.attributes[i][0] = 2 * xs[i] + ys[i];  // u, linear over the screen
    q.attributes[i][1] = float(i);
  }
  QuadSample s;
  ASSERT_TRUE(quad_attributes(q, 5, 4, s));
  EXPECT_NEAR(s.inv_w, 0.5f, 1e-6);
  EXPECT_NEAR(s.attributes[0], 14, 1e-4);
  ASSERT_TRUE(quad_attributes(q, 1.5f, 7.0f, s));
  EXPECT_NEAR(s.attributes[0], 10, 1e-4);
  // On a corner: that corner exactly. Outside: refused.
  ASSERT_TRUE(quad_attributes(q, 12, 10, s));
  EXPECT_EQ(s.attributes[1], 2);
  EXPECT_FALSE(quad_attributes(q, 20, 5, s));
  EXPECT_FALSE(quad_attributes(q, -1, -1, s));
  // On the diagonal between the two triangles: inside.
  EXPECT_TRUE(quad_attributes(q, 6, 5, s));
}

TEST_F(Software3dRows, AWholeQuadInterpolatesOverItsFourCorners) {
  // A bent quad: the fourth corner's shade-like attribute off the plane of the other three, so
  // two triangles would give a crease where the whole quad gives a smooth blend.
  Real3dScene::Polygon p = flat_polygon(1, 1, 1);
  p.not_h6_16 = 1;
  p.h1_5 = 1;
  r.scene.viewports[0].w7_level = 1;
  auto corners = screen_rect(vp, 0, 0, 100, 100, 10);
  const float shades[4] = {0, 0, 1, 0};
  for (int i = 0; i < 4; ++i) corners[size_t(i)].shade = shades[i];
  add_polygon(r.scene, p, corners);
  r.whole_quads = false;
  draw();
  const uint32_t split = pixel(r, 70, 30);  // the first triangle's plane: 0.305 of corner 2's shade
  r.whole_quads = true;
  draw();
  ASSERT_EQ(r.quads.size(), 1u);
  const uint32_t whole = pixel(r, 70, 30);
  EXPECT_EQ(split & 0xFF, 78u);
  EXPECT_NE(split, whole);
  // At the centre the four corners weigh the same: a quarter of the shade.
  EXPECT_NEAR(int(pixel(r, 50, 50) & 0xFF), 64, 2);
}

}  // namespace
}  // namespace m3
