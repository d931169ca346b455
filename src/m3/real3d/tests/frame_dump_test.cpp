// The frame dump: a round trip byte for byte, and each refusal with its text and the device left
// as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "m3/real3d/real3d.hpp"

namespace m3 {
namespace {

// The tag that dumps are written with here; a reader given tag + 1 stands for another game.
constexpr uint32_t tag = frame_dump_game_tag;

// Fills each memory at a stride of its own (997, 101, 13 and 7) with values made from the index,
// so a block that comes back shifted, cut or swapped with another shows up. The four config words
// differ from each other for the same reason.
std::unique_ptr<Real3d> filled_device() {
  auto d = std::make_unique<Real3d>(nullptr, 0);
  for (uint32_t i = 0; i < Real3d::cull_low_words; i += 997) d->cull_low[i] = i * 3 + 1;
  for (uint32_t i = 0; i < Real3d::cull_high_words; i += 101) d->cull_high[i] = ~i;
  for (uint32_t i = 0; i < Real3d::polygon_words; i += 13) d->polygon[i] = i ^ 0x5A5A5A5A;
  for (uint32_t i = 0; i < Real3d::sheet_texels; i += 7) d->sheet[i] = uint16_t(i * 5);
  d->config[0] = 1, d->config[1] = 2, d->config[2] = 3, d->config[3] = 0xFFFFFFFF;
  d->blank = 1;
  return d;
}

TEST(FrameDump, WriteReadWriteGivesTheSameBytes) {
  auto a = filled_device();
  const std::vector<uint8_t> dump = a->write_frame_dump(tag);
  // The three word memories take 4 bytes a word. 8,388,664 is the sheet, 2048 x 2048 texels of 2
  // bytes (8,388,608), plus 56 bytes of header.
  ASSERT_EQ(dump.size(), (1048576u + 262144u + 1048576u) * 4 + 8388664u);
  EXPECT_EQ(std::memcmp(dump.data(), "M3FRDUMP\x01\0\0\0", 12), 0);

  Real3d b(nullptr, 0);
  // State that the dump does not carry is set before the read, so the checks below can tell kept
  // from reset.
  b.fifo = {1, 2, 3};
  b.busy = 1;
  b.buffers[1].active = 1;
  std::string message;
  ASSERT_TRUE(b.read_frame_dump(dump, tag, message)) << message;
  EXPECT_EQ(b.write_frame_dump(tag), dump);
  EXPECT_EQ(b.blank, 1);
  EXPECT_EQ(b.fifo.size(), 3u) << "the FIFO, the update buffers and the handshake stay";
  EXPECT_EQ(b.busy, 1);
  EXPECT_EQ(b.buffers[1].active, 1);
  for (uint8_t mark : b.dirty_rows) ASSERT_EQ(mark, 1);

  // The same device reading its own dump changes nothing but the marks.
  b.take_dirty_rows();
  ASSERT_TRUE(b.read_frame_dump(b.write_frame_dump(tag), tag, message));
  EXPECT_EQ(b.write_frame_dump(tag), dump);
  // The read marks every row again, and neighbouring marked rows join into one run.
  EXPECT_EQ(b.take_dirty_rows().size(), 1u);
}

TEST(FrameDump, RefusalsLeaveTheDeviceAlone) {
  const auto source = filled_device();
  const std::vector<uint8_t> good = source->write_frame_dump(tag);
  // Takes the dump by value, so each case patches a copy and good stays whole for the next one.
  auto put32 = [](std::vector<uint8_t> d, size_t at, uint32_t v) {
    std::memcpy(d.data() + at, &v, 4);
    return d;
  };
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  std::vector<uint8_t> shorter(good.begin(), good.end() - 1);
  // One byte less than the 56-byte header, so the right magic alone is not enough.
  std::vector<uint8_t> magic_only(good.begin(), good.begin() + 55);
  std::vector<uint8_t> other_magic = good;
  other_magic[7] = 'Q';
  // Two cases with a pair of mismatches pin the order of the checks: the version is judged before
  // the game tag, and the tag before the memory sizes. The version sits at byte 8, the five sizes
  // at bytes 36 to 52.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t tag;
    const char* message;
  } cases[] = {
      {"empty", {}, tag, "not a 3D frame dump"},
      {"55 bytes starting with the magic", magic_only, tag, "not a 3D frame dump"},
      {"another magic", other_magic, tag, "not a 3D frame dump"},
      {"version 2", put32(good, 8, 2), tag, "a 3D frame dump of another version (2)"},
      {"version 2 and another game", put32(good, 8, 2), tag + 1, "a 3D frame dump of another version (2)"},
      {"another game and other sizes", put32(good, 36, 1), tag + 1, "a 3D frame dump of another game"},
      {"another game", good, tag + 1, "a 3D frame dump of another game"},
      {"other culling RAM", put32(good, 36, 1048575), tag, "a 3D frame dump of other memory sizes"},
      {"other high culling RAM", put32(good, 40, 1), tag, "a 3D frame dump of other memory sizes"},
      {"other polygon RAM", put32(good, 44, 0), tag, "a 3D frame dump of other memory sizes"},
      {"another sheet width", put32(good, 48, 1024), tag, "a 3D frame dump of other memory sizes"},
      {"another sheet height", put32(good, 52, 4096), tag, "a 3D frame dump of other memory sizes"},
      {"one byte more", longer, tag, "a 3D frame dump cut short"},
      {"one byte less", shorter, tag, "a 3D frame dump cut short"},
  };
  // One device goes through all the cases, so a partial write by any of them would show in the
  // last comparison with the bytes taken before.
  Real3d d(nullptr, 0);
  d.cull_low[5] = 55;
  d.config[2] = 9;
  const std::vector<uint8_t> before = d.write_frame_dump(tag);
  for (const auto& c : cases) {
    std::string message;
    EXPECT_FALSE(d.read_frame_dump(c.bytes, c.tag, message)) << c.what;
    EXPECT_EQ(message, c.message) << c.what;
    for (uint8_t mark : d.dirty_rows) ASSERT_EQ(mark, 0) << c.what;
  }
  EXPECT_EQ(d.write_frame_dump(tag), before);
}

}  // namespace
}  // namespace m3
