// Polygon set-up of the software 3D renderer, once per frame on the calling thread: clipping
// against the near plane and a guard band one viewport extent around the projection window,
// projection, the pixel box and the plane equations the row workers interpolate.
#include <algorithm>
#include <cmath>

#include "m3/render3d/real3d_renderer.hpp"
#include "m3/render3d/soft_pixels.hpp"

namespace m3 {

namespace {

using Vertex = Real3dScene::Vertex;
using Viewport = Real3dScene::Viewport;
constexpr int max_clipped = Real3dRenderer::max_clipped;

constexpr float near_z = 0.001f;

struct Screen {
  float x, y;
};

Screen project(const Viewport& vp, const Vertex& v) {
  const float tx = v.x / -v.z, ty = v.y / -v.z;
  return {vp.x + (tx - vp.left) / (vp.right - vp.left) * vp.width,
          vp.y + (vp.top - ty) / (vp.top - vp.bottom) * vp.height};
}

// One clipping stage: keeps the part of the polygon where distance(v) >= 0, at most 9 corners.
template <typename Distance>
int clip(const Vertex* in, int n, Vertex* out, Distance distance) {
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const Vertex& a = in[i];
    const Vertex& b = in[(i + 1) % n];
    const float da = distance(a), db = distance(b);
    if (da >= 0 && m < max_clipped) out[m++] = a;
    if ((da >= 0) != (db >= 0) && m < max_clipped) out[m++] = lerp_vertex(a, b, da / (da - db));
  }
  return m;
}

// The plane through three values at the corners, with 1/area taken once for the triangle.
Plane plane_through(const double x[3], const double y[3], double inv_area, float f0, float f1, float f2) {
  const double d1 = double(f1) - f0, d2 = double(f2) - f0;
  const double a = (d1 * (y[2] - y[0]) - d2 * (y[1] - y[0])) * inv_area;
  const double b = (d2 * (x[1] - x[0]) - d1 * (x[2] - x[0])) * inv_area;
  return {float(a), float(b), float(f0 - a * x[0] - b * y[0])};
}

}  // namespace

Vertex lerp_vertex(const Vertex& a, const Vertex& b, float t) {
  auto mix = [t](float p, float q) { return p + (q - p) * t; };
  return {mix(a.x, b.x),   mix(a.y, b.y),         mix(a.z, b.z),   mix(a.u, b.u),  mix(a.v, b.v),
          mix(a.shade, b.shade), mix(a.nx, b.nx), mix(a.ny, b.ny), mix(a.nz, b.nz)};
}

void Real3dRenderer::setup_polygon(const Real3dScene::Polygon& p) {
  if (p.viewport < 0 || size_t(p.viewport) >= scene.viewports.size()) return;
  if (p.vertex_count < 3 || p.first_vertex < 0 || size_t(p.first_vertex) + p.vertex_count > scene.vertices.size())
    return;
  const Vertex* v = &scene.vertices[size_t(p.first_vertex)];
  int32_t quad = -1;
  if (whole_quads && p.vertex_count == 4) {
    const Viewport& vp = scene.viewports[size_t(p.viewport)];
    QuadSetup q;
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i) {
      const Screen s = project(vp, v[i]);
      ok = v[i].z <= -near_z && std::fabs(s.x) < 100000.0f && std::fabs(s.y) < 100000.0f;
      q.x[i] = s.x;
      q.y[i] = s.y;
      q.inv_w[i] = -1.0f / v[i].z;
      const float attributes[6] = {v[i].u, v[i].v, v[i].shade, v[i].nx, v[i].ny, v[i].nz};
      std::copy(attributes, attributes + 6, q.attributes[i]);
    }
    if (ok && !is_flat_quad(v[0], v[1], v[2], v[3])) {
      quad = int32_t(quads.size());
      quads.push_back(q);
    }
  }
  if (p.vertex_count == 4) {
    setup_triangle(p, v[0], v[1], v[2], quad);
    setup_triangle(p, v[0], v[2], v[3], quad);
  } else {
    setup_triangle(p, v[0], v[1], v[2], -1);
  }
}

void Real3dRenderer::setup_triangle(const Real3dScene::Polygon& p, const Vertex& a, const Vertex& b, const Vertex& c,
                                    int32_t quad) {
  const Viewport& vp = scene.viewports[size_t(p.viewport)];
  // Kept in the renderer: constructing them for every triangle showed in the profile.
  auto& buffers = clip_buffers_;
  buffers[0][0] = a;
  buffers[0][1] = b;
  buffers[0][2] = c;
  const float kl = vp.left - (vp.right - vp.left), kr = vp.right + (vp.right - vp.left);
  const float kb = vp.bottom - (vp.top - vp.bottom), kt = vp.top + (vp.top - vp.bottom);
  const auto near = [](const Vertex& v) { return -v.z - near_z; };
  const auto left = [kl](const Vertex& v) { return v.x + v.z * kl; };
  const auto right = [kr](const Vertex& v) { return -v.x - v.z * kr; };
  const auto bottom = [kb](const Vertex& v) { return v.y + v.z * kb; };
  const auto top = [kt](const Vertex& v) { return -v.y - v.z * kt; };
  int n = 3, from = 0;
  // A triangle wholly inside every plane comes through the clips unchanged, and one wholly outside
  // one of them (the guard planes lie outside the viewport) leaves nothing to draw: most are one or
  // the other.
  uint32_t all = 0x1F, any = 0;
  for (int i = 0; i < 3; ++i) {
    const Vertex& v = buffers[0][i];
    const uint32_t out = uint32_t(!(near(v) >= 0)) | uint32_t(!(left(v) >= 0)) << 1 | uint32_t(!(right(v) >= 0)) << 2 |
                         uint32_t(!(bottom(v) >= 0)) << 3 | uint32_t(!(top(v) >= 0)) << 4;
    all &= out;
    any |= out;
  }
  if (all) return;
  if (any) {
    auto stage = [&](auto distance) {
      n = clip(buffers[from], n, buffers[from ^ 1], distance);
      from ^= 1;
    };
    stage(near);
    if (n == 0) return;
    stage(left);
    stage(right);
    stage(bottom);
    stage(top);
    if (n < 3) return;
  }
  const Vertex* poly = buffers[from];

  const bool lit = p.not_h6_16, shaded = lit && p.h1_5, textured = p.h6_10;
  const int32_t vx0 = pixel_edge(vp.x, 0, width), vx1 = pixel_edge(vp.x + vp.width, 0, width);
  const int32_t vy0 = pixel_edge(vp.y, 0, height), vy1 = pixel_edge(vp.y + vp.height, 0, height);
  Screen s[max_clipped];
  for (int i = 0; i < n; ++i) s[i] = project(vp, poly[i]);

  for (int i = 1; i + 1 < n; ++i) {
    const int k[3] = {0, i, i + 1};
    double x[3], y[3];
    for (int m = 0; m < 3; ++m) x[m] = s[k[m]].x, y[m] = s[k[m]].y;
    const double area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    if (area == 0 || !(std::fabs(area) < 1e12)) continue;

    // Floors and ceilings only below 2^23, where a float still has a fraction.
    auto floor_of = [](double v) { return std::fabs(v) < 8388608.0 ? std::floor(v) : v; };
    auto ceil_of = [](double v) { return std::fabs(v) < 8388608.0 ? std::ceil(v) : v; };
    TriangleSetup t;
    t.x_begin = pixel_edge(float(floor_of(std::min({x[0], x[1], x[2]}))), vx0, vx1);
    t.x_end = pixel_edge(float(ceil_of(std::max({x[0], x[1], x[2]}))), vx0, vx1);
    t.y_begin = pixel_edge(float(floor_of(std::min({y[0], y[1], y[2]}))), vy0, vy1);
    t.y_end = pixel_edge(float(ceil_of(std::max({y[0], y[1], y[2]}))), vy0, vy1);
    if (t.x_end <= t.x_begin || t.y_end <= t.y_begin) continue;

    const Vertex& v0 = poly[k[0]];
    const Vertex& v1 = poly[k[1]];
    const Vertex& v2 = poly[k[2]];
    const float q0 = -1.0f / v0.z, q1 = -1.0f / v1.z, q2 = -1.0f / v2.z;
    const double inv_area = 1.0 / area;
    auto through = [&](float Vertex::*f) {
      return plane_through(x, y, inv_area, v0.*f * q0, v1.*f * q1, v2.*f * q2);
    };
    t.polygon = p;
    t.b1 = plane_through(x, y, inv_area, 0, 1, 0);
    t.b2 = plane_through(x, y, inv_area, 0, 0, 1);
    t.inv_w = plane_through(x, y, inv_area, q0, q1, q2);
    if (shaded) t.shade_w = through(&Vertex::shade);
    if (textured) {
      t.u_w = through(&Vertex::u);
      t.v_w = through(&Vertex::v);
    }
    if (lit) {
      t.nx_w = through(&Vertex::nx);
      t.ny_w = through(&Vertex::ny);
      t.nz_w = through(&Vertex::nz);
    }
    t.quad = quad;
    triangles.push_back(t);
  }
}

}  // namespace m3
