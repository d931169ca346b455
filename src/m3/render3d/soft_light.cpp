/*
 * Computes the light and fog of single texels and lays down the viewport background behind them.
 * The texel path multiplies the colour by the diffuse and spotlight terms, adds the highlight,
 * caps the channels at 1 and then blends towards the fog colour, in that order. The background
 * path turns viewport rectangles into pixel ranges and overwrites them, so a later fill wins where
 * two overlap. Neither path keeps state between calls; row workers can share one colour plane
 * because each writes its own rows.
 */
#include "m3/render3d/soft_light.hpp"

#include <algorithm>
#include <cmath>

#include "m3/render3d/real3d_renderer.hpp"

namespace m3 {

namespace {

float clamp01(float c) {
  return std::clamp(c, 0.0f, 1.0f);
}

// x^(2^k) by squaring, the same on every build.
float power(float x, int32_t squarings) {
  for (int32_t k = 0; k < squarings; ++k) x *= x;
  return x;
}

struct Rect {
  int32_t x0, y0, x1, y1;
};

Rect rectangle(const Real3dScene::Viewport& v) {
  // The far edge is truncated from the sum, not from the width: x 10.6 and width 20.6 give columns
  // 10 to 30, and a viewport starting at 31.2 continues at 31 without a gap.
  return {pixel_edge(v.x, 0, Real3dRenderer::width), pixel_edge(v.y, 0, Real3dRenderer::height),
          pixel_edge(v.x + v.width, 0, Real3dRenderer::width), pixel_edge(v.y + v.height, 0, Real3dRenderer::height)};
}

float ellipse(float px, float py, const Real3dScene::Viewport& v) {
  const float ex = (px - v.spot_x) / v.spot_w;
  const float ey = (py - v.spot_y) / v.spot_h;
  // 1 at the centre, 0.75 halfway out, 0 from the rim on. With 0 as the first argument, std::max
  // also turns a NaN from a zero-sized spot into 0.
  return std::max(0.0f, 1.0f - (ex * ex + ey * ey));
}

}  // namespace

void light_and_fog(const Real3dScene::Polygon& p, const Real3dScene::Viewport& v, float cx, float cy, float w,
                   const float normal[3], float shade, float rgb[3], float& a) {
  float lobe = 0, lobe_fog = 0;
  if (v.spot_on) {
    const float e_lit = ellipse(cx, cy, v);
    const float enable = w >= v.inv_w33 ? 1.0f : 0.0f;
    if (v.spot_range_w31 != 0) {
      const float e = std::fabs(v.spot_range_w31);
      const float d = std::min(v.inv_w33 + e - w, 0.0f);
      // k is never above -1, so the division below can't be by zero. Up to inv_w33 + e the lobe is
      // full; with inv_w33 100 and e 9, w 119 gives d -10, k -2 and a quarter of the light.
      const float k = d / (1.0f + e) - 1.0f;
      lobe = enable / (k * k) * e_lit;
    }
    lobe_fog = enable * e_lit;
  }

  if (p.not_h6_16) {
    const float n_sun = normal[0] * v.dir_x + normal[1] * v.dir_y + normal[2] * v.dir_z;
    const float sun = clamp01(p.h1_5 ? shade : n_sun);
    const float diffuse = sun * v.w7_level + v.w36_b1;
    for (int c = 0; c < 3; ++c) rgb[c] *= diffuse + v.mask_a[c] * lobe;
    if (p.h0_7) {
      static constexpr int32_t squarings[4] = {3, 4, 5, 6};  // exponents 8, 16, 32, 64
      static constexpr float factors[4] = {1.6f, 1.6f, 2.4f, 3.2f};
      const int32_t shininess = p.h6_5 & 3;
      float s = p.smooth ? power(sun, squarings[shininess]) * factors[shininess]
                         : std::max(0.0f, 2.0f * n_sun * normal[2] - v.dir_z);
      s = s * p.h0_26 * v.w7_level;
      // Without this a nearly clear surface would lose its highlight in the blend; opaque polygons
      // keep their alpha.
      if (p.colour[3] < 1) a = std::max(a, s);
      for (int c = 0; c < 3; ++c) rgb[c] += s;
    }
  }

  for (int c = 0; c < 3; ++c) rgb[c] = std::min(rgb[c], 1.0f);

  if (p.h6_11 > 0) {
    const float f = p.h6_11 * clamp01(v.w37_lo + w * v.w35_abs);
    const float spot = v.w36_b2 * lobe_fog;
    const float tint[3] = {v.tint_r, v.tint_g, v.tint_b};
    const float set[3] = {v.colour_r, v.colour_g, v.colour_b};
    for (int c = 0; c < 3; ++c) {
      const float target = tint[c] + v.mask_b[c] * spot * set[c];
      rgb[c] = rgb[c] + (target - rgb[c]) * f;
    }
  }
}

void fill_background(const Real3dScene& scene, uint32_t* colour) {
  fill_background_rows(scene, pick_lights(scene), colour, 0, 1);
}

void fill_background_rows(const Real3dScene& scene, const SceneLightPick& pick, uint32_t* colour, int32_t j,
                          int32_t n) {
  const auto& vps = scene.viewports;
  auto valid = [&](int32_t i) { return i >= 0 && size_t(i) < vps.size(); };
  constexpr int32_t w = Real3dRenderer::width;
  // The rows y0 <= y < y1 with y mod n = j.
  auto rows = [&](const Rect& r, auto body) {
    // The remainder of a negative number is negative in C++, hence the second step: y0 5, j 2, n 4
    // gives -3, then 1, so the first row is 6.
    for (int32_t y = r.y0 + ((j - r.y0) % n + n) % n; y < r.y1; y += n) body(y);
  };

  if (valid(pick.dim_viewport)) {
    const Rect r = rectangle(vps[size_t(pick.dim_viewport)]);
    const uint32_t word = to8(clamp01(pick.dim_alpha)) << 24;
    // std::max makes the range empty, not reversed, when a negative width puts x1 left of x0.
    rows(r, [&](int32_t y) { std::fill(colour + y * w + r.x0, colour + y * w + std::max(r.x0, r.x1), word); });
  }
  if (valid(pick.light_viewport) && valid(pick.light_match)) {
    const auto& f = vps[size_t(pick.light_viewport)];
    const auto& m = vps[size_t(pick.light_match)];
    const Rect r = rectangle(f);
    const uint32_t alpha = to8(clamp01(f.w32_b0)) << 24;
    const float set[3] = {f.colour_r, f.colour_g, f.colour_b};
    auto word_for = [&](float e) {
      uint32_t word = alpha;
      for (int c = 0; c < 3; ++c) {
        const float value = set[c] * m.w37_b2 + e * m.mask_b[c] * set[c] * pick.light_match_level;
        word |= to8(clamp01(value)) << (16 - 8 * c);
      }
      return word;
    };
    if (!pick.light_match_on) {
      const uint32_t word = word_for(0.0f);
      rows(r, [&](int32_t y) { std::fill(colour + y * w + r.x0, colour + y * w + std::max(r.x0, r.x1), word); });
      return;
    }
    // The ellipse's two terms, one a column and one a row.
    float ex2[Real3dRenderer::width];
    // Only the columns of the rectangle are set, and the row loop below reads no others.
    for (int32_t x = r.x0; x < r.x1; ++x) {
      const float ex = (float(x) + 0.5f - m.spot_x) / m.spot_w;
      ex2[x] = ex * ex;
    }
    rows(r, [&](int32_t y) {
      const float ey = (float(y) + 0.5f - m.spot_y) / m.spot_h;
      const float ey2 = ey * ey;
      for (int32_t x = r.x0; x < r.x1; ++x) colour[y * w + x] = word_for(std::max(0.0f, 1.0f - (ex2[x] + ey2)));
    });
  }
}

}  // namespace m3
