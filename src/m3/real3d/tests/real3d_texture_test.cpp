#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "m3/real3d/real3d.hpp"

namespace m3 {
namespace {

using Runs = std::vector<std::pair<uint32_t, uint32_t>>;

struct Sheet {
  std::unique_ptr<Real3d> d = std::make_unique<Real3d>(nullptr, 0);
  uint16_t at(uint32_t x, uint32_t y) const { return d->sheet[y * 2048 + x]; }
  // Pushes one FIFO entry: a size word covering the header and the units, then the words.
  void push(uint32_t header, const std::vector<uint16_t>& units) {
    const uint32_t words = 2 + uint32_t(units.size() + 1) / 2;
    d->push_fifo((words * 4 - 2) * 2);
    d->push_fifo(header);
    for (size_t i = 0; i < units.size(); i += 2)
      d->push_fifo(uint32_t(units[i]) << 16 | (i + 1 < units.size() ? units[i + 1] : 0));
  }
};

std::vector<uint16_t> counting(size_t n) {
  std::vector<uint16_t> u(n);
  for (size_t i = 0; i < n; ++i) u[i] = uint16_t(i + 1);
  return u;
}

constexpr uint32_t wide = 1u << 23, low_only = 1u << 21, high_only = 1u << 22;

TEST(Real3dTexture, TileSwizzleOfAnEightByEightLevel) {
  Sheet s;
  std::vector<uint16_t> u(64);
  for (size_t i = 0; i < 64; ++i) u[i] = uint16_t(i);
  EXPECT_EQ(s.d->store_texture_level(0, 0, 8, 8, u.data(), u.size(), true, false, false), 64u);
  const uint16_t row0[8] = {0, 1, 4, 5, 8, 9, 12, 13}, row1[8] = {2, 3, 6, 7, 10, 11, 14, 15};
  for (uint32_t c = 0; c < 8; ++c) {
    EXPECT_EQ(s.at(c, 0), row0[c]);
    EXPECT_EQ(s.at(c, 1), row1[c]);
  }
  EXPECT_EQ(s.at(0, 2), 16);
  EXPECT_EQ(s.at(7, 7), 63);
  // A 2 x 2 level is one tile: four 16-bit units, or two units holding four 8-bit texels.
  const uint16_t small[2] = {0x1122, 0x3344};
  EXPECT_EQ(s.d->store_texture_level(100, 100, 2, 2, small, 2, false, true, true), 2u);
  EXPECT_EQ(s.at(100, 100), 0x1111);
  EXPECT_EQ(s.at(101, 100), 0x2222);
  EXPECT_EQ(s.at(100, 101), 0x3333);
  EXPECT_EQ(s.at(101, 101), 0x4444);
  EXPECT_EQ(s.d->store_texture_level(0, 0, 2, 2, small, 2, true, false, false), 4u);
  EXPECT_EQ(s.at(0, 1), 0) << "an element past the data stores 0";
}

TEST(Real3dTexture, BaseLevelOnly) {
  Sheet s;
  s.d->take_dirty_rows();
  const uint32_t header = 1 | 2 << 7 | wide | 1u << 24;  // X 1, Y 2, 32 x 32, kind 1
  s.push(header, counting(1024));
  s.d->flush(0);
  EXPECT_EQ(s.d->uploads, 1u);
  EXPECT_EQ(s.at(32, 64), 1);
  EXPECT_NE(s.at(63, 95), 0);
  EXPECT_EQ(s.at(64, 64), 0);
  EXPECT_EQ(s.at(32, 96), 0);
  EXPECT_EQ(s.d->take_dirty_rows(), (Runs{{64, 32}}));
}

TEST(Real3dTexture, MipLevelsLandInTheRightHalf) {
  Sheet s;
  s.push(1 | 2 << 7 | wide, counting(1364));  // kind 0
  s.d->flush(0);
  EXPECT_EQ(s.at(32, 64), 1);
  EXPECT_EQ(s.at(1040, 544), 1024 + 1);
  EXPECT_EQ(s.at(1544, 784), 1280 + 1);
  EXPECT_EQ(s.at(1796, 904), 1344 + 1);
  EXPECT_EQ(s.at(1922, 964), 1360 + 1);
  EXPECT_EQ(s.at(1923, 965), 1360 + 4);
  EXPECT_EQ(s.at(1924, 964), 0) << "no level smaller than 2 x 2";
  // Page 1: base 1024 rows lower, mips in rows 1536 up.
  Sheet p;
  p.push(1u << 20 | wide | 2u << 24, counting(340));  // kind 2: mip levels only, from offset 0
  p.d->flush(0);
  EXPECT_EQ(p.at(0, 1024), 0);
  EXPECT_EQ(p.at(1024, 1536), 1);
}

TEST(Real3dTexture, EightBitTexelsKeepTheOtherByte) {
  Sheet s;
  std::fill(s.d->sheet, s.d->sheet + 2048 * 2048, uint16_t(0xABCD));
  std::vector<uint16_t> u(512, 0x1234);
  s.push(1u << 24 | low_only, u);
  s.push(1 | 1u << 24 | high_only, u);
  s.push(2 | 1u << 24, u);  // neither byte: nothing stored
  s.d->flush(0);
  EXPECT_EQ(s.at(0, 0), 0xAB12);
  EXPECT_EQ(s.at(1, 0), 0xAB34);
  EXPECT_EQ(s.at(32, 0), 0x12CD);
  EXPECT_EQ(s.at(64, 0), 0xABCD);
  EXPECT_EQ(s.d->uploads, 3u);
}

TEST(Real3dTexture, DrainEdges) {
  Sheet s;
  s.d->push_fifo(100);
  s.d->push_fifo(wide);
  s.d->flush(0);
  EXPECT_TRUE(s.d->fifo.empty());
  EXPECT_EQ(s.d->uploads, 0u) << "two words upload nothing";

  s.push(3u << 24 | wide, counting(4));  // kind 3: skipped, not counted
  s.d->push_fifo(3);                     // a size word below 4 ends the drain
  s.d->push_fifo(wide | 1u << 24);
  s.d->push_fifo(0);
  s.d->flush(0);
  EXPECT_EQ(s.d->uploads, 0u);

  // 64 texels wide at X 63: the columns past the sheet wrap to x 0.
  s.push(63 | 1u << 14 | wide | 1u << 24, counting(64 * 32));
  s.d->flush(0);
  EXPECT_EQ(s.d->uploads, 1u);
  EXPECT_EQ(s.at(2016, 0), 1);
  EXPECT_NE(s.at(0, 0), 0);
  // Data that ends early stores zeros.
  s.push(1u << 24 | wide, counting(10));
  s.d->flush(0);
  EXPECT_EQ(s.at(0, 0), 1);
  EXPECT_EQ(s.at(31, 31), 0);
}

TEST(Real3dTexture, DirtyRowRuns) {
  Sheet s;
  for (uint32_t r : {3u, 4u, 5u, 2047u}) s.d->dirty_rows[r] = 1;
  EXPECT_EQ(s.d->take_dirty_rows(), (Runs{{3, 3}, {2047, 1}}));
  EXPECT_TRUE(s.d->take_dirty_rows().empty());
}

}  // namespace
}  // namespace m3
