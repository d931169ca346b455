/*
 * Tests the device from outside: its memories, the two update buffers, the flush and swap
 * handshake, the FIFO and the save state. Between begin_frame and end_frame, writes to high
 * culling RAM and polygon RAM collect in the buffers and land at the frame's end, or earlier when
 * a buffer is full. A flush and a swap request complete only as a pair, and a flush also drains
 * the FIFO, at once or at the frame's end. Saving and loading share one method, so the state tests
 * compare whole blocks of bytes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "m3/real3d/real3d.hpp"
#include "m3/state/state.hpp"
#include "m3/state/tests/device_test_util.hpp"

namespace m3 {
namespace {

using testing::error_of;

// 0x500000 bytes are 0x140000 words. i * 31 alone would repeat every 256 bytes; the term i >> 10
// shifts the pattern in each following 1024 bytes, so a read from a wrong page does not match.
std::vector<uint8_t> vrom_image() {
  std::vector<uint8_t> v(0x500000);
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 31 + (i >> 10));
  return v;
}

// The ROM is declared before the device because members are initialized in that order and the
// device takes the ROM's pointer. It is also destroyed after the device.
struct Device {
  std::vector<uint8_t> rom = vrom_image();
  std::unique_ptr<Real3d> d = std::make_unique<Real3d>(rom.data(), rom.size());
};

TEST(Real3dMemories, ReadsAndSpans) {
  Device t;
  Real3d& d = *t.d;
  d.cull_low[0xFFFFF] = 7;
  d.cull_high[0x3FFFF] = 8;
  d.polygon[0xFFFFF] = 9;
  // Reads take word addresses: low culling RAM starts at 0 and high culling RAM at 0x800000, and
  // what lies between or after them reads as 0.
  EXPECT_EQ(d.read_cull(0x0FFFFF), 7u);
  EXPECT_EQ(d.read_cull(0x7FFFFF), 0u);
  EXPECT_EQ(d.read_cull(0x83FFFF), 8u);
  EXPECT_EQ(d.read_cull(0x840000), 0u);
  EXPECT_EQ(d.read_cull(0xFF83FFFF), 8u) << "masked to 24 bits";
  EXPECT_NE(d.cull_span(0x83FFFF, 1), nullptr);
  // A span has to lie in one memory as a whole; a run that starts on the last word gets null for
  // two words.
  EXPECT_EQ(d.cull_span(0x83FFFF, 2), nullptr);
  EXPECT_EQ(d.cull_span(0x0FFFFF, 2), nullptr);
  EXPECT_EQ(d.read_model(0x0FFFFF), 9u);
  uint32_t w;
  // Polygon RAM covers the first 0x100000 words, and the VROM is read after it without subtracting
  // that start: address 0x100000 gives VROM word 0x100000, not word 0.
  std::memcpy(&w, t.rom.data() + 0x100000 * 4, 4);
  EXPECT_EQ(d.read_model(0x100000), w);
  EXPECT_EQ(d.read_model(0x13FFFF), *reinterpret_cast<const uint32_t*>(t.rom.data() + 0x13FFFF * 4));
  EXPECT_EQ(d.read_model(0x140000), 0u) << "past the VROM";
  d.write_cull_high(0x100000, 1);  // index 0x40000: outside, ignored
  // Writes take byte addresses, so 0x400000 is index 0x100000, one past the last word.
  d.write_polygon(0x400000, 1);
  d.write_cull_low(0x400000, 1);
  EXPECT_EQ(d.cull_high[0], 0u);
}

TEST(Real3dMemories, DeferredWritesLandAtTheFrameEnd) {
  Device t;
  Real3d& d = *t.d;
  // Buffer 0 runs from 0 up to config[0] and buffer 1 from there up to config[2], which is why the
  // second end below counts from 100.
  d.config[0] = 100;
  d.config[2] = 200;
  d.begin_frame();
  for (uint32_t i = 0; i < 5; ++i) d.write_cull_high((10 + i) * 4, 0x100 + i);
  EXPECT_EQ(d.buffers[0].end, 3u + 4u) << "3 + (n - 1) buffer words for an ascending run";
  // The write waits in the buffer; the memory keeps its old word until end_frame.
  EXPECT_EQ(d.cull_high[10], 0u);
  d.write_polygon(50 * 4, 0xAA);
  d.write_polygon(40 * 4, 0xBB);  // not consecutive: a new run of three words
  EXPECT_EQ(d.buffers[1].end, 100u + 6u);
  d.end_frame(0);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(d.cull_high[10 + i], 0x100 + i);
  EXPECT_EQ(d.polygon[50], 0xAAu);
  EXPECT_EQ(d.polygon[40], 0xBBu);
  EXPECT_EQ(d.buffers[0].active, 0);
  EXPECT_EQ(d.buffers[1].last_run, Real3d::no_run);

  // With config[0] >= config[2] every write is immediate, even while busy.
  d.config[0] = 300;
  d.begin_frame();
  d.write_polygon(4, 5);
  EXPECT_EQ(d.polygon[1], 5u);
}

TEST(Real3dMemories, AFullBufferIsAppliedFirstSoTheLaterWriteWins) {
  Device t;
  Real3d& d = *t.d;
  d.config[0] = 6;  // buffer 0 holds two runs of one word
  d.config[2] = 10;
  d.begin_frame();
  d.write_cull_high(0, 1);
  // Byte 8 is index 2, which does not follow index 0, so this starts a second run and fills the 6
  // words. Index 1 would only have made the first run longer.
  d.write_cull_high(8, 2);
  EXPECT_EQ(d.cull_high[0], 0u);
  d.write_cull_high(0, 3);  // does not fit: everything so far is applied, then this one stored
  EXPECT_EQ(d.cull_high[0], 3u);
  EXPECT_EQ(d.cull_high[2], 2u);
  EXPECT_EQ(d.buffers[0].active, 0);
}

TEST(Real3dHandshake, FlushAndSwap) {
  Device t;
  Real3d& d = *t.d;
  // Outside a frame, either order completes the swap once, keeping bit 2 of the board word.
  d.flush(4);
  EXPECT_EQ(d.flush_pending, 1);
  // The second half of the pair completes the swap, and blank is set from bit 2 of the board word:
  // 4 gives 1, and 0 gives 0.
  d.swap_request(4);
  EXPECT_EQ(d.flush_pending, 0);
  EXPECT_EQ(d.blank, 1);
  d.swap_request(0);
  EXPECT_EQ(d.swap_pending, 1);
  d.flush(0);
  EXPECT_EQ(d.swap_pending, 0);
  EXPECT_EQ(d.blank, 0);
  // Inside a frame the flush waits for the end; the FIFO drains then.
  d.begin_frame();
  d.push_fifo(8);
  d.push_fifo(0);
  d.push_fifo(0);
  d.flush(4);
  d.swap_request(4);
  EXPECT_EQ(d.fifo.size(), 3u);
  // end_frame drains the FIFO and completes the pair that came in during the frame.
  d.end_frame(4);
  EXPECT_TRUE(d.fifo.empty());
  EXPECT_EQ(d.blank, 1);
  EXPECT_EQ(d.busy, 0);
  // begin_frame forgets both.
  d.flush(0);
  // A half left over from before can't pair up with a request of the new frame.
  d.begin_frame();
  EXPECT_EQ(d.flush_pending, 0);
  EXPECT_EQ(d.swap_pending, 0);
}

TEST(Real3dFifo, TheWordPastTheLimitIsLost) {
  Device t;
  for (uint32_t i = 0; i < Real3d::fifo_limit + 1; ++i) t.d->push_fifo(i);
  EXPECT_EQ(t.d->fifo.size(), size_t(Real3d::fifo_limit));
  // The newest word is dropped; the ones already queued keep their places.
  EXPECT_EQ(t.d->fifo.back(), Real3d::fifo_limit - 1);
}

std::vector<uint8_t> saved(Real3d& d) {
  State s;
  d.save_state(s);
  return s.out;
}

// A State made from bytes turns the same save_state call into a load. Bytes left over count as a
// failure, or a block with too much data would pass unnoticed.
void load(Real3d& d, const std::vector<uint8_t>& bytes) {
  State s(bytes.data(), bytes.size());
  d.save_state(s);
  if (s.pos != bytes.size()) throw std::runtime_error("bytes left over");
}

TEST(Real3dState, RoundTripIntoAFreshDevice) {
  Device a;
  Real3d& d = *a.d;
  d.cull_low[3] = 1;
  d.cull_high[4] = 2;
  d.polygon[5] = 3;
  d.sheet[6] = 4;
  d.config[0] = 50;
  d.config[2] = 60;
  d.begin_frame();
  d.write_polygon(0, 9);
  d.push_fifo(0x1234);
  d.uploads = 77;
  d.flush(0);
  const auto bytes = saved(d);
  // A 7-byte name, five counts of 8 bytes, the memories, two update buffers of 9 bytes each and
  // the small fields. The FIFO adds 4 bytes for its one word, so the sum holds only for this
  // device.
  EXPECT_EQ(bytes.size(), 7 + 8 * 5 + 4ull * (Real3d::cull_low_words + Real3d::cull_high_words + Real3d::polygon_words) +
                              2ull * Real3d::sheet_texels + 2 * 9 + 4 + 16 + 4 + 8);
  Device b;
  // Clears the marks first, so the full run of 2048 rows below can only come from the load.
  b.d->take_dirty_rows();
  load(*b.d, bytes);
  EXPECT_EQ(saved(*b.d), bytes);
  EXPECT_EQ(b.d->buffers[1].active, 1);
  EXPECT_EQ(b.d->fifo, std::vector<uint32_t>{0x1234});
  EXPECT_EQ(b.d->take_dirty_rows(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 2048}}));
}

// Loading through the region sink hands over the four memories with their byte sizes.
TEST(Real3dState, RegionSinkTakesTheMemories) {
  Device a;
  State s;
  RegionList sink;
  s.regions = &sink;
  a.d->save_state(s);
  ASSERT_EQ(sink.list.size(), 4u);
  EXPECT_EQ(sink.list[0], std::make_pair(static_cast<void*>(a.d->cull_low), uint64_t(4) << 20));
  EXPECT_EQ(sink.list[3].second, uint64_t(Real3d::sheet_texels) * 2);
  // The memories went to the sink, so only the small fields are left in the byte stream.
  EXPECT_LT(s.out.size(), 200u);
}

TEST(Real3dState, DamagedBlocksAreRefused) {
  Device a;
  a.d->push_fifo(1);
  a.d->push_fifo(2);
  auto good = saved(*a.d);
  Device b;
  auto damaged = good;
  // The count follows the 7-byte name with its low byte first: FF FF 0F is one less than the real
  // 1,048,576.
  damaged[7] = 0xFF;  // low culling RAM count 1,048,575
  damaged[8] = 0xFF;
  damaged[9] = 0x0F;
  EXPECT_EQ(error_of([&] { load(*b.d, damaged); }), "save state: a buffer has the wrong size");
  damaged = good;
  damaged[0] = 'X';
  EXPECT_EQ(error_of([&] { load(*b.d, damaged); }), "save state: expected real3d");
  // The FIFO words stand before the last 8 bytes, so 3 bytes more cut into the second word.
  damaged.assign(good.begin(), good.end() - 8 - 3);  // cut inside the FIFO words
  EXPECT_EQ(error_of([&] { load(*b.d, damaged); }), "save state: ends early");

  // An active update buffer whose last run is end - 2.
  a.d->buffers[0] = {10, 8, 1};
  EXPECT_EQ(error_of([&] { load(*b.d, saved(*a.d)); }), "save state: a 3D update buffer outside low culling RAM");
  a.d->buffers[0] = {Real3d::cull_low_words + 1, Real3d::no_run, 1};
  EXPECT_EQ(error_of([&] { load(*b.d, saved(*a.d)); }), "save state: a 3D update buffer outside low culling RAM");
  // The smallest run takes 3 words, so a last run at 7 with the end at 10 just fits, while 8 was
  // refused.
  a.d->buffers[0] = {10, 7, 1};
  EXPECT_EQ(error_of([&] { load(*b.d, saved(*a.d)); }), "");
}

}  // namespace
}  // namespace m3
