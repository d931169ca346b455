// Hand-made scenes for the software 3D renderer's tests: a full-picture viewport whose pixels are
// square, and polygons placed by where their corners land on the screen.
#pragma once

#include <memory>
#include <vector>

#include "m3/real3d/real3d.hpp"
#include "m3/render3d/real3d_renderer.hpp"

namespace m3::testing {

inline Real3dScene::Viewport full_viewport(int32_t priority = 0) {
  Real3dScene::Viewport v;
  v.priority = priority;
  v.width = 496;
  v.height = 384;
  v.left = -0.5f;
  v.right = 0.5f;
  v.top = 0.5f * 384 / 496;
  v.bottom = -v.top;
  return v;
}

// The eye-space point at distance w (z = -w) that the viewport projects onto screen position (sx, sy).
inline Real3dScene::Vertex on_screen(const Real3dScene::Viewport& vp, float sx, float sy, float w) {
  Real3dScene::Vertex v;
  v.x = (vp.left + (sx - vp.x) / vp.width * (vp.right - vp.left)) * w;
  v.y = (vp.top - (sy - vp.y) / vp.height * (vp.top - vp.bottom)) * w;
  v.z = -w;
  return v;
}

// An untextured, unlit, opaque polygon of the given colour in viewport 0.
inline Real3dScene::Polygon flat_polygon(float r, float g, float b, float a = 1) {
  Real3dScene::Polygon p;
  p.colour[0] = r, p.colour[1] = g, p.colour[2] = b, p.colour[3] = a;
  p.not_opaque = a < 1;
  return p;
}

inline void add_polygon(Real3dScene& s, Real3dScene::Polygon p, const std::vector<Real3dScene::Vertex>& corners) {
  p.first_vertex = int32_t(s.vertices.size());
  p.vertex_count = uint8_t(corners.size());
  if (size_t(p.viewport) < s.viewports.size()) p.priority = s.viewports[size_t(p.viewport)].priority;
  s.vertices.insert(s.vertices.end(), corners.begin(), corners.end());
  s.polygons.push_back(p);
}

// A rectangle from (x0, y0) to (x1, y1) on the screen at distance w, as a quad.
inline std::vector<Real3dScene::Vertex> screen_rect(const Real3dScene::Viewport& vp, float x0, float y0, float x1,
                                                    float y1, float w) {
  return {on_screen(vp, x0, y0, w), on_screen(vp, x1, y0, w), on_screen(vp, x1, y1, w), on_screen(vp, x0, y1, w)};
}

// A device with no VROM: its texture sheet for textured polygons, zeros unless a test writes it.
inline std::unique_ptr<Real3d> blank_device() {
  return std::make_unique<Real3d>(nullptr, 0);
}

inline uint32_t pixel(const Real3dRenderer& r, int x, int y) {
  return r.colour[size_t(y) * Real3dRenderer::width + size_t(x)];
}

}  // namespace m3::testing
