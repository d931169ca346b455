/*
 * Turns a polygon's texture coordinates and distance into one filtered colour from the shared
 * sheet of 16-bit texels. The distance gives a mip level, each axis is reduced to two texel
 * positions and a weight, and the four sheet words go through a precomputed decode table before
 * being mixed, so filtering works on 8-bit channels. A second level or a detail tile may then be
 * blended in, but not both. The tables are the only state kept between calls; they are built on
 * first use and only read afterwards.
 */
#include "m3/render3d/soft_texture.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

#include "m3/real3d/real3d.hpp"

namespace m3 {

namespace {

constexpr int32_t formats = 12;

// A channel of n bits to 8, rounded: c / (2^n - 1) × 255 + 0.5, in integers.
uint32_t widen(uint32_t c, int bits) {
  // With 5 bits, 16 gives (16 × 510 + 31) / 62 = 132; full scale gives exactly 255.
  const uint32_t top = (1u << bits) - 1;
  return (c * 510 + top) / (2 * top);
}

uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return r | g << 8 | b << 16 | a << 24;
}

// Result has red in the low byte and alpha in the high one. The grey formats without alpha bits
// use their highest code as a key: 254 is an opaque grey, 255 is white with alpha 0.
uint32_t decode(int32_t format, uint32_t t) {
  auto grey_alpha = [](uint32_t grey4, uint32_t alpha4) {
    const uint32_t g = widen(grey4, 4);
    return rgba(g, g, g, widen(alpha4, 4));
  };
  auto grey8 = [](uint32_t g) { return g == 255 ? 0x00FFFFFFu : rgba(g, g, g, 255); };
  auto grey4 = [](uint32_t c) { return c == 15 ? 0x00FFFFFFu : rgba(c * 17, c * 17, c * 17, 255); };
  switch (format) {
    case 0:
      return rgba(widen((t >> 10) & 31, 5), widen((t >> 5) & 31, 5), widen(t & 31, 5), (t & 0x8000) ? 0 : 255);
    case 1: return grey_alpha(t & 15, (t >> 4) & 15);
    case 2: return grey_alpha((t >> 4) & 15, t & 15);
    case 3: return grey_alpha((t >> 8) & 15, (t >> 12) & 15);
    case 4: return grey_alpha((t >> 12) & 15, (t >> 8) & 15);
    case 5: return grey8(t & 255);
    case 6: return grey8(t >> 8);
    case 7: return rgba(widen(t >> 12, 4), widen((t >> 8) & 15, 4), widen((t >> 4) & 15, 4), widen(t & 15, 4));
    case 8: return grey4(t & 15);
    case 9: return grey4((t >> 4) & 15);
    case 10: return grey4((t >> 8) & 15);
    default: return grey4(t >> 12);
  }
}

// The sheet word at (x, y), both wrapping at the sheet's side.
uint16_t sheet_at(const uint16_t* sheet, int32_t x, int32_t y) {
  // The unsigned casts make negative positions wrap too: -1 becomes 2047.
  return sheet[size_t(uint32_t(y) & 2047) * Real3d::sheet_side + (uint32_t(x) & 2047)];
}

// Four decoded texels filtered bilinearly: p00, p10 along x, p01, p11 below them.
uint32_t bilinear(uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, const Taps& tx, const Taps& ty) {
  return lerp8(lerp8(p00, p10, uint32_t(tx.frac)), lerp8(p01, p11, uint32_t(tx.frac)), uint32_t(ty.frac));
}

const uint32_t* table_of(const Real3dScene::Polygon& p) {
  // The clamp keeps an out-of-range format inside the tables; each has an entry for every 16-bit
  // word, so the lookup needs no further check.
  return texel_decode_tables() + size_t(std::clamp(p.texture_format, 0, formats - 1)) * 65536;
}

}  // namespace

const uint32_t* texel_decode_tables() {
  // Initialising a local static is thread-safe, so concurrent first callers wait for one build.
  static const std::unique_ptr<uint32_t[]> tables = [] {
    auto t = std::make_unique<uint32_t[]>(size_t(formats) * 65536);
    for (int32_t f = 0; f < formats; ++f)
      for (uint32_t x = 0; x < 65536; ++x) t[size_t(f) * 65536 + x] = decode(f, x);
    return t;
  }();
  return tables.get();
}

// Exponent plus a quadratic in the mantissa, accurate to about 0.005: 1 gives 0.005 rather than 0.
// The sign bit is ignored, so callers must pass a positive x.
float fast_log2(float x) {
  const uint32_t bits = std::bit_cast<uint32_t>(x);
  const int32_t e = int32_t((bits >> 23) & 255);
  const float m = std::bit_cast<float>((bits & 0x7FFFFFu) | 0x3F800000u);
  return float(e - 128) + (-0.34484842f * m + 2.0246658f) * m - 0.6748776f;
}

// Mixes two channels per multiplication. f runs from 0 (a) to 256 (b); since the weights add up to
// 256, a channel's sum stays within 16 bits and can't carry into its neighbour. The fraction is
// dropped: 0 and 255 at 128 give 127.
uint32_t lerp8(uint32_t a, uint32_t b, uint32_t f) {
  const uint32_t g = 256 - f;
  const uint32_t lo = (((a & 0x00FF00FFu) * g + (b & 0x00FF00FFu) * f) >> 8) & 0x00FF00FFu;
  const uint32_t hi = (((a >> 8) & 0x00FF00FFu) * g + ((b >> 8) & 0x00FF00FFu) * f) & 0xFF00FF00u;
  return lo | hi;
}

// Only the colour is copied; the receiver keeps its own alpha, so the shape of the cut-out doesn't
// change.
void spread(uint32_t from, uint32_t& to) {
  if ((from >> 24) > (to >> 24)) to = (from & 0x00FFFFFFu) | (to & 0xFF000000u);
}

namespace {

// axis_taps and level_sample, inlined where the sampler calls them, so that the two axes'
// divisions overlap.
[[gnu::always_inline]] inline Taps taps(float t, int32_t s, int32_t mode) {
  // Also sends NaN to 0; beyond this a float no longer has a fraction to filter with.
  if (!(std::fabs(t) < 1e7f)) t = 0;
  const float fs = float(s);
  // Mode 2 mirrors every odd period: with s = 64, t = 70 lies in period 1 at 6 and becomes 58.
  if (mode == 2) {
    const float period = std::floor(t / fs);
    t = t - period * fs;
    if (int64_t(period) & 1) t = fs - t;
  } else if (mode == 1) {
    t = t - std::floor(t / fs) * fs;
  }
  // Texel centres lie at half positions, so t = 0 falls midway between texels -1 and 0, with frac
  // 128.
  t = t - 0.5f;
  const float f0 = std::floor(t);
  Taps r;
  r.i0 = int32_t(f0);
  r.i1 = r.i0 + 1;
  r.frac = int32_t((t - f0) * 256.0f);
  // Masking joins the opposite edges and needs s to be a power of two. The other modes clamp, so
  // even the repeating mode 1 doesn't filter across its seam.
  if (mode == 0) {
    r.i0 &= s - 1;
    r.i1 &= s - 1;
  } else {
    r.i0 = std::clamp(r.i0, 0, s - 1);
    r.i1 = std::clamp(r.i1, 0, s - 1);
  }
  return r;
}

[[gnu::always_inline]] inline uint32_t sample_level(const Real3dScene::Polygon& p, const uint16_t* sheet, float u,
                                                    float v, int32_t level) {
  // The builder's textures have at most 6 levels; a hand-made record can't shift out of range.
  const int32_t l = std::clamp(level, 0, 11);
  const int32_t sw = std::max(p.texture_width >> l, 1);
  const int32_t sh = std::max(p.texture_height >> l, 1);
  // u and v are in level 0 texels and shrink with the level.
  const float s = 1.0f / float(1 << l);
  const Taps tx = taps(u * s, sw, p.wrap_u);
  const Taps ty = taps(v * s, sh, p.wrap_v);
  // Each level starts past the halves taken by the larger ones: x bases are 0, 1024, 1536 and so
  // on, y bases 0, 512, 768 within the page. A texture at x = 512 has its level 1 at 1024 + 256 =
  // 1280.
  const int32_t bx = 2048 - (2048 >> l) + (p.texture_x >> l);
  const int32_t by = p.texture_page_y + 1024 - (1024 >> l) + ((p.texture_y & 1023) >> l);
  const uint32_t* table = table_of(p);
  uint32_t p00 = table[sheet_at(sheet, bx + tx.i0, by + ty.i0)];
  uint32_t p10 = table[sheet_at(sheet, bx + tx.i1, by + ty.i0)];
  uint32_t p01 = table[sheet_at(sheet, bx + tx.i0, by + ty.i1)];
  uint32_t p11 = table[sheet_at(sheet, bx + tx.i1, by + ty.i1)];
  if (p.h6_31_not7) {
    // Transparent texels take their opaque neighbours' colour, so a cut-out's edge keeps its colour.
    spread(p00, p10);
    // The order matters, as each call sees the colours left by those before it. Only texels
    // sharing a side are paired, not diagonals.
    spread(p00, p01);
    spread(p10, p00);
    spread(p10, p11);
    spread(p01, p00);
    spread(p01, p11);
    spread(p11, p01);
    spread(p11, p10);
  }
  return bilinear(p00, p10, p01, p11, tx, ty);
}

}  // namespace

Taps axis_taps(float t, int32_t s, int32_t mode) {
  return taps(t, s, mode);
}

uint32_t level_sample(const Real3dScene::Polygon& p, const uint16_t* sheet, float u, float v, int32_t level) {
  return sample_level(p, sheet, u, v, level);
}

Texel sample_texture(const Real3dScene::Polygon& p, const uint16_t* sheet, float u, float v, float w) {
  // Doubling w raises the level by 2. With a bias of -10, w = 48 gives about 1.17: level 1 mixed
  // with 44/256 of level 2, if the texture has one.
  const float raw_lod = p.mip_bias + (w > 0 ? 2.0f * fast_log2(w) : 0.0f);
  // A sheet half holds 11 levels; a hand-made record's count can't push the level out of range.
  const int32_t top = std::clamp(p.mip_levels, 0, 11);
  float lod = raw_lod;
  // Written so that NaN also ends at level 0, before the conversion to an integer.
  if (!(lod > 0)) lod = 0;
  if (lod > float(top)) lod = float(top);
  const int32_t level0 = int32_t(lod);
  const int32_t frac = int32_t((lod - float(level0)) * 256.0f);
  uint32_t c = sample_level(p, sheet, u, v, level0);
  if (frac > 0 && level0 < top) {
    c = lerp8(c, sample_level(p, sheet, u, v, level0 + 1), uint32_t(frac));
  } else if (p.h6_10_h2_4 && raw_lod < 0) {
    // The microtexture: a detail tile from the other half of the sheet, only while magnified.
    static constexpr float scales[4] = {2, 4, 16, 256};
    static constexpr int32_t columns[8] = {0, 0, 128, 128, 0, 0, 128, 128};
    static constexpr int32_t rows[8] = {0, 128, 0, 128, 256, 384, 256, 384};
    const int32_t min_lod = p.h2_2 & 3, id = p.h2_5 & 7;
    const float ms = scales[min_lod];
    const Taps tx = taps(u * ms, 128, 0);
    const Taps ty = taps(v * ms, 128, 0);
    const int32_t bx = columns[id];
    // Flipping bit 1024 selects the other half of the sheet.
    const int32_t by = (p.texture_page_y ^ 1024) + rows[id];
    const uint32_t* table = table_of(p);
    const uint32_t m = bilinear(table[sheet_at(sheet, bx + tx.i0, by + ty.i0)],
                                table[sheet_at(sheet, bx + tx.i1, by + ty.i0)],
                                table[sheet_at(sheet, bx + tx.i0, by + ty.i1)],
                                table[sheet_at(sheet, bx + tx.i1, by + ty.i1)], tx, ty);
    // Detail fades in with magnification up to an even mix: at min_lod 0, a raw_lod of -0.5 gives
    // 0.25, and -1 or below gives 0.5.
    const float blend = std::min(-raw_lod * (1.0f / float(1 << min_lod)) * 0.5f, 0.5f);
    c = lerp8(c, m, uint32_t(blend * 256.0f));
  }
  // Inverts the colour channels and leaves alpha alone.
  if (p.h6_kind2) c ^= 0x00FFFFFFu;
  constexpr float k = 0.003921569f;
  return {float(c & 255) * k, float((c >> 8) & 255) * k, float((c >> 16) & 255) * k, float(c >> 24) * k};
}

}  // namespace m3
