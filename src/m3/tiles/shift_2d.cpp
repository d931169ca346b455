/*
 * Finds the shift by trial: of up to 81 candidates around the one predicted from the scroll words,
 * the one with the smallest mean colour difference wins, provided that mean is small enough.
 * Samples of both planes are first gathered into packed arrays, so that the inner loop can compare
 * four pairs at a time. The arrays are kept per thread between calls and refilled before use.
 */
#include "m3/tiles/shift_2d.hpp"

#include <emmintrin.h>

#include <cstdlib>
#include <vector>

#include "m3/tiles/tile_memory.hpp"

namespace m3 {

namespace {

constexpr int W = tile_screen_width, H = tile_screen_height;
constexpr int first_row = 40, row_step = 6, rows = 51;      // rows 40..340
constexpr int first_column = 40, column_step = 4, columns = 104;  // columns 40..452
// With shifts of up to 40, the samples at rows 40..340 and columns 40..452 read the earlier plane
// at rows 0..380 and columns 0..492, just inside 496 x 384.
constexpr int reach = 40, min_pairs = 200;
constexpr double good_enough = 12;

int signed_bits(int v, int bits) {
  const int m = 1 << bits;
  v &= m - 1;
  return v >= m / 2 ? v - m : v;
}

}  // namespace

bool find_2d_shift(std::span<const uint32_t> earlier, std::span<const uint32_t> later, uint32_t earlier_scroll,
                   uint32_t later_scroll, int& dx, int& dy) {
  dx = dy = 0;
  if (earlier.size() < size_t(W) * H || later.size() < size_t(W) * H) return false;
  // Scroll values wrap, so the difference is taken as a signed 10-bit or 9-bit number: from 1020
  // to 4 is +8, and the picture is expected 8 pixels further left.
  const int pdx = -signed_bits(int(later_scroll & 0x3FF) - int(earlier_scroll & 0x3FF), 10);
  const int pdy = -signed_bits(int((later_scroll >> 16) & 0x1FF) - int((earlier_scroll >> 16) & 0x1FF), 9);

  // Every candidate's dx has the prediction's remainder mod 8, so the earlier columns paired with
  // the samples (x - dx, x stepping by 4) all share one remainder mod 4: gather those once.
  constexpr int phase_width = W / 4 + 4;
  static thread_local std::vector<uint32_t> samples_store(rows * columns), phase_store(H * phase_width);
  const auto samples = reinterpret_cast<uint32_t(*)[columns]>(samples_store.data());
  const auto phase = reinterpret_cast<uint32_t(*)[phase_width]>(phase_store.data());
  const int residue = ((first_column - pdx) % 4 + 4) % 4;
  for (int y = 0; y < H; ++y)
    for (int k = 0; residue + 4 * k < W; ++k) phase[y][k] = earlier[size_t(y) * W + residue + 4 * k];
  for (int r = 0; r < rows; ++r)
    for (int k = 0; k < columns; ++k)
      samples[r][k] = later[size_t(first_row + row_step * r) * W + first_column + column_step * k];

  const __m128i zero = _mm_setzero_si128();
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF), low = _mm_set1_epi32(0xFF);
  bool found = false;
  double best = 0;
  for (int j = -4; j <= 4; ++j) {
    const int cy = pdy + 8 * j;
    if (std::abs(cy) > reach) continue;
    for (int i = -4; i <= 4; ++i) {
      const int cx = pdx + 8 * i;
      if (std::abs(cx) > reach) continue;
      // For pdx = -3 the residue is 3; the candidate -3 starts at (40 + 3 - 3) / 4 = 10, and phase
      // column 10 is plane column 43.
      const int start = (first_column - cx - residue) / 4;  // exact: the same remainder
      __m128i count = zero, sum = zero;
      for (int r = 0; r < rows; ++r) {
        const uint32_t* e = &phase[first_row + row_step * r - cy][start];
        const uint32_t* l = samples[r];
        for (int k = 0; k < columns; k += 4) {
          const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + k));
          const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + k));
          const __m128i both = _mm_andnot_si128(
              _mm_or_si128(_mm_cmpeq_epi32(_mm_srli_epi32(a, 24), zero), _mm_cmpeq_epi32(_mm_srli_epi32(b, 24), zero)),
              _mm_set1_epi32(-1));
          // One of the two saturating subtractions is 0 in each byte, so the or gives the absolute
          // difference. The shifts then bring the largest of the three channels into the low byte.
          __m128i d = _mm_and_si128(_mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)), colour);
          d = _mm_max_epu8(d, _mm_srli_epi32(d, 8));
          d = _mm_and_si128(_mm_max_epu8(d, _mm_srli_epi32(d, 16)), low);
          sum = _mm_add_epi32(sum, _mm_and_si128(d, both));
          count = _mm_sub_epi32(count, both);
        }
      }
      alignas(16) uint32_t c[4], s[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(c), count);
      _mm_store_si128(reinterpret_cast<__m128i*>(s), sum);
      const uint32_t pairs = c[0] + c[1] + c[2] + c[3];
      // A mean over very few pairs says little; skipping them also keeps the division below from
      // dividing by 0.
      if (pairs < min_pairs) continue;
      const double score = double(s[0] + s[1] + s[2] + s[3]) / pairs;
      if (!found || score < best) {
        found = true;
        best = score;
        dx = cx;
        dy = cy;
      }
    }
  }
  if (found && best <= good_enough) return true;
  // By now these may hold the best of the poor candidates.
  dx = dy = 0;
  return false;
}

}  // namespace m3
