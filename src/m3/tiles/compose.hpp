// Joining the two 2D planes with a 3D picture on the processor: the below plane, the 3D picture
// over it (its alpha is its coverage) and the above plane over both. The software 3D path and the
// pictures of screenshots and saves use it; the GPU path composes the same way in its shader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace m3 {

// One pixel: above a, 3D t (alpha = coverage), below b.
inline uint32_t compose_pixel(uint32_t a, uint32_t t, uint32_t b) {
  if (a) return a;
  const uint32_t alpha = t >> 24;
  if (alpha == 255) return t;
  if (alpha == 0) return b ? b : 0xFF000000u;
  uint32_t m = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t tc = (t >> shift) & 255, bc = (b >> shift) & 255;
    m |= (tc * alpha + bc * (255 - alpha)) / 255 << shift;
  }
  return m;
}
// Without a 3D picture.
inline uint32_t compose_pixel(uint32_t a, uint32_t b) { return a ? a : b ? b : 0xFF000000u; }

// n pixels by the rule above; t may be null (no 3D picture). The SSE2 form does four at a time
// where out does not partly overlap an input and equals the scalar one bit for bit.
void compose_row_scalar(uint32_t* out, const uint32_t* below, const uint32_t* above, const uint32_t* t, size_t n);
void compose_row_sse2(uint32_t* out, const uint32_t* below, const uint32_t* above, const uint32_t* t, size_t n);

// min(out, below) pixels; above must hold that many; a 3D picture shorter than that is left out.
void compose_2d(std::span<uint32_t> out, std::span<const uint32_t> below, std::span<const uint32_t> above,
                std::span<const uint32_t> picture);

// The same over (496 + 2s) x 384 pixels. Where the 3D picture shows nothing at the arcade area's
// edge column on all sampled rows, its side beyond that edge is left out, so the below plane's
// side shows there. Nothing happens unless every span holds the whole picture.
void compose_2d_wide(std::span<uint32_t> out, std::span<const uint32_t> below, std::span<const uint32_t> above,
                     std::span<const uint32_t> picture, int s);

// Every source pixel with a non-zero alpha replaces the target's, when both hold the same number
// of pixels (not 0); else nothing happens.
void overlay_opaque(std::span<uint32_t> target, std::span<const uint32_t> source);

// The plane with every marked pixel put back from the under copy, made in scratch; the plane itself
// when the marks or the under copy do not match its size.
std::span<const uint32_t> restore_moved(std::span<const uint32_t> plane, std::span<const uint8_t> marks,
                                        std::span<const uint32_t> under, std::vector<uint32_t>& scratch);

}  // namespace m3
