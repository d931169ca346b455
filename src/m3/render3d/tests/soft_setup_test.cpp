// Software 3D polygon set-up: the near-plane and guard-band clips, the pixel box, dropped
// triangles, the plane equations and when a quad is kept whole.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "m3/render3d/real3d_renderer.hpp"
#include "m3/render3d/tests/soft_scene.hpp"

namespace m3 {
namespace {

using testing::add_polygon;
using testing::flat_polygon;
using testing::on_screen;
using testing::screen_rect;
using Vertex = Real3dScene::Vertex;

struct Software3dSetup : ::testing::Test {
  Real3dRenderer r{1};
  Real3dScene::Viewport vp = testing::full_viewport();
  Software3dSetup() { r.scene.viewports.push_back(vp); }

  void set_up(const Real3dScene::Polygon& p, const std::vector<Vertex>& corners) {
    r.scene.polygons.clear();
    r.scene.vertices.clear();
    r.triangles.clear();
    r.quads.clear();
    add_polygon(r.scene, p, corners);
    r.setup_polygon(r.scene.polygons.back());
  }
};

TEST_F(Software3dSetup, NearPlaneClipMakesAQuadrilateralOrNothing) {
  // One corner behind the camera: the part in front is four-sided, so two records (corners near
  // the axis, so that the cut stays inside the guard band).
  set_up(flat_polygon(1, 1, 1), {{0.0005f, 0.0005f, -1}, {-0.0005f, 0.0005f, -1}, {0, -0.0005f, 1}});
  ASSERT_EQ(r.triangles.size(), 2u);
  for (const auto& t : r.triangles) EXPECT_EQ(t.quad, -1);
  // Every corner behind, or nearer than the near plane.
  set_up(flat_polygon(1, 1, 1), {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}});
  EXPECT_TRUE(r.triangles.empty());
  set_up(flat_polygon(1, 1, 1), {{0, 0, -0.0009f}, {1, 0, -0.0009f}, {0, 1, -0.0009f}});
  EXPECT_TRUE(r.triangles.empty());
}

TEST_F(Software3dSetup, GuardBandCutsFarTrianglesAndTheBoxKeepsToTheViewport) {
  // Reaching 100 picture widths to the right and above: cut at one extent outside the window.
  const Vertex far_right = on_screen(vp, 496 * 100, 200, 10), far_up = on_screen(vp, 250, -384 * 100, 10);
  set_up(flat_polygon(1, 1, 1), {on_screen(vp, 10, 300, 10), far_right, far_up});
  // Cut into a fan of several records, each boxed within the picture.
  ASSERT_GE(r.triangles.size(), 2u);
  for (const auto& t : r.triangles) {
    EXPECT_GE(t.x_begin, 0);
    EXPECT_LE(t.x_end, 496);
    EXPECT_GE(t.y_begin, 0);
    EXPECT_LE(t.y_end, 384);
  }
  // What is drawn is the original triangle's part of the picture: every pixel centre clearly
  // inside it (in double precision, from its corners on the screen) and no other.
  auto device = testing::blank_device();
  r.draw_scene(*device);
  const double cx[3] = {10, 496.0 * 100, 250}, cy[3] = {300, 200, -384.0 * 100};
  const double winding = (cx[1] - cx[0]) * (cy[2] - cy[0]) - (cx[2] - cx[0]) * (cy[1] - cy[0]) > 0 ? 1 : -1;
  size_t inside = 0;
  for (int y = 0; y < 384; ++y)
    for (int x = 0; x < 496; ++x) {
      double least = 1e300;
      for (int e = 0; e < 3; ++e) {
        const int f = (e + 1) % 3;
        const double ex = cx[f] - cx[e], ey = cy[f] - cy[e];
        // Signed distance of the centre from edge e, positive inside.
        least = std::min(least, winding * (ex * (y + 0.5 - cy[e]) - ey * (x + 0.5 - cx[e])) / std::hypot(ex, ey));
      }
      if (std::fabs(least) < 0.01) continue;  // on an edge: either way
      inside += least > 0;
      ASSERT_EQ(testing::pixel(r, x, y) == 0xFFFFFFFFu, least > 0) << x << " " << y;
    }
  EXPECT_GT(inside, 10000u);
  // A viewport that is only part of the picture bounds the box by its own rectangle.
  r.scene.viewports[0].x = 100;
  r.scene.viewports[0].width = 200;
  r.scene.viewports[0].y = 50;
  r.scene.viewports[0].height = 100;
  set_up(flat_polygon(1, 1, 1), {on_screen(r.scene.viewports[0], -1000, -1000, 10),
                                 on_screen(r.scene.viewports[0], 2000, -1000, 10),
                                 on_screen(r.scene.viewports[0], 500, 3000, 10)});
  ASSERT_FALSE(r.triangles.empty());
  for (const auto& t : r.triangles) {
    EXPECT_GE(t.x_begin, 100);
    EXPECT_LE(t.x_end, 300);
    EXPECT_GE(t.y_begin, 50);
    EXPECT_LE(t.y_end, 150);
  }
}

TEST_F(Software3dSetup, PixelBoxFloorsAndCeilsTheCorners) {
  set_up(flat_polygon(1, 1, 1), {on_screen(vp, 10.25f, 20.75f, 4), on_screen(vp, 30.5f, 20.75f, 4),
                                 on_screen(vp, 10.25f, 41.1f, 4)});
  ASSERT_EQ(r.triangles.size(), 1u);
  const TriangleSetup& t = r.triangles[0];
  EXPECT_EQ(t.x_begin, 10);
  EXPECT_EQ(t.x_end, 31);
  EXPECT_EQ(t.y_begin, 20);
  EXPECT_EQ(t.y_end, 42);
}

TEST_F(Software3dSetup, DegenerateAndUnreasonableTrianglesAreDropped) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::vector<Vertex> corners;
  };
  const Case cases[] = {
      {"along one pixel row", {on_screen(vp, 10, 20, 5), on_screen(vp, 50, 20, 5), on_screen(vp, 90, 20, 5)}},
      {"two corners the same", {on_screen(vp, 10, 20, 5), on_screen(vp, 10, 20, 5), on_screen(vp, 90, 60, 5)}},
      {"a NaN corner", {on_screen(vp, 10, 20, 5), {nan, 0, -5}, on_screen(vp, 90, 60, 5)}},
      {"an infinite corner", {on_screen(vp, 10, 20, 5), {inf, inf, -5}, on_screen(vp, 90, 60, 5)}},
      {"wholly left of the picture",
       {on_screen(vp, -300, 20, 5), on_screen(vp, -100, 20, 5), on_screen(vp, -200, 60, 5)}},
  };
  for (const Case& c : cases) {
    set_up(flat_polygon(1, 1, 1), c.corners);
    EXPECT_TRUE(r.triangles.empty()) << c.what;
  }
  // A viewport whose rectangle is NaN or infinite gives an empty box, not an undefined conversion.
  for (float bad : {nan, inf, -inf}) {
    r.scene.viewports[0] = vp;
    r.scene.viewports[0].x = bad;
    r.scene.viewports[0].width = bad;
    set_up(flat_polygon(1, 1, 1), {on_screen(vp, 10, 20, 5), on_screen(vp, 50, 20, 5), on_screen(vp, 10, 60, 5)});
    EXPECT_TRUE(r.triangles.empty()) << bad;
  }
}

TEST_F(Software3dSetup, PlanesGiveTheCornersValuesAtTheirCentres) {
  // Corners on pixel centres at different distances, textured, lit and shaded.
  Real3dScene::Polygon p = flat_polygon(1, 1, 1);
  p.h6_10 = 1;
  p.not_h6_16 = 1;
  p.h1_5 = 1;
  std::vector<Vertex> c = {on_screen(vp, 20.5f, 30.5f, 2), on_screen(vp, 120.5f, 40.5f, 8),
                           on_screen(vp, 60.5f, 130.5f, 4)};
  for (size_t i = 0; i < 3; ++i) {
    c[i].u = 10.0f * float(i + 1);
    c[i].v = -3.0f * float(i);
    c[i].shade = 0.25f * float(i);
    c[i].nx = 1.0f - 0.5f * float(i), c[i].ny = 0.5f, c[i].nz = -float(i);
  }
  set_up(p, c);
  ASSERT_EQ(r.triangles.size(), 1u);
  const TriangleSetup& t = r.triangles[0];
  const float at[3][2] = {{20.5f, 30.5f}, {120.5f, 40.5f}, {60.5f, 130.5f}};
  for (int i = 0; i < 3; ++i) {
    const float cx = at[i][0], cy = at[i][1];
    EXPECT_NEAR(t.b1.at(cx, cy), i == 1, 1e-5) << i;
    EXPECT_NEAR(t.b2.at(cx, cy), i == 2, 1e-5) << i;
    const float q = t.inv_w.at(cx, cy);
    EXPECT_NEAR(q, -1.0f / c[size_t(i)].z, 1e-6) << i;
    EXPECT_NEAR(t.u_w.at(cx, cy) / q, c[size_t(i)].u, 1e-3) << i;
    EXPECT_NEAR(t.v_w.at(cx, cy) / q, c[size_t(i)].v, 1e-3) << i;
    EXPECT_NEAR(t.shade_w.at(cx, cy) / q, c[size_t(i)].shade, 1e-4) << i;
    EXPECT_NEAR(t.nz_w.at(cx, cy) / q, c[size_t(i)].nz, 1e-4) << i;
  }
  // A polygon that isn't textured or lit carries zero planes for them.
  set_up(flat_polygon(1, 1, 1), c);
  ASSERT_EQ(r.triangles.size(), 1u);
  const TriangleSetup& u = r.triangles[0];
  for (const Plane* plane : {&u.u_w, &u.v_w, &u.shade_w, &u.nx_w, &u.ny_w, &u.nz_w})
    EXPECT_TRUE(plane->a == 0 && plane->b == 0 && plane->c == 0);
  // Lit without the vertex shade: normals, but no shade.
  p.h6_10 = 0;
  p.h1_5 = 0;
  set_up(p, c);
  EXPECT_TRUE(r.triangles[0].shade_w.c == 0 && r.triangles[0].nx_w.c != 0);
}

TEST_F(Software3dSetup, WholeQuadRules) {
  const std::vector<Vertex> flat = screen_rect(vp, 50, 50, 150, 120, 6);
  std::vector<Vertex> bent = flat;
  bent[2].z -= 3;  // the fourth corner's plane is another one
  std::vector<Vertex> uneven = flat;
  uneven[2].u = 40;  // u no longer affine over the quad
  std::vector<Vertex> near = flat;
  near[3].z = -0.0005f;
  std::vector<Vertex> far_off = bent;
  far_off[1] = on_screen(vp, 200000, 50, 6);
  struct Case {
    const char* what;
    bool whole;
    std::vector<Vertex> corners;
    bool kept;
  };
  const Case cases[] = {
      {"off: a bent quad is two triangles", false, bent, false},
      {"on: a flat quad is still two triangles", true, flat, false},
      {"on: a bent quad is kept whole", true, bent, true},
      {"on: an unevenly textured quad is kept whole", true, uneven, true},
      {"on: a corner nearer than the near plane", true, near, false},
      {"on: a corner 100000 pixels off", true, far_off, false},
  };
  for (const Case& c : cases) {
    r.whole_quads = c.whole;
    set_up(flat_polygon(1, 1, 1), c.corners);
    ASSERT_GE(r.triangles.size(), 2u) << c.what;
    EXPECT_EQ(r.quads.size(), c.kept ? 1u : 0u) << c.what;
    for (const auto& t : r.triangles) EXPECT_EQ(t.quad, c.kept ? 0 : -1) << c.what;
  }
  // The kept quad's corners: on the screen, 1/w, attributes as given.
  r.whole_quads = true;
  set_up(flat_polygon(1, 1, 1), uneven);
  ASSERT_EQ(r.quads.size(), 1u);
  EXPECT_NEAR(r.quads[0].x[1], 150, 1e-3);
  EXPECT_NEAR(r.quads[0].y[2], 120, 1e-3);
  EXPECT_FLOAT_EQ(r.quads[0].inv_w[0], 1.0f / 6);
  EXPECT_EQ(r.quads[0].attributes[2][0], 40);
}

TEST(Software3dSetupVertex, LerpVertexMixesEveryField) {
  const Vertex a{0, 1, 2, 3, 4, 5, 6, 7, 8}, b{10, 11, 12, 13, 14, 15, 16, 17, 18};
  const Vertex m = lerp_vertex(a, b, 0.25f);
  const float got[9] = {m.x, m.y, m.z, m.u, m.v, m.shade, m.nx, m.ny, m.nz};
  for (int k = 0; k < 9; ++k) EXPECT_FLOAT_EQ(got[k], float(k) + 2.5f);
}

}  // namespace
}  // namespace m3
