// The texel path against a second implementation (texel_oracle.py, numpy in 32-bit floats), bit
// for bit on random texels, coordinates, sizes, wrap modes, mip biases and microtexture settings;
// fast_log2 against the C library's log2.
#include "m3/render3d/soft_texture.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "m3/real3d/tests/scene_fixtures.hpp"

namespace m3 {
namespace {

std::vector<uint8_t> oracle_file(const char* name) {
  const auto dir = testing::generated("texel_oracle.py", "texel_oracle", "src/m3/render3d/tests");
  std::ifstream f(dir / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

template <typename Record>
std::vector<Record> records(const char* name) {
  const std::vector<uint8_t> bytes = oracle_file(name);
  std::vector<Record> out(bytes.size() / sizeof(Record));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(Record));
  EXPECT_FALSE(out.empty()) << name;
  return out;
}

uint32_t bits(float f) {
  return std::bit_cast<uint32_t>(f);
}

TEST(Software3dTexture, DecodeTablesMatchTheOracleForEveryTexel) {
  const auto want = records<uint32_t>("decode.bin");
  ASSERT_EQ(want.size(), 12u * 65536);
  const uint32_t* got = texel_decode_tables();
  size_t wrong = 0;
  for (size_t i = 0; i < want.size(); ++i)
    if (got[i] != want[i] && wrong++ < 5)
      ADD_FAILURE() << "format " << i / 65536 << " texel " << std::hex << i % 65536 << ": " << got[i] << " not "
                    << want[i];
  EXPECT_EQ(wrong, 0u);
}

TEST(Software3dTexture, DecodeTablesAreBuiltOnceForAllThreads) {
  std::vector<const uint32_t*> seen(8);
  std::vector<std::thread> threads;
  for (size_t k = 0; k < seen.size(); ++k) threads.emplace_back([&seen, k] { seen[k] = texel_decode_tables(); });
  for (auto& t : threads) t.join();
  for (const uint32_t* p : seen) EXPECT_EQ(p, seen[0]);
  // The formats' own corners: black with alpha 0, opaque white, and white made transparent.
  EXPECT_EQ(seen[0][0x8000], 0x00000000u);
  EXPECT_EQ(seen[0][0x7FFF], 0xFFFFFFFFu);
  EXPECT_EQ(seen[0][5 * 65536 + 0x00FF], 0x00FFFFFFu);
  EXPECT_EQ(seen[0][5 * 65536 + 0x00FE], 0xFFFEFEFEu);
}

TEST(Software3dTexture, Lerp8MatchesTheOracle) {
  struct Case {
    uint32_t a, b, f, result;
  };
  for (const Case& c : records<Case>("lerp8.bin"))
    ASSERT_EQ(lerp8(c.a, c.b, c.f), c.result) << std::hex << c.a << " " << c.b << " f " << std::dec << c.f;
}

TEST(Software3dTexture, AxisTapsMatchTheOracle) {
  struct Case {
    float t;
    int32_t s, mode, i0, i1, frac;
  };
  for (const Case& c : records<Case>("taps.bin")) {
    const Taps got = axis_taps(c.t, c.s, c.mode);
    ASSERT_TRUE(got.i0 == c.i0 && got.i1 == c.i1 && got.frac == c.frac)
        << "t " << c.t << " s " << c.s << " mode " << c.mode << ": " << got.i0 << " " << got.i1 << " " << got.frac
        << ", not " << c.i0 << " " << c.i1 << " " << c.frac;
  }
  // One full repeat wraps to 0, and the tap below it is clamped, not taken from the far edge.
  const Taps repeat = axis_taps(64, 64, 1);
  EXPECT_EQ(repeat.i0, 0);
  EXPECT_EQ(repeat.i1, 0);
  EXPECT_EQ(repeat.frac, 128);
}

#pragma pack(push, 1)
struct Sample {
  int32_t format, x, y, width, height, page, wrap_u, wrap_v, levels, micro, micro_id, min_lod, invert, contour, level;
  float bias, u, v, w;
  uint32_t level_word;
  float rgba[4];
};
#pragma pack(pop)
static_assert(sizeof(Sample) == 15 * 4 + 4 * 4 + 4 + 4 * 4);

Real3dScene::Polygon polygon_of(const Sample& s) {
  Real3dScene::Polygon p;
  p.texture_format = s.format;
  p.texture_x = s.x;
  p.texture_y = s.y;
  p.texture_width = s.width;
  p.texture_height = s.height;
  p.texture_page_y = s.page;
  p.wrap_u = uint8_t(s.wrap_u);
  p.wrap_v = uint8_t(s.wrap_v);
  p.mip_levels = s.levels;
  p.mip_bias = s.bias;
  p.h6_10_h2_4 = uint8_t(s.micro);
  p.h2_5 = s.micro_id;
  p.h2_2 = s.min_lod;
  p.h6_kind2 = uint8_t(s.invert);
  p.h6_31_not7 = uint8_t(s.contour);
  return p;
}

TEST(Software3dTexture, LevelSampleAndSampleTextureMatchTheOracle) {
  const auto sheet = records<uint16_t>("sheet.bin");
  ASSERT_EQ(sheet.size(), size_t(2048) * 2048);
  size_t micro = 0, two_levels = 0;
  for (const Sample& s : records<Sample>("samples.bin")) {
    const Real3dScene::Polygon p = polygon_of(s);
    ASSERT_EQ(level_sample(p, sheet.data(), s.u, s.v, s.level), s.level_word)
        << "level " << s.level << " at " << s.u << " " << s.v << " format " << s.format;
    const Texel t = sample_texture(p, sheet.data(), s.u, s.v, s.w);
    const float got[4] = {t.r, t.g, t.b, t.a};
    for (int k = 0; k < 4; ++k)
      ASSERT_EQ(bits(got[k]), bits(s.rgba[k])) << "channel " << k << " at " << s.u << " " << s.v << " w " << s.w
                                               << " bias " << s.bias << " levels " << s.levels;
    const float raw = s.bias + (s.w > 0 ? 2 * fast_log2(s.w) : 0);
    micro += s.micro && raw < 0;
    two_levels += raw > 0 && raw < float(s.levels) && raw != std::floor(raw);
  }
  // The random cases reach both blends.
  EXPECT_GT(micro, 200u);
  EXPECT_GT(two_levels, 200u);
}

TEST(Software3dTexture, FastLog2IsWithinItsErrorOfLog2) {
  // The error depends on the mantissa alone: every mantissa once, then random normal floats.
  double largest = 0;
  for (uint32_t m = 0; m < (1u << 23); ++m) {
    const float x = std::bit_cast<float>(0x3F800000u | m);
    largest = std::max(largest, std::fabs(double(fast_log2(x)) - std::log2(double(x))));
  }
  EXPECT_LT(largest, 0.005);
  EXPECT_GT(largest, 0.0049);
  std::mt19937 rng(5);
  for (int k = 0; k < 100000; ++k) {
    const uint32_t exponent = 1 + rng() % 254, mantissa = rng() & 0x7FFFFF;
    const float x = std::bit_cast<float>(exponent << 23 | mantissa);
    ASSERT_NEAR(fast_log2(x), std::log2(double(x)), 0.005) << x;
  }
}

TEST(Software3dTexture, DistanceOneSamplesLevelZeroWithATraceOfLevelOne) {
  // 2 × fast_log2(1) is about 0.01, so level 0 with 2/256 of level 1.
  std::vector<uint16_t> sheet(size_t(2048) * 2048, 0);
  Real3dScene::Polygon p;
  p.texture_format = 0;
  p.texture_width = p.texture_height = 64;
  p.mip_levels = 1;
  // Level 0 at (0, 0) is black, level 1 (at 1024, 512 for a texture at the origin) white.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) sheet[size_t(512 + y) * 2048 + 1024 + x] = 0x7FFF;
  const float frac = std::floor((2 * fast_log2(1.0f)) * 256);
  ASSERT_EQ(frac, 2.0f);
  const Texel t = sample_texture(p, sheet.data(), 10.5f, 10.5f, 1.0f);
  EXPECT_EQ(t.r, float((255 * 2) >> 8) * 0.003921569f);
  EXPECT_EQ(t.a, 1.0f * 255 * 0.003921569f);
}

}  // namespace
}  // namespace m3
