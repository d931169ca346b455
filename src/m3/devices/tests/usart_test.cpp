/*
 * Checks when the serial transmitter starts and ends each byte, and what its status shows
 * meanwhile. The device moves only when called with a guest cycle, so tests read it one cycle
 * before an event and at the event, or call once much later and expect the same end times in
 * `sent`. The last two tests cover the saved record and damaged copies of it.
 */
#include "m3/devices/usart.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "m3/state/tests/device_test_util.hpp"

namespace {

using m3::SentByte;
using m3::Usart;
using m3::testing::error_of;

// What `next_event` returns when no byte is due to start or end.
constexpr uint64_t never = ~uint64_t(0);

TEST(Usart, CharacterTimes) {
  struct Case {
    uint8_t mode;
    // A half bit lasts 166 cycles at factor 1. Mode 0x4E has factor 16 and 20 half bits: 16 * 20 *
    // 166 = 53,120.
    uint64_t cycles;
  } cases[] = {{0x4E, 53'120}, {0xCE, 58'432}, {0x0C, 2'656}, {0x8E, 55'776}, {0x4D, 3'320}, {0x5F, 233'728}};
  for (auto& c : cases) {
    Usart u;
    u.mode = c.mode;
    EXPECT_EQ(u.character_cycles(), c.cycles) << int(c.mode);
  }
}

TEST(Usart, WaitsForTheModeByte) {
  Usart u;
  EXPECT_EQ(u.read_status(0), 0x85);
  EXPECT_FALSE(u.transmitter_ready());
  u.write_data(0x90, 10);
  // The byte waits however long it takes, since its character time is unknown until a mode is set.
  EXPECT_EQ(u.read_status(1'000'000), 0x80);
  EXPECT_EQ(u.next_event(), never);
  u.write_control(0x4E, 2'000'000);  // the byte starts with the mode
  EXPECT_EQ(u.read_status(2'000'000), 0x81);
  EXPECT_EQ(u.next_event(), 2'053'120u);
  EXPECT_FALSE(u.transmitter_ready()) << "command bit 0 still clear";
  u.write_control(0x01, 2'000'001);
  EXPECT_TRUE(u.transmitter_ready());
}

TEST(Usart, SendsOneByteInOneCharacterTime) {
  Usart u;
  uint64_t t = 5000;
  u.write_control(0x4E, 0);
  u.write_control(0x01, 0);
  u.write_data(0x90, t);
  // The byte moved straight to the shift register, so bit 0 (room for another) is set while bit 2
  // (all sent) stays clear until the end.
  EXPECT_EQ(u.read_status(t + 53'119), 0x81);
  EXPECT_TRUE(u.sent.empty());
  EXPECT_EQ(u.read_status(t + 53'120), 0x85);
  EXPECT_EQ(u.sent, (std::vector<SentByte>{{0x90, t + 53'120}}));
  EXPECT_EQ(u.next_event(), never);
}

TEST(Usart, BytesFollowEachOtherExactlyHoweverLateTheAccess) {
  Usart u;
  uint64_t t = 100;
  u.write_control(0x4E, 0);
  u.write_data(1, t);
  u.write_data(2, t + 10);
  EXPECT_EQ(u.next_event(), t + 53'120);
  // One late call records both bytes. The second starts when the first ends, so its end is two
  // character times after `t`.
  u.advance(t + 10'000'000);
  EXPECT_EQ(u.sent, (std::vector<SentByte>{{1, t + 53'120}, {2, t + 106'240}}));
}

TEST(Usart, OverrunReplacesTheWaitingByte) {
  Usart u;
  u.write_control(0x4E, 0);
  u.write_data(1, 0);
  u.write_data(2, 1);
  // Byte 1 is already being sent and cannot be replaced; only 2 is still waiting.
  u.write_data(3, 2);
  u.advance(1'000'000);
  ASSERT_EQ(u.sent.size(), 2u);
  EXPECT_EQ(u.sent[0].byte, 1);
  EXPECT_EQ(u.sent[1].byte, 3);
}

TEST(Usart, SynchronousModeAndInternalReset) {
  for (uint8_t mode : {uint8_t(0x0C), uint8_t(0x8C)}) {
    Usart u;
    // Bit 7 of a synchronous mode asks for one sync character instead of two. The byte starts with
    // the last of them, at cycle 30 or 31.
    int syncs = mode & 0x80 ? 1 : 2;
    u.write_control(mode, 0);
    u.write_data(0x55, 10);
    for (int i = 0; i < syncs; ++i) {
      EXPECT_EQ(u.read_status(20 + i), 0x80) << "waits for its sync characters";
      u.write_control(0x16, 30 + i);
    }
    EXPECT_EQ(u.read_status(40), 0x81);
    EXPECT_EQ(u.send_end, 30u + syncs - 1 + 2'656);
    u.write_control(0x40, 50);  // internal reset: the byte still ends
    EXPECT_TRUE(u.awaiting_mode);
    u.advance(100'000);
    ASSERT_EQ(u.sent.size(), 1u);
    EXPECT_EQ(u.sent[0].end, 30u + syncs - 1 + 2'656);
  }
}

TEST(Usart, SavesAndLoadsByteForByte) {
  Usart u;
  u.write_control(0x4E, 0);
  u.write_control(0x37, 0);
  u.write_data(7, 10);
  u.write_data(8, 20);
  // Byte 7 ended at 53,130 and byte 8 runs until 106,250, so the record holds one sent byte and
  // one in progress.
  u.advance(60'000);
  ASSERT_EQ(u.sent.size(), 1u);
  auto make = [] { return std::make_unique<Usart>(); };
  m3::testing::expect_round_trip(u, make, 6 + 35 + 9);
  Usart v;
  v.sent = {{1, 1}, {2, 2}, {3, 3}};  // a longer list is replaced
  m3::testing::load(v, m3::testing::saved(u));
  EXPECT_EQ(v.sent, u.sent);
  EXPECT_EQ(v.next_event(), u.next_event());
}

TEST(Usart, LoadRefusesDamagedRecords) {
  Usart u;
  u.sent = {{1, 2}, {3, 4}};
  auto good = m3::testing::saved(u);
  // Offsets count from the end of the 6-byte tag: `sync_left` is at 1 and the 8-byte entry count
  // at 27.
  auto at = [&](size_t offset, std::initializer_list<int> bytes) {
    auto b = good;
    size_t i = 6 + offset;
    for (int v : bytes) b.at(i++) = uint8_t(v);
    return b;
  };
  const char* range = "save state: the serial transmitter's state out of range";
  struct Case {
    std::vector<uint8_t> record;
    const char* error;
  } cases[] = {
      {at(1, {0xFF, 0xFF, 0xFF, 0xFF}), range},  // sync_left -1
      {at(1, {3, 0, 0, 0}), range},
      {at(1, {2, 0, 0, 0}), ""},
      {at(27, {3}), "save state: ends early"},  // a third entry that is not there
      {at(27, {0, 0, 0, 0, 0, 0, 0, 0x80}), "save state: ends early"},
  };
  for (auto& c : cases) {
    Usart x;
    EXPECT_EQ(error_of([&] { m3::testing::load(x, c.record); }), c.error);
    EXPECT_LE(x.sent.size(), 2u) << "no list beyond what the bytes hold";
  }
  // 18 bytes after the count hold two 9-byte entries, never three.
  auto two = at(27, {2});
  two.resize(two.size());
  Usart x;
  m3::testing::load(x, two);
  EXPECT_EQ(x.sent, u.sent);
}

}  // namespace
