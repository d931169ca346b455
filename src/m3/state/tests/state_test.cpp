/*
 * Pins the stream's byte layout and its failure behaviour by running one sample device and some
 * hand-written inputs through saving and loading. The error cases check both the message and where
 * `pos` stops, since a compound item can fail after its count has been consumed. The last test
 * repeats the sample with a region sink, in both directions.
 */
#include "m3/state/state.hpp"

#include <gtest/gtest.h>

#include <array>

#include "device_test_util.hpp"

namespace {

using m3::State;
using m3::testing::error_of;

// A small device with one of each item kind.
struct Sample {
  uint8_t a = 0;
  int16_t b = 0;
  uint32_t c = 0;
  uint64_t d = 0;
  float f = 0;
  double g = 0;
  bool on = false;
  std::array<uint8_t, 5> regs{};
  std::vector<uint8_t> vec;
  std::vector<uint32_t> list;
  std::array<uint8_t, 16> mem{};

  // The call order is the record layout, so the expected bytes below must change with it. The 4
  // given to `list` is the stored width of one element, which bounds a loaded count.
  void transfer_state(State& s) {
    s.tag("sample");
    s.values(a, b, c, d, f, g);
    s.flag(on);
    s.bytes(regs.data(), regs.size());
    s.byte_vector(vec);
    s.list(list, 4, [](State& st, uint32_t& v) { st.value(v); });
    s.region(mem.data(), mem.size());
  }
};

// Multi-byte values have differing bytes, so a swapped byte order shows up in the comparison.
Sample filled() {
  Sample x;
  x.a = 0xA5;
  x.b = -2;
  x.c = 0x11223344;
  x.d = 0x0102030405060708ull;
  x.f = 1.5f;
  x.g = -0.25;
  x.on = true;
  x.regs = {1, 2, 3, 4, 5};
  x.vec = {9, 8, 7};
  x.list = {0xDEADBEEF, 7};
  for (int i = 0; i < 16; ++i) x.mem[i] = uint8_t(0xF0 + i);
  return x;
}

TEST(State, ExactBytesOfEachItem) {
  Sample x = filled();
  State s;
  x.transfer_state(s);
  // Fields follow each other without padding: -2 is FE FF, 1.5f ends in C0 3F and -0.25 in D0 BF.
  // Each of the vector, the list and the region starts with an eight-byte count or size.
  std::vector<uint8_t> want = {'s', 'a', 'm', 'p', 'l', 'e', 0, 0xA5, 0xFE, 0xFF, 0x44, 0x33, 0x22, 0x11,
                               8, 7, 6, 5, 4, 3, 2, 1, 0x00, 0x00, 0xC0, 0x3F, 0, 0, 0, 0, 0, 0, 0xD0, 0xBF,
                               1, 1, 2, 3, 4, 5, 3, 0, 0, 0, 0, 0, 0, 0, 9, 8, 7, 2, 0, 0, 0, 0, 0, 0, 0,
                               0xEF, 0xBE, 0xAD, 0xDE, 7, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 16; ++i) want.push_back(uint8_t(0xF0 + i));
  EXPECT_EQ(s.out, want);

  Sample y;
  y.list = {1, 2, 3, 4, 5};  // a longer list shrinks to the stored count
  State l(s.out.data(), s.out.size());
  y.transfer_state(l);
  EXPECT_EQ(l.pos, s.out.size());
  // Saving the loaded copy compares every field at once, including those the position check can't
  // vouch for.
  State again;
  y.transfer_state(again);
  EXPECT_EQ(again.out, s.out);
}

TEST(State, BoolReadsAnyNonZeroAsTrueAndSavesOne) {
  uint8_t stored = 2;
  State l(&stored, 1);
  bool b = false;
  l.flag(b);
  EXPECT_TRUE(b);
  State s;
  s.flag(b);
  EXPECT_EQ(s.out, std::vector<uint8_t>{1});
}

TEST(State, TagFailures) {
  State s;
  s.tag("busy");
  State l(s.out.data(), s.out.size());
  EXPECT_EQ(error_of([&] { l.tag("bus"); }), "save state: expected bus");
  // A failed tag consumes nothing, which is why the right tag can still be read next.
  EXPECT_EQ(l.pos, 0u);
  l.tag("busy");
  EXPECT_EQ(l.pos, l.in_size);
  // At the very end: a tag gives the tag error, other items run out.
  EXPECT_EQ(error_of([&] { l.tag("x"); }), "save state: expected x");
  uint8_t v;
  EXPECT_EQ(error_of([&] { l.value(v); }), "save state: ends early");
  std::vector<uint8_t> vec;
  EXPECT_EQ(error_of([&] { l.byte_vector(vec); }), "save state: ends early");
}

// `pos_after` separates the two stages of an item. Seven bytes can't hold the eight-byte count, so
// `pos` stays 0; a full count of 5 with two bytes behind it leaves `pos` at 8. The mismatch case
// supplies all seven bytes its stored size promises, so the size comparison is what fails.
TEST(State, ShortItemsAndPositionsAfterFailure) {
  struct Case {
    std::vector<uint8_t> in;
    int kind;  // 0 bytes(4), 1 byte_vector, 2 region(8), 3 region size mismatch
    const char* error;
    uint64_t pos_after;
  } cases[] = {
      {{1, 2, 3}, 0, "save state: ends early", 0},
      {{5, 0, 0, 0, 0, 0, 0}, 1, "save state: ends early", 0},
      {{5, 0, 0, 0, 0, 0, 0, 0, 1, 2}, 1, "save state: ends early", 8},
      {{8, 0, 0, 0, 0, 0, 0, 0, 1, 2}, 2, "save state: ends early", 8},
      {{7, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}, 3, "save state: a buffer has the wrong size", 8},
  };
  for (auto& c : cases) {
    State l(c.in.data(), c.in.size());
    uint8_t buf[8] = {};
    std::vector<uint8_t> vec;
    auto run = [&] {
      if (c.kind == 0) l.bytes(buf, 4);
      if (c.kind == 1) l.byte_vector(vec);
      if (c.kind >= 2) l.region(buf, 8);
    };
    EXPECT_EQ(error_of(run), c.error) << c.kind;
    EXPECT_EQ(l.pos, c.pos_after) << c.kind;
    EXPECT_EQ(buf[0], 0) << "nothing copied on failure";
  }
}

// The count is written even for no data, and loading it replaces the two old bytes with nothing.
TEST(State, EmptyByteVectorTakesEightBytes) {
  std::vector<uint8_t> v;
  State s;
  s.byte_vector(v);
  EXPECT_EQ(s.out.size(), 8u);
  std::vector<uint8_t> w = {1, 2};
  State l(s.out.data(), s.out.size());
  l.byte_vector(w);
  EXPECT_TRUE(w.empty());
}

TEST(State, CountRefusesMoreRecordsThanTheBytesLeftCanHold) {
  // Count 3 with 8 bytes after it: fits at 2 bytes a record, not at 3.
  std::vector<uint8_t> in = {3, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  // The limit is the bytes left divided by the record size: 8 / 2 = 4 admits 3, while 8 / 3 = 2
  // refuses it.
  State a(in.data(), in.size());
  EXPECT_EQ(a.count(0, 2), 3u);
  State b(in.data(), in.size());
  EXPECT_EQ(error_of([&] { b.count(0, 3); }), "save state: ends early");
  // A huge count never reaches an allocation.
  std::vector<uint8_t> huge = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  // No bytes follow the count, so the limit is 0 and `list` throws before its resize.
  State c(huge.data(), huge.size());
  std::vector<uint64_t> list;
  EXPECT_EQ(error_of([&] { c.list(list, 1, [](State& s, uint64_t& v) { s.value(v); }); }), "save state: ends early");
  EXPECT_TRUE(list.empty());
}

TEST(State, RegionSinkKeepsBuffersOutOfTheStream) {
  Sample x = filled();
  m3::RegionList sink;
  State s;
  s.regions = &sink;
  x.transfer_state(s);
  ASSERT_EQ(sink.list.size(), 1u);
  EXPECT_EQ(sink.list[0].first, x.mem.data());
  EXPECT_EQ(sink.list[0].second, 16u);
  State plain;
  x.transfer_state(plain);
  // The difference is just the 16 buffer bytes; the eight-byte size remains in both streams.
  EXPECT_EQ(s.out.size() + 16, plain.out.size());

  // With a sink the load hands the buffer over and reads no bytes of it.
  Sample y;
  m3::RegionList back;
  State l(s.out.data(), s.out.size());
  l.regions = &back;
  y.transfer_state(l);
  EXPECT_EQ(l.pos, s.out.size());
  ASSERT_EQ(back.list.size(), 1u);
  EXPECT_EQ(back.list[0].first, y.mem.data());
  // Still zero because this sink records the pointer without filling the buffer; copying the
  // contents is left to the sink's owner.
  EXPECT_EQ(y.mem, (std::array<uint8_t, 16>{}));

  // Without a sink the following bytes would be taken as the buffer: it runs out.
  Sample z;
  State bad(s.out.data(), s.out.size());
  // The stored size 16 matches, then 16 bytes are needed with none left.
  EXPECT_EQ(error_of([&] { z.transfer_state(bad); }), "save state: ends early");
}

}  // namespace
