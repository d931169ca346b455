/*
 * Composes 32-bit pixels row by row; compose4 applies the rule of compose_pixel to four pixels at
 * once. compose_2d and compose_2d_wide check the span sizes and pass raw pointers to
 * compose_row_sse2, which checks no sizes itself and leaves rows that partly overlap, and the last
 * pixels of a row, to compose_row_scalar. overlay_opaque and restore_moved stand apart and replace
 * whole pixels under a condition.
 */
#include "m3/tiles/compose.hpp"

#include <emmintrin.h>

#include <algorithm>

#include "m3/tiles/tile_memory.hpp"

namespace m3 {

namespace {

__m128i select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Each channel (t c + b (255 - c)) / 255 for four pixels, c the 3D alpha spread over the channels'
// 16-bit lanes. The sum is below 2^16, where (x 0x8081) >> 23 is exactly x / 255.
__m128i blend_half(__m128i t16, __m128i b16, __m128i c16, __m128i inv16) {
  // The largest sum is 255 * 255 = 65025, because the two weights add up to 255. For t 200, b 100
  // and c 128 it is 25600 + 12700 = 38300, which gives 150, rounded down as in compose_pixel.
  const __m128i x = _mm_add_epi16(_mm_mullo_epi16(t16, c16), _mm_mullo_epi16(b16, inv16));
  return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(short(0x8081))), 7);
}

__m128i compose4(__m128i a, __m128i t, __m128i b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i alpha = _mm_srli_epi32(t, 24);
  const __m128i alpha2 = _mm_or_si128(alpha, _mm_slli_epi32(alpha, 16));
  const __m128i c_lo = _mm_unpacklo_epi32(alpha2, alpha2), c_hi = _mm_unpackhi_epi32(alpha2, alpha2);
  const __m128i full = _mm_set1_epi16(255);
  // Coverage 255 blends to t itself, and coverage 0 over nothing to opaque black.
  const __m128i blend = _mm_or_si128(
      _mm_set1_epi32(int(0xFF000000u)),
      _mm_packus_epi16(
          blend_half(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(b, zero), c_lo, _mm_sub_epi16(full, c_lo)),
          blend_half(_mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(b, zero), c_hi, _mm_sub_epi16(full, c_hi))));
  // Coverage 0 shows the below pixel as it is.
  const __m128i below = _mm_andnot_si128(_mm_cmpeq_epi32(b, zero), _mm_cmpeq_epi32(alpha, zero));
  // blend forces the alpha byte to 255, so without this select a below pixel with another alpha
  // byte would come out changed; compose_pixel returns b whole.
  const __m128i m = select(below, b, blend);
  // The above pixel counts as empty only when its whole word is 0; its alpha alone is not looked
  // at.
  return select(_mm_cmpeq_epi32(a, zero), m, a);
}

__m128i compose4(__m128i a, __m128i b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i b_or_black = select(_mm_cmpeq_epi32(b, zero), _mm_set1_epi32(int(0xFF000000u)), b);
  return select(_mm_cmpeq_epi32(a, zero), b_or_black, a);
}

__m128i load(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// out may be one of the inputs, but not overlap one at another place.
bool vector_safe(const uint32_t* out, const uint32_t* in, size_t n) {
  // in == out is fine because each group of four is loaded before it is stored. With out one pixel
  // past in, the scalar loop reads back values it has just written, which a load of four would
  // miss.
  return !in || in == out || out + n <= in || in + n <= out;
}

}  // namespace

void compose_row_scalar(uint32_t* out, const uint32_t* below, const uint32_t* above, const uint32_t* t, size_t n) {
  if (t) {
    for (size_t i = 0; i < n; ++i) out[i] = compose_pixel(above[i], t[i], below[i]);
  } else {
    for (size_t i = 0; i < n; ++i) out[i] = compose_pixel(above[i], below[i]);
  }
}

void compose_row_sse2(uint32_t* out, const uint32_t* below, const uint32_t* above, const uint32_t* t, size_t n) {
  if (!vector_safe(out, below, n) || !vector_safe(out, above, n) || !vector_safe(out, t, n)) {
    compose_row_scalar(out, below, above, t, n);
    return;
  }
  size_t i = 0;
  if (t) {
    for (; i + 4 <= n; i += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), compose4(load(above + i), load(t + i), load(below + i)));
  } else {
    for (; i + 4 <= n; i += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), compose4(load(above + i), load(below + i)));
  }
  // Handles the 0 to 3 pixels left over. A null t has to stay null, since t + i would look like a
  // picture to the test in the scalar form.
  compose_row_scalar(out + i, below + i, above + i, t ? t + i : nullptr, n - i);
}

void compose_2d(std::span<uint32_t> out, std::span<const uint32_t> below, std::span<const uint32_t> above,
                std::span<const uint32_t> picture) {
  const size_t n = std::min(out.size(), below.size());
  if (above.size() < n) return;  // the caller's promise broken: draw nothing rather than read past it
  compose_row_sse2(out.data(), below.data(), above.data(), picture.size() >= n ? picture.data() : nullptr, n);
}

void compose_2d_wide(std::span<uint32_t> out, std::span<const uint32_t> below, std::span<const uint32_t> above,
                     std::span<const uint32_t> picture, int s) {
  s = std::max(s, 0);
  const int w = tile_screen_width + 2 * s, h = tile_screen_height;
  const size_t n = size_t(w) * h;
  if (out.size() < n || below.size() < n || above.size() < n || picture.size() < n) return;
  // Sides of the 3D picture are left out where its arcade area shows nothing at the edge.
  bool trim[2] = {true, true};
  // Samples rows 4, 12 and so on up to 380; one covered pixel among the 48 in an edge column is
  // enough to keep that side of the picture.
  for (int y = 4; y < h; y += 8) {
    trim[0] &= (picture[size_t(y) * w + s] >> 24) == 0;
    trim[1] &= (picture[size_t(y) * w + s + tile_screen_width - 1] >> 24) == 0;
  }
  for (int y = 0; y < h; ++y) {
    const size_t row = size_t(y) * w;
    uint32_t* o = out.data() + row;
    const uint32_t *b = below.data() + row, *a = above.data() + row, *t = picture.data() + row;
    const int right = s + tile_screen_width;
    compose_row_sse2(o, b, a, trim[0] ? nullptr : t, s);
    compose_row_sse2(o + s, b + s, a + s, t + s, tile_screen_width);
    compose_row_sse2(o + right, b + right, a + right, trim[1] ? nullptr : t + right, s);
  }
}

void overlay_opaque(std::span<uint32_t> target, std::span<const uint32_t> source) {
  if (target.empty() || target.size() != source.size()) return;
  for (size_t i = 0; i < target.size(); ++i)
    if (source[i] >> 24) target[i] = source[i];
}

std::span<const uint32_t> restore_moved(std::span<const uint32_t> plane, std::span<const uint8_t> marks,
                                        std::span<const uint32_t> under, std::vector<uint32_t>& scratch) {
  if (marks.size() != plane.size() || under.size() != plane.size()) return plane;
  // The returned span views scratch, so it lasts only until scratch changes. plane must not view
  // scratch itself, since assign may not read from its own vector.
  scratch.assign(plane.begin(), plane.end());
  for (size_t i = 0; i < plane.size(); ++i)
    if (marks[i]) scratch[i] = under[i];
  return scratch;
}

}  // namespace m3
