#include <gtest/gtest.h>

#include <random>

#include "m3/tiles/compose.hpp"
#include "m3/tiles/tests/tile_test_util.hpp"

namespace m3 {
namespace {

using namespace tiletest;

// Every (t, alpha, b) channel triple: the scalar rule against numpy's integer arithmetic, and the
// SSE2 form against the scalar one. Red holds (t, b), green (b, t) and blue a scrambled pair.
TEST(Compose, EveryChannelTripleMatchesNumpy) {
  const fs::path dir = temp_dir("compose");
  ASSERT_EQ(run_python("compose_oracle.py", (dir / "blend").string()), 0);
  const std::vector<uint8_t> blend = read_file(dir / "blend");
  ASSERT_EQ(blend.size(), size_t(1) << 24);
  fs::remove_all(dir);
  const size_t n = 65536;
  std::vector<uint32_t> t(n), b(n), a(n, 0), scalar(n), vector(n);
  int wrong = 0;
  for (uint32_t alpha = 0; alpha < 256 && wrong < 5; ++alpha) {
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t hi = k >> 8, lo = k & 255;
      t[k] = alpha << 24 | hi << 16 | lo << 8 | (hi ^ 0x5A);
      b[k] = 0xFF000000u | lo << 16 | hi << 8 | (lo ^ 0xA5);
    }
    compose_row_scalar(scalar.data(), b.data(), a.data(), t.data(), n);
    compose_row_sse2(vector.data(), b.data(), a.data(), t.data(), n);
    for (uint32_t k = 0; k < n && wrong < 5; ++k) {
      uint32_t want = t[k];
      if (alpha == 0) {
        want = b[k];
      } else if (alpha < 255) {
        want = 0xFF000000u;
        for (int shift = 0; shift < 24; shift += 8)
          want |= uint32_t(blend[alpha << 16 | ((t[k] >> shift) & 255) << 8 | ((b[k] >> shift) & 255)]) << shift;
      }
      if (scalar[k] != want || vector[k] != want) {
        ADD_FAILURE() << std::hex << "t " << t[k] << " b " << b[k] << ": " << scalar[k] << " / " << vector[k]
                      << " instead of " << want;
        ++wrong;
      }
    }
  }
}

TEST(Compose, PixelRules) {
  struct Case {
    uint32_t a, t, b, want;
  };
  const Case cases[] = {
      {0x01000000, 0xFFFFFFFF, 0xFF123456, 0x01000000},  // any non-zero above pixel wins
      {0, 0x00FFFFFF, 0, 0xFF000000},                    // no coverage, nothing below: black, never 0
      {0, 0x00FFFFFF, 0x00000001, 0x00000001},           // no coverage: the below pixel as it is
      {0, 0x80FF0000, 0xFF0000FF, 0xFF80007F},
      {0, 0x80FF0000, 0, 0xFF800000},                    // partial coverage over nothing blends with black
      {0, 0xFF000000, 0xFF0000FF, 0xFF000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compose_pixel(c.a, c.t, c.b), c.want) << std::hex << c.t;
    // The vector form on every lane position, with a scalar tail.
    for (int lane = 0; lane < 5; ++lane) {
      std::vector<uint32_t> a(5, 0), t(5, 0), b(5, 0), out(5, 7);
      a[lane] = c.a;
      t[lane] = c.t;
      b[lane] = c.b;
      compose_row_sse2(out.data(), b.data(), a.data(), t.data(), 5);
      EXPECT_EQ(out[lane], c.want) << std::hex << c.t << " lane " << lane;
    }
  }
  EXPECT_EQ(compose_pixel(0, 0), 0xFF000000u);
  EXPECT_EQ(compose_pixel(0, 5), 5u);
  EXPECT_EQ(compose_pixel(9, 5), 9u);
}

TEST(Compose, VectorFormEqualsScalarOnRandomPlanes) {
  std::mt19937 rng(7);
  auto pick = [&]() -> uint32_t {
    switch (rng() % 4) {
      case 0: return 0;
      case 1: return rng() | 0xFF000000u;
      case 2: return rng() & 0x00FFFFFFu;
      default: return rng();
    }
  };
  for (size_t n : {0u, 1u, 3u, 4u, 7u, 496u, 1001u}) {
    std::vector<uint32_t> a(n), t(n), b(n), s(n), v(n);
    for (size_t i = 0; i < n; ++i) a[i] = pick(), t[i] = pick(), b[i] = pick();
    compose_row_scalar(s.data(), b.data(), a.data(), t.data(), n);
    compose_row_sse2(v.data(), b.data(), a.data(), t.data(), n);
    EXPECT_EQ(s, v) << n;
    compose_row_scalar(s.data(), b.data(), a.data(), nullptr, n);
    compose_row_sse2(v.data(), b.data(), a.data(), nullptr, n);
    EXPECT_EQ(s, v) << n;
    // In place over the below plane, and over a partly overlapping output.
    std::vector<uint32_t> in_place = b;
    compose_row_sse2(in_place.data(), in_place.data(), a.data(), t.data(), n);
    compose_row_scalar(s.data(), b.data(), a.data(), t.data(), n);
    EXPECT_EQ(in_place, s) << n;
    if (n > 2) {
      std::vector<uint32_t> shifted = b, expect = b;
      compose_row_sse2(shifted.data() + 1, shifted.data(), a.data(), t.data(), n - 1);
      compose_row_scalar(expect.data() + 1, expect.data(), a.data(), t.data(), n - 1);
      EXPECT_EQ(shifted, expect) << n;
    }
  }
}

TEST(Compose, SizesOfThePlanes) {
  std::vector<uint32_t> below(10, 0xFF0000FF), above(10, 0), picture(10, 0xFFFFFFFF), out(12, 3);
  compose_2d(out, below, above, picture);  // ten pixels: the below plane is shorter
  EXPECT_EQ(out[9], 0xFFFFFFFFu);
  EXPECT_EQ(out[10], 3u);
  std::vector<uint32_t> short_picture(9, 0xFFFFFFFF);
  compose_2d(out, below, above, short_picture);  // a short 3D picture is left out
  EXPECT_EQ(out[0], 0xFF0000FFu);
  std::vector<uint32_t> small(4, 5);
  compose_2d(small, below, above, picture);
  EXPECT_EQ(small[3], 0xFFFFFFFFu);
}

TEST(Compose, WidePictureTrimsEmpty3DSides) {
  const int s = 20, w = 496 + 2 * s;
  const size_t n = size_t(w) * 384;
  std::vector<uint32_t> below(n, 0xFF0000FF), above(n, 0), picture(n, 0), out(n);
  // The 3D picture covers its sides but not the arcade area's edges: the sides are left out.
  for (int y = 0; y < 384; ++y)
    for (int x = 0; x < w; ++x)
      if (x < s || x >= s + 496 || (x > s + 10 && x < s + 480)) picture[size_t(y) * w + x] = 0xFF00FF00;
  compose_2d_wide(out, below, above, picture, s);
  EXPECT_EQ(out[0], 0xFF0000FFu);
  EXPECT_EQ(out[w - 1], 0xFF0000FFu);
  EXPECT_EQ(out[s + 100], 0xFF00FF00u);
  // One sampled row showing 3D at the left edge keeps the left side; the right is still left out.
  picture[size_t(380) * w + s] = 0x01000000;
  compose_2d_wide(out, below, above, picture, s);
  EXPECT_EQ(out[0], 0xFF00FF00u);
  EXPECT_EQ(out[w - 1], 0xFF0000FFu);
  // An unsampled row does not count.
  picture[size_t(380) * w + s] = 0;
  picture[size_t(381) * w + s] = 0xFF000000;
  compose_2d_wide(out, below, above, picture, s);
  EXPECT_EQ(out[0], 0xFF0000FFu);
  // Too short a span: nothing happens.
  std::vector<uint32_t> untouched(n, 9);
  compose_2d_wide(untouched, below, above, std::span<const uint32_t>(picture).first(n - 1), s);
  EXPECT_EQ(untouched[0], 9u);
  // s = 0 is the plain picture; a negative s counts as 0.
  std::vector<uint32_t> plain(496 * 384), narrow(496 * 384), neg(496 * 384);
  std::vector<uint32_t> p0(496 * 384, 0x80FFFFFF), b0(496 * 384, 0xFF000010), a0(496 * 384, 0);
  compose_2d(plain, b0, a0, p0);
  compose_2d_wide(narrow, b0, a0, p0, 0);
  compose_2d_wide(neg, b0, a0, p0, -5);
  EXPECT_EQ(plain, narrow);
  EXPECT_EQ(plain, neg);
}

TEST(Compose, OverlayAndRestoreMoved) {
  std::vector<uint32_t> target = {1, 2, 3}, source = {0, 0x01000000, 0x00FFFFFF};
  overlay_opaque(target, source);
  EXPECT_EQ(target, (std::vector<uint32_t>{1, 0x01000000, 3}));
  std::vector<uint32_t> longer = {5, 5, 5, 5};
  overlay_opaque(target, longer);
  EXPECT_EQ(target[0], 1u);
  std::vector<uint32_t> none;
  overlay_opaque(none, none);

  const std::vector<uint32_t> plane = {10, 11, 12}, under = {20, 21, 22};
  const std::vector<uint8_t> marks = {0, 1, 0};
  std::vector<uint32_t> scratch;
  auto restored = restore_moved(plane, marks, under, scratch);
  EXPECT_EQ(std::vector<uint32_t>(restored.begin(), restored.end()), (std::vector<uint32_t>{10, 21, 12}));
  EXPECT_EQ(restored.data(), scratch.data());
  auto same = restore_moved(plane, std::span<const uint8_t>(marks).first(2), under, scratch);
  EXPECT_EQ(same.data(), plane.data());
}

}  // namespace
}  // namespace m3
