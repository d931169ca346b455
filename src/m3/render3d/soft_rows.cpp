// The row workers' passes: per priority group and sub-pass an opaque pass and two translucency
// layer passes over the set-up triangles, each deciding per texel whether it is drawn, left to
// another pass or discarded, and at the end the resolve of the two layers into the colour plane.
// A worker touches only its own rows (y mod n = j) of every plane.
#include <algorithm>
#include <cmath>
#include <emmintrin.h>

#include "m3/render3d/real3d_renderer.hpp"
#include "m3/render3d/soft_light.hpp"
#include "m3/render3d/soft_texture.hpp"

namespace m3 {

namespace {

enum Pass { opaque_pass = 0, layer0_pass = 1, layer1_pass = 2 };

constexpr float decal_scale = 1.001953125f;  // 513/512: a decal wins over its coplanar surface
constexpr float contour_cut = 0.1254902f;    // 32/255
constexpr float transparent = 0.03125f;      // 1/32

int32_t first_row(int32_t y_begin, int32_t j, int32_t n) {
  return y_begin + (((j - y_begin) % n) + n) % n;
}

float channel(uint32_t word, int shift) {
  return float((word >> shift) & 255) / 255.0f;
}

uint32_t pack(float a, float r, float g, float b) {
  return to8(a) << 24 | to8(r) << 16 | to8(g) << 8 | to8(b);
}

uint32_t resolve(uint32_t c, uint32_t t0, uint32_t t1) {
  const uint32_t a0 = t0 >> 24, a1 = t1 >> 24;
  if (a0 == 0 && a1 == 0) return c;
  if (a0 != 0 && a1 != 0) {
    // Both layers: a mix of the two alone, whatever is opaque underneath.
    const float f = (channel(t1, 24) + (1.0f - channel(t0, 24))) / 2.0f;
    float rgb[3];
    for (int k = 0; k < 3; ++k) {
      const float c0 = channel(t0, 16 - 8 * k), c1 = channel(t1, 16 - 8 * k);
      rgb[k] = c0 + (c1 - c0) * f;
    }
    return pack(1.0f, rgb[0], rgb[1], rgb[2]);
  }
  const uint32_t t = a0 != 0 ? t0 : t1;
  const float alpha = channel(t, 24);
  const float below = channel(c, 24) * (1.0f - alpha);
  const float out = alpha + below;
  float rgb[3];
  for (int k = 0; k < 3; ++k) rgb[k] = (channel(t, 16 - 8 * k) * alpha + channel(c, 16 - 8 * k) * below) / out;
  return pack(out, rgb[0], rgb[1], rgb[2]);
}

}  // namespace

bool quad_attributes(const QuadSetup& q, float px, float py, QuadSample& out) {
  return quad_depth(q, px, py, out, true);
}

// The four corners side by side in SSE lanes (each lane's arithmetic is the one-corner formula,
// so the values are those of a corner-by-corner loop); the sums run corner by corner in order.
bool quad_depth(const QuadSetup& q, float px, float py, QuadSample& out, bool attributes) {
  const __m128 dx = _mm_sub_ps(_mm_loadu_ps(q.x), _mm_set1_ps(px));
  const __m128 dy = _mm_sub_ps(_mm_loadu_ps(q.y), _mm_set1_ps(py));
  const __m128 r = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)));
  if (const int at = _mm_movemask_ps(_mm_cmplt_ps(r, _mm_set1_ps(1e-6f)))) {
    const int i = __builtin_ctz(unsigned(at));  // the first corner the centre is on
    out.inv_w = q.inv_w[i];
    std::copy(q.attributes[i], q.attributes[i] + 6, out.attributes);
    return true;
  }
  // Lane i against corner i + 1.
  const __m128 dxk = _mm_shuffle_ps(dx, dx, _MM_SHUFFLE(0, 3, 2, 1));
  const __m128 dyk = _mm_shuffle_ps(dy, dy, _MM_SHUFFLE(0, 3, 2, 1));
  const __m128 rk = _mm_shuffle_ps(r, r, _MM_SHUFFLE(0, 3, 2, 1));
  const __m128 area = _mm_sub_ps(_mm_mul_ps(dx, dyk), _mm_mul_ps(dxk, dy));
  const __m128 num = _mm_sub_ps(_mm_mul_ps(r, rk), _mm_add_ps(_mm_mul_ps(dx, dxk), _mm_mul_ps(dy, dyk)));
  const __m128 flat = _mm_cmpeq_ps(area, _mm_setzero_ps());
  const __m128 t = _mm_andnot_ps(flat, _mm_div_ps(num, area));
  // Lane i against corner i - 1.
  const __m128 before = _mm_shuffle_ps(t, t, _MM_SHUFFLE(2, 1, 0, 3));
  const __m128 m_v = _mm_div_ps(_mm_add_ps(before, t), r);
  const __m128 minus_t = _mm_xor_ps(t, _mm_set1_ps(-0.0f));
  const int ahead = __builtin_popcount(unsigned(_mm_movemask_ps(_mm_cmpge_ps(before, minus_t))));
  if (2 * ahead - 4 == 0) return false;
  float m[4], k[4];
  _mm_storeu_ps(m, m_v);
  _mm_storeu_ps(k, _mm_mul_ps(m_v, _mm_loadu_ps(q.inv_w)));
  float sum_k = 0, sum_m = 0;
  for (int i = 0; i < 4; ++i) {
    sum_k += k[i];
    sum_m += m[i];
  }
  if (sum_k == 0 || sum_m == 0 || std::isnan(sum_k)) return false;
  out.inv_w = sum_k / sum_m;
  if (!(out.inv_w > 0)) return false;
  if (!attributes) return true;
  for (int a = 0; a < 6; ++a) {
    float s = 0;
    for (int i = 0; i < 4; ++i) s += (k[i] / sum_k) * q.attributes[i][a];
    out.attributes[a] = s;
  }
  return true;
}

namespace {

// What a triangle gives at one pixel centre: the distance and the interpolated attributes.
struct Inputs {
  float w = 0, u = 0, v = 0, shade = 0;
  float normal[3] = {0, 0, 0};
};

// 1/w at the centre, from the whole quad or the triangle's plane; false outside the quad.
bool depth_at(const TriangleSetup& t, const QuadSetup* quad, float cx, float cy, QuadSample& qs, float& q) {
  if (quad) {
    if (!quad_attributes(*quad, cx, cy, qs)) return false;
    q = qs.inv_w;
  } else {
    q = t.inv_w.at(cx, cy);
  }
  return true;
}

Inputs inputs_at(const TriangleSetup& t, const QuadSetup* quad, const QuadSample& qs, float cx, float cy, float q) {
  const Real3dScene::Polygon& p = t.polygon;
  Inputs in;
  in.w = 1.0f / q;
  if (quad) {
    in.u = qs.attributes[0], in.v = qs.attributes[1], in.shade = qs.attributes[2];
    in.normal[0] = qs.attributes[3], in.normal[1] = qs.attributes[4], in.normal[2] = qs.attributes[5];
    return in;
  }
  const bool lit = p.not_h6_16;
  if (p.h6_10) in.u = t.u_w.at(cx, cy) * in.w, in.v = t.v_w.at(cx, cy) * in.w;
  if (lit && p.h1_5) in.shade = t.shade_w.at(cx, cy) * in.w;
  if (lit) {
    in.normal[0] = t.nx_w.at(cx, cy) * in.w;
    in.normal[1] = t.ny_w.at(cx, cy) * in.w;
    in.normal[2] = t.nz_w.at(cx, cy) * in.w;
  }
  return in;
}

// Whether a texel that passed the depth and decal tests is kept in this pass, and its alpha a
// (1 in the opaque pass). Without texel alpha (no contour, no texture alpha) the answer is the
// polygon's alone; with it the texture is sampled, and texel is its colour.
bool kept(const Real3dScene::Polygon& p, int pass, const Texel* texel, float& a) {
  const bool contour = p.h6_31_not7, texture_alpha = p.h6_low3;
  float ta = 1;
  if (texel) {
    ta = texel->a;
    if (contour && ta < contour_cut) return false;  // cut out by its texel alpha
    if (!contour && !texture_alpha) ta = 1;
  }
  if (pass == opaque_pass) {
    a = 1;
    return !(texture_alpha && ta < 1);  // else left to its layer
  }
  a = ta * p.colour[3];
  if (texture_alpha && a >= 1) return false;  // drawn in the opaque pass
  return !(a < transparent);
}

// Where a row of a triangle can have covered pixels: the three weights' edges as a × cx + r >= 0,
// with 1/a taken once for the triangle (0 where an edge gives no bound on the row).
struct Edges {
  float a[3], inv_a[3];
  bool bounded[3];
  explicit Edges(const TriangleSetup& t) {
    a[0] = t.b1.a;
    a[1] = t.b2.a;
    a[2] = -(t.b1.a + t.b2.a);
    for (int k = 0; k < 3; ++k) {
      bounded[k] = a[k] != 0;
      inv_a[k] = bounded[k] ? 1.0f / a[k] : 0.0f;
    }
    // The third weight's slope is a difference: where it nearly cancels, its rounding could move
    // the edge by more than the margin, and it bounds nothing.
    if (std::fabs(a[2]) < 1e-3f * (std::fabs(t.b1.a) + std::fabs(t.b2.a))) bounded[2] = false;
  }

  // Narrows the columns [x, x_end) of a row whose weights' row parts are r1 and r2 to those near
  // where all three are at least 0 (by a pixel more on each side than the rounding could move an
  // edge), so that the exact test runs on few pixels that it refuses.
  void narrow(float r1, float r2, int32_t& x, int32_t& x_end) const {
    const float r[3] = {r1, r2, (1.0f - r1) - r2};
    float lo = float(x), hi = float(x_end);
    for (int k = 0; k < 3; ++k) {
      if (!bounded[k]) {
        if (a[k] == 0 && r[k] < -1e-6f) hi = lo;  // a weight below 0 all along the row
        continue;
      }
      const float at = -r[k] * inv_a[k];
      if (a[k] > 0) {
        lo = std::max(lo, at - 1.5f);
      } else {
        hi = std::min(hi, at + 1.5f);
      }
    }
    // NaN leaves the row as it was; the exact test decides.
    if (lo > float(x) && lo < float(x_end)) x = int32_t(lo);
    if (hi < float(x_end) && hi > float(x)) x_end = int32_t(hi) + 1;
    if (!(hi > float(x)) || !(lo < float(x_end))) x_end = x;
  }
};

}  // namespace

bool Real3dRenderer::needs_texel(const Real3dScene::Polygon& p) {
  return p.h6_10 && (p.h6_31_not7 || p.h6_low3);
}

// Which triangle each pixel of the pass ends with is decided before any of them is shaded: the
// tests that keep or refuse a texel don't depend on its colour (texel alpha aside, which is
// sampled here for the polygons that use it), so only the last texel written at a pixel, the one
// the picture shows, is lit and fogged. In scenes drawn back to front this saves most of the work,
// and the picture is the one drawing every texel in turn gives.
void Real3dRenderer::visit_triangle(uint32_t index, int32_t j, int32_t n, int pass) {
  const TriangleSetup& t = triangles[index];
  const int32_t y_first = first_row(t.y_begin, j, n);
  if (y_first >= t.y_end) return;  // none of this worker's rows
  const Real3dScene::Polygon& p = t.polygon;
  const bool decal = p.h6_3, sampled = needs_texel(p);
  float a = 1;
  if (!sampled && !kept(p, pass, nullptr, a)) return;
  const QuadSetup* quad = t.quad >= 0 ? &quads[size_t(t.quad)] : nullptr;
  float* plane_depth = pass == opaque_pass ? depth.data() : layer_depth.data();
  // Most triangles are neither decals nor parts of whole quads nor cut by texel alpha: those take
  // four pixels at a time, with the same arithmetic as one at a time.
  const bool four = !decal && !sampled && !quad;
  const __m128 a1 = _mm_set1_ps(t.b1.a), a2 = _mm_set1_ps(t.b2.a), aq = _mm_set1_ps(t.inv_w.a);
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
  const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3), winner = _mm_set1_epi32(int32_t(index));
  const Edges edges(t);

  for (int32_t y = y_first; y < t.y_end; y += n) {
    const float cy = float(y) + 0.5f;
    const float r1 = t.b1.row(cy), r2 = t.b2.row(cy), rq = t.inv_w.row(cy);
    const size_t row = size_t(y) * width;
    int32_t x = t.x_begin, x_end = t.x_end;
    edges.narrow(r1, r2, x, x_end);
    if (four) {
      const __m128 r1v = _mm_set1_ps(r1), r2v = _mm_set1_ps(r2), rqv = _mm_set1_ps(rq);
      for (; x + 4 <= x_end; x += 4) {
        const __m128 cx = _mm_add_ps(_mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(x), lanes)), half);
        const __m128 b1 = _mm_add_ps(_mm_mul_ps(a1, cx), r1v);
        const __m128 b2 = _mm_add_ps(_mm_mul_ps(a2, cx), r2v);
        const __m128 b0 = _mm_sub_ps(_mm_sub_ps(one, b1), b2);
        const __m128 z = _mm_add_ps(_mm_mul_ps(aq, cx), rqv);
        float* d = plane_depth + row + size_t(x);
        const __m128 old = _mm_loadu_ps(d);
        __m128 keep = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(b1, zero), _mm_cmpge_ps(b2, zero)), _mm_cmpge_ps(b0, zero));
        keep = _mm_and_ps(keep, pass == opaque_pass ? _mm_cmpngt_ps(old, z) : _mm_cmpnge_ps(old, z));
        if (_mm_movemask_ps(keep) == 0) continue;
        _mm_storeu_ps(d, _mm_or_ps(_mm_and_ps(keep, z), _mm_andnot_ps(keep, old)));
        __m128i* wp = reinterpret_cast<__m128i*>(winner_.data() + row + size_t(x));
        const __m128i k = _mm_castps_si128(keep);
        _mm_storeu_si128(wp, _mm_or_si128(_mm_and_si128(k, winner), _mm_andnot_si128(k, _mm_loadu_si128(wp))));
      }
    }
    for (; x < x_end; ++x) {
      const float cx = float(x) + 0.5f;
      const float b1 = t.b1.a * cx + r1, b2 = t.b2.a * cx + r2;
      if (!(b1 >= 0 && b2 >= 0 && (1.0f - b1) - b2 >= 0)) continue;
      QuadSample qs;
      float q;
      if (quad) {
        // Only the depth, unless the texel alpha is wanted too.
        if (!quad_depth(*quad, cx, cy, qs, sampled)) continue;
        q = qs.inv_w;
      } else {
        q = t.inv_w.a * cx + rq;
      }
      const float z = decal ? q * decal_scale : q;
      const size_t i = row + size_t(x);
      // The opaque pass draws at an equal depth (the later polygon wins), a layer pass doesn't.
      if (pass == opaque_pass ? plane_depth[i] > z : plane_depth[i] >= z) continue;
      if (decal && (decal_marks[i] & 0x7F)) continue;
      if (sampled) {
        const Inputs in = inputs_at(t, quad, qs, cx, cy, q);
        const Texel texel = sample_texture(p, device->sheet, in.u, in.v, in.w);
        if (!kept(p, pass, &texel, a)) continue;
      }
      plane_depth[i] = z;
      winner_[i] = index;
      if (decal) decal_marks[i] = uint8_t((decal_marks[i] & 0x80) | ((decal_marks[i] + 1) & 0x7F));
    }
  }
}

void Real3dRenderer::shade_winners(int32_t j, int32_t n, int pass) {
  uint32_t* layer = pass == layer0_pass ? layer0.data() : layer1.data();
  for (int32_t y = j; y < height; y += n) {
    const float cy = float(y) + 0.5f;
    const size_t row = size_t(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      const size_t i = row + size_t(x);
      const uint32_t index = winner_[i];
      if (index == no_winner) continue;
      winner_[i] = no_winner;
      const TriangleSetup& t = triangles[index];
      const Real3dScene::Polygon& p = t.polygon;
      const QuadSetup* quad = t.quad >= 0 ? &quads[size_t(t.quad)] : nullptr;
      const float cx = float(x) + 0.5f;
      QuadSample qs;
      float q = 0;
      depth_at(t, quad, cx, cy, qs, q);
      const Inputs in = inputs_at(t, quad, qs, cx, cy, q);
      float rgb[3] = {p.colour[0], p.colour[1], p.colour[2]};
      float a = 1;
      if (p.h6_10) {
        const Texel texel = sample_texture(p, device->sheet, in.u, in.v, in.w);
        rgb[0] *= texel.r, rgb[1] *= texel.g, rgb[2] *= texel.b;
        kept(p, pass, &texel, a);
      } else {
        kept(p, pass, nullptr, a);
      }
      light_and_fog(p, scene.viewports[size_t(p.viewport)], cx, cy, in.w, in.normal, in.shade, rgb, a);
      if (pass == opaque_pass) {
        // An opaque texel hides whatever the layers held at the pixel.
        colour[i] = pack(1.0f, rgb[0], rgb[1], rgb[2]);
        layer0[i] = 0;
        layer1[i] = 0;
      } else {
        layer[i] = pack(a, rgb[0], rgb[1], rgb[2]);
      }
    }
  }
}

void Real3dRenderer::plan_passes() {
  for (size_t g = 0; g < 4; ++g) {
    for (auto& sub : pass_order_[g])
      for (auto& list : sub) list.clear();
    sub_passes_[g] = 0;
    const size_t begin = g < group_starts.size() ? group_starts[g] : triangles.size();
    const size_t end = g + 1 < group_starts.size() ? group_starts[g + 1] : triangles.size();
    if (begin >= end) continue;  // nothing to draw: its fresh depth plane would go unseen
    bool second = false;
    for (size_t k = begin; k < end && !second; ++k) second = triangles[k].polygon.h6_4 != 0;
    sub_passes_[g] = second ? 2 : 1;
    for (uint8_t sub = 0; sub < sub_passes_[g]; ++sub)
      for (int pass = opaque_pass; pass <= layer1_pass; ++pass) {
        auto wanted = [pass](const Real3dScene::Polygon& p) {
          if (pass == opaque_pass) return !p.not_opaque;
          return (p.not_opaque || p.h6_low3) && (p.h6_17 != 0) == (pass == layer1_pass);
        };
        // Runs of one viewport: its other polygons first, then its decals, each in list order.
        std::vector<uint32_t>& list = pass_order_[g][sub][size_t(pass)];
        for (size_t r0 = begin; r0 < end;) {
          size_t r1 = r0 + 1;
          while (r1 < end && triangles[r1].polygon.viewport == triangles[r0].polygon.viewport) ++r1;
          for (uint8_t decals = 0; decals < 2; ++decals)
            for (size_t k = r0; k < r1; ++k) {
              const Real3dScene::Polygon& p = triangles[k].polygon;
              if ((p.h6_3 != 0) == (decals != 0) && (p.h6_4 != 0) == (sub != 0) && wanted(p))
                list.push_back(uint32_t(k));
            }
          r0 = r1;
        }
      }
  }
}

void Real3dRenderer::draw_rows(int32_t j, int32_t n) {
  auto each_row = [&](auto body) {
    for (int32_t y = j; y < height; y += n) body(size_t(y) * width);
  };
  // Without a triangle the translucent layers stay empty, and resolving empty layers leaves the
  // colour as it is: only the background is drawn.
  const bool drawn = !triangles.empty();
  each_row([&](size_t r) {
    std::fill_n(colour.begin() + r, width, 0u);
    if (!drawn) return;
    std::fill_n(layer0.begin() + r, width, 0u);
    std::fill_n(layer1.begin() + r, width, 0u);
  });
  fill_background_rows(scene, light_pick_, colour.data(), j, n);
  if (!drawn) return;

  for (size_t g = 0; g < 4; ++g)
    for (uint8_t sub = 0; sub < sub_passes_[g]; ++sub) {
      each_row([&](size_t r) {
        std::fill_n(depth.begin() + r, width, 0.0f);
        std::fill_n(decal_marks.begin() + r, width, uint8_t(0));
      });
      for (int pass = opaque_pass; pass <= layer1_pass; ++pass) {
        const std::vector<uint32_t>& list = pass_order_[g][sub][size_t(pass)];
        if (list.empty()) continue;  // a layer's copy of the depth would go unused
        if (pass != opaque_pass)
          each_row([&](size_t r) { std::copy_n(depth.begin() + r, width, layer_depth.begin() + r); });
        for (uint32_t k : list) visit_triangle(k, j, n, pass);
        shade_winners(j, n, pass);
      }
    }

  each_row([&](size_t r) {
    for (size_t i = r; i < r + width; ++i) colour[i] = resolve(colour[i], layer0[i], layer1[i]);
  });
}

}  // namespace m3
