// Conversions from the renderer's floats to its integers that guest floats can't make undefined:
// NaN and values out of range are limited before they are converted.
#pragma once

#include <cstdint>

namespace m3 {

// A channel 0 to 1 to 8 bits, rounded; NaN gives 0 (as the GPU writes it).
inline uint32_t to8(float c) {
  if (!(c > 0)) return 0;
  if (c >= 1) return 255;
  return uint32_t(c * 255.0f + 0.5f);
}

// A pixel column or row from a float edge: truncated and kept within lo..hi; NaN gives lo.
inline int32_t pixel_edge(float v, int32_t lo, int32_t hi) {
  if (!(v > float(lo))) return lo;
  if (!(v < float(hi))) return hi;
  return int32_t(v);
}

}  // namespace m3
