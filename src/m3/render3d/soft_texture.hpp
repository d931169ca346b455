// Texture sampling of the software 3D renderer: the texel decode tables, the mip level from the
// pixel's distance, bilinear filtering on packed 8-bit channels, the second mip level or the
// microtexture blended in. Called by every row worker at once; the tables are built once, by
// whichever thread asks first, and only read after that.
#pragma once

#include <cstdint>

#include "m3/real3d/scene.hpp"

namespace m3 {

struct Taps {
  int32_t i0 = 0, i1 = 0;
  int32_t frac = 0;  // 0 to 256, towards i1
};

// The two texel indices around coordinate t on an axis of s texels (s >= 1) and the fraction
// between them. Modes: 0 wrap (s a power of two), 1 repeat without filtering across the seam,
// 2 mirror, any other clamp.
Taps axis_taps(float t, int32_t s, int32_t mode);

// Each byte of a and b mixed as (a × (256 - f) + b × f) >> 8, for 0 <= f <= 256.
uint32_t lerp8(uint32_t a, uint32_t b, uint32_t f);

// log2 of x > 0 from its exponent and a quadratic in its mantissa (largest error about 0.005).
float fast_log2(float x);

// When from is more opaque than to, to takes from's colour and keeps its own alpha.
void spread(uint32_t from, uint32_t& to);

// 12 formats × 65536 texels of colour words: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
const uint32_t* texel_decode_tables();

// Level l of the polygon's texture, bilinearly filtered at level-0 texel coordinates (u, v).
uint32_t level_sample(const Real3dScene::Polygon& p, const uint16_t* sheet, float u, float v, int32_t level);

struct Texel {
  float r = 0, g = 0, b = 0, a = 0;
};

// The texture's colour at (u, v) for a pixel at distance w, each channel 0 to 1.
Texel sample_texture(const Real3dScene::Polygon& p, const uint16_t* sheet, float u, float v, float w);

}  // namespace m3
