#include <gtest/gtest.h>

#include <sstream>

#include "m3/tiles/tile_renderer.hpp"
#include "m3/tiles/tests/tile_test_util.hpp"

namespace m3 {
namespace {

using namespace tiletest;

TEST(TileColours, TablesFromOffsets) {
  struct Case {
    uint32_t offset;
    int channel;  // 0 red, 1 green, 2 blue
    int entry;
    uint32_t value;
  };
  const Case cases[] = {
      {0x000000, 0, 4, 32},   // the ramp truncates
      {0x000000, 1, 31, 255}, {0x000000, 2, 30, 246},
      {0x000080, 0, 31, 0},   // -128 doubles to -256: all 0
      {0x00007F, 0, 0, 254},  // +127 doubles to +254
      {0x00007F, 0, 1, 255},  {0x00FF00, 1, 0, 0},  {0x00FF00, 1, 1, 6},
      {0xFB0000, 2, 31, 245},
  };
  for (const Case& c : cases) {
    const ColourTables t(c.offset);
    const uint32_t* table = c.channel == 0 ? t.red : c.channel == 1 ? t.green : t.blue;
    EXPECT_EQ(table[c.entry], c.value << (16 - 8 * c.channel)) << std::hex << c.offset << " " << c.channel;
  }
  EXPECT_EQ(ColourTables(0).pixel(0x7FFF), 0xFFFFFFFFu);
  EXPECT_EQ(ColourTables(0).pixel(0x001F | 4 << 5), 0xFFFF2000u);
}

// The top bit of a 4-bit entry is the tile number's low bit; in 8-bit mode it is no part of the tile
// or the bank.
TEST(TileLayer, EntryTopBit) {
  Board b;
  b.reg(reg_scroll, 0x80000000);
  b.reg(reg_layer_config, 0x1000);  // layer 0: 4 bits
  b.name(0, 0, 0, 0x8001);
  b.solid_tile4(3, 5);
  b.colour(5, 0x001F);
  std::vector<uint32_t> out;
  draw_whole_layer(b.view(), b.regs, 0, out);
  EXPECT_EQ(out[0], 0xFFFF0000u);

  b.reg(reg_layer_config, 0);  // 8 bits: tile 1, bank 0
  for (int r = 0; r < 8; ++r) {
    b.word((8 + r) * 8, 0x07070707);
    b.word((8 + r) * 8 + 4, 0x07070707);
  }
  b.colour(7, 0x03E0);
  draw_whole_layer(b.view(), b.regs, 0, out);
  EXPECT_EQ(out[7 * 512 + 7], 0xFF00FF00u);
}

struct Fixture {
  std::vector<uint8_t> vram;
  uint32_t regs[64];
  struct Change {
    int line;
    bool reg;
    uint32_t at, value;
  };
  std::vector<Change> changes;
};

Fixture load_fixture(const fs::path& dir, const std::string& name) {
  Fixture f;
  f.vram = read_file(dir / (name + ".vram"));
  const std::vector<uint8_t> regs = read_file(dir / (name + ".regs"));
  EXPECT_EQ(regs.size(), 256u);
  std::memcpy(f.regs, regs.data(), 256);  // big-endian words: the board's form on this host
  std::ifstream in(dir / (name + ".changes"));
  std::string kind;
  Fixture::Change c;
  while (in >> std::dec >> c.line >> kind >> std::hex >> c.at >> c.value) {
    c.reg = kind == "reg";
    f.changes.push_back(c);
  }
  return f;
}

void apply(Fixture& f, const Fixture::Change& c) {
  if (c.reg) {
    f.regs[c.at] = __builtin_bswap32(c.value);
  } else if (c.at + 4 <= f.vram.size()) {
    for (int i = 0; i < 4; ++i) f.vram[c.at + i] = uint8_t(c.value >> (24 - 8 * i));
  }
}

void expect_same(const std::vector<uint32_t>& want, std::span<const uint32_t> got, int width, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  int wrong = 0;
  for (size_t i = 0; i < want.size() && wrong < 5; ++i) {
    if (got[i] != want[i]) {
      ADD_FAILURE() << what << " at (" << i / width << ", " << i % width << "): " << std::hex << got[i]
                    << " instead of " << want[i];
      ++wrong;
    }
  }
}

// The numpy renderer of the fixtures (written from the hardware's description) draws the same two
// planes, with scroll, mask and palette changed between lines and memories cut short; and, for a
// wider picture, the same tile sides.
TEST(TileLayer, PlanesMatchNumpyRenderer) {
  const fs::path dir = temp_dir("layers");
  ASSERT_EQ(run_python("tile_fixtures.py", dir.string()), 0);
  std::ifstream index(dir / "index.txt");
  std::string name;
  int s = 0, cases = 0, wide_cases = 0;
  while (index >> name >> s) {
    Fixture f = load_fixture(dir, name);
    TileRenderer r;
    r.request_side_width(s);
    for (int L = 0; L < 4; ++L) {
      std::vector<uint32_t> layer;
      draw_whole_layer({f.vram.data(), f.vram.size()}, f.regs, L, layer);
      expect_same(read_array<uint32_t>(dir / (name + ".layer" + std::to_string(L))), layer, 512,
                  name + " layer " + std::to_string(L));
    }
    r.reset_frame();
    size_t next = 0;
    for (int y = 0; y < TileRenderer::height; ++y) {
      while (next < f.changes.size() && f.changes[next].line == y) apply(f, f.changes[next++]);
      r.render_line({f.vram.data(), f.vram.size()}, f.regs, y, nullptr);
    }
    expect_same(read_array<uint32_t>(dir / (name + ".below")), r.plane(0), 496, name + " below");
    expect_same(read_array<uint32_t>(dir / (name + ".above")), r.plane(1), 496, name + " above");
    if (s > 0) {
      expect_same(read_array<uint32_t>(dir / (name + ".sides_below")), r.tile_sides(0), 2 * s, name + " below sides");
      expect_same(read_array<uint32_t>(dir / (name + ".sides_above")), r.tile_sides(1), 2 * s, name + " above sides");
      ++wide_cases;
    } else {
      EXPECT_TRUE(r.line_flags(0).empty());
    }
    ++cases;
  }
  EXPECT_GE(cases, 10);
  EXPECT_GE(wide_cases, 4);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace m3
