#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "m3/bus/tests/bus_fixture.hpp"

namespace m3 {
namespace {

using testing::make_bus;
using testing::misses;
using testing::rom_pattern;

TEST(BusLayout, TranslatorFieldsSitAtTheirOffsets) {
  auto bus = make_bus();
  const auto* base = reinterpret_cast<const char*>(bus.get());
  EXPECT_EQ(reinterpret_cast<const char*>(&bus->ram) - base, 32);
  EXPECT_EQ(reinterpret_cast<const char*>(&bus->write_limit8) - base, 56);
  EXPECT_EQ(reinterpret_cast<const char*>(&bus->write_limit32) - base, 64);
  EXPECT_EQ(reinterpret_cast<const char*>(&bus->dirty_pages) - base, 136);
  EXPECT_EQ(bus->write_limit8, 0x800000u);
  EXPECT_EQ(bus->write_limit16, 0x7FFFFFu);
  EXPECT_EQ(bus->write_limit32, 0x7FFFFDu);
  for (uint8_t b : bus->inputs) EXPECT_EQ(b, 0xFF);
}

// The translator builds a throwaway bus over an empty set to find the fields it needs.
TEST(BusLayout, AnEmptyRomSetReadsAllOnes) {
  const RomSet empty;
  Bus bus(empty);
  EXPECT_EQ(bus.read32(0xFFF00000), 0xFFFFFFFFu);
  EXPECT_EQ(bus.read8(0xFF000000), 0xFFu);
  EXPECT_EQ(bus.real3d.read_model(0x100000), 0u);
}

// Every region's first and last byte, read and written, reaches the device the map names or
// records a miss under the region's own name.
TEST(BusMemoryMap, EveryRegionsEndsDecode) {
  struct Expect {
    const char* name;
    bool read_miss;   // a byte read is a miss
    bool write_miss;  // a 4-byte write is a miss
  };
  const Expect table[] = {
      {"real3d_status", false, true}, {"real3d_command", false, false}, {"real3d_cull_low", false, false},
      {"real3d_cull_high", false, false}, {"real3d_tex_port", true, true}, {"real3d_tex_fifo", false, false},
      {"real3d_polygon", false, false}, {"real3d_config", false, false}, {"netboard", false, false},
      {"real3d_dma", false, false}, {"io", false, false}, {"sound_uart", false, true},
      {"backup_ram", false, false}, {"system", false, false}, {"rtc", false, false},
      {"tile_char", false, false}, {"tile_map", false, false}, {"palette", false, false},
      {"tile_regs", false, false}, {"mpc106_regs", true, true}, {"mpc106_addr", false, false},
      {"mpc106_data", false, false}, {"banked_crom", false, true}, {"fixed_crom", false, true},
  };
  for (const Expect& e : table) {
    const AddressRegion* region = nullptr;
    for (const AddressRegion& r : address_regions())
      if (std::string(r.name) == e.name) region = &r;
    ASSERT_NE(region, nullptr) << e.name;
    for (uint32_t a : {region->first, region->last & ~3u}) {
      auto bus = make_bus();
      bus->read8(a);
      EXPECT_EQ(misses(*bus, e.name, false), e.read_miss ? 1u : 0u) << e.name << " read " << std::hex << a;
      bus->write(a, 0, 4);
      EXPECT_EQ(misses(*bus, e.name, true), e.write_miss ? 1u : 0u) << e.name << " write " << std::hex << a;
      EXPECT_EQ(misses(*bus, "unmapped", false) + misses(*bus, "unmapped", true), 0u) << e.name;
    }
  }
}

TEST(BusMemoryMap, MirrorsOfTheSystemWindows) {
  auto bus = make_bus();
  bus->write(0xF0100008, 0xFE, 1);
  for (uint32_t bits = 0; bits < 8; ++bits) {
    const uint32_t a = 0xF0100008 | bits << 25;
    EXPECT_EQ(bus->read8(a), 0xFEu) << std::hex << a;
  }
  EXPECT_EQ(bus->read32(0xF0100008), 0xFEFFFFFFu);
  bus->write(0xFE100008, 0xF0, 1);  // bits 25..27 set: the same register
  EXPECT_EQ(bus->crom_bank, 15u);
  // Backup RAM through a mirror.
  bus->write(0xF20C0010, 0xA5, 1);
  EXPECT_EQ(bus->backup_ram[0x10], 0xA5);
  EXPECT_EQ(bus->read8(0xF00C0010), 0xA5u);
}

TEST(BusMemoryMap, RamEdgesAndMisses) {
  auto bus = make_bus();
  bus->ram[0x7FFFFF] = 0x12;
  EXPECT_EQ(bus->read16(0x7FFFFF), 0x12FFu);
  EXPECT_EQ(misses(*bus, "unmapped", false), 1u);
  EXPECT_EQ(bus->unmapped["unmapped"].first_address, 0x800000u);

  bus->write(0x7FFFFE, 0xAABBCCDD, 4);
  EXPECT_EQ(bus->ram[0x7FFFFE], 0xAA);
  EXPECT_EQ(bus->ram[0x7FFFFF], 0xBB);

  EXPECT_EQ(bus->read8(0x90000000), 0xFFu);
  EXPECT_EQ(misses(*bus, "real3d_tex_port", false), 1u);
  EXPECT_EQ(bus->read8(0xF8FFF000), 0xFFu);
  EXPECT_EQ(misses(*bus, "mpc106_regs", false), 1u);
  EXPECT_EQ(bus->read32(0x50000000), 0xFFFFFFFFu);
  EXPECT_EQ(misses(*bus, "unmapped", false), 2u);

  bus->write32(0x1000, 0x01020304);
  EXPECT_EQ(bus->read32(0x1000), 0x01020304u);
  EXPECT_EQ(bus->read32_fast(0x1000), 0x01020304u);
  EXPECT_EQ(bus->read16(0x1001), 0x0203u);
  bus->write(0x1000, 0xBEEF, 2);
  EXPECT_EQ(bus->read32(0x1000), 0xBEEF0304u);
}

// Just below the system window, offset + size wraps in 32 bits; the write must not be taken for
// a system register write, but decoded (here: a miss).
TEST(BusMemoryMap, NoWrapIntoTheSystemRegisters) {
  auto bus = make_bus();
  bus->write(0xF00FFFFE, 0x12345678, 4);
  EXPECT_EQ(misses(*bus, "unmapped", true), 1u);
  EXPECT_EQ(bus->read8(0xF00FFFFF), 0xFFu);
  EXPECT_EQ(misses(*bus, "unmapped", false), 1u);
  // The last register bytes themselves still take the fast path.
  bus->write(0xF010003E, 0xABCD, 2);
  EXPECT_TRUE(bus->unmapped.size() == 1);
}

TEST(BusMemoryMap, CromWindows) {
  auto bus = make_bus();
  const RomSet& roms = testing::test_roms();
  // Fixed CROM from 0xFF800000; beyond the 64 KB image reads 0xFF.
  EXPECT_EQ(bus->read8(0xFF800005), roms.regions[crom][5]);
  EXPECT_EQ(bus->read32(0xFF800004), Bus::load_be32(&roms.regions[crom][4]));
  EXPECT_EQ(bus->read8(0xFF810000), 0xFFu);
  EXPECT_EQ(bus->read32(0xFF80FFFE), uint32_t(roms.regions[crom][0xFFFE]) << 24 |
                                         uint32_t(roms.regions[crom][0xFFFF]) << 16 | 0xFFFF);
  // Banked: a 4 MB image, bank 0 reads 0xFF from 4 MB on; bank 1 lies wholly beyond.
  EXPECT_EQ(bus->read8(0xFF000010), rom_pattern(0x10, 2));
  EXPECT_EQ(bus->read8(0xFF400000), 0xFFu);
  bus->write(0xF0100008, 0xFE, 1);
  EXPECT_EQ(bus->crom_bank, 1u);
  EXPECT_EQ(bus->read8(0xFF000010), 0xFFu);
  // A 32-bit read straddling the two windows is decoded by the banked window, whose image goes on
  // past the bank: the fixed image is not read. A 16-bit read takes each byte from its own window.
  bus->write(0xF0100008, 0xFF, 1);
  EXPECT_EQ(bus->read32(0xFF7FFFFE), 0xFFFFFFFFu);
  EXPECT_EQ(bus->read16(0xFF7FFFFF), 0xFF00u | roms.regions[crom][0]);
  {
    RomSet big;
    big.regions[crom] = {0xC0, 0xC1, 0xC2, 0xC3};
    big.regions[banked_crom].assign(0x800000 + 4, 0);
    for (int k = 0; k < 6; ++k) big.regions[banked_crom][0x7FFFFE + k] = uint8_t(0xB0 + k);
    Bus b(big);
    EXPECT_EQ(b.read32(0xFF7FFFFE), 0xB0B1B2B3u) << "the banked image goes on past bank 0";
    EXPECT_EQ(b.read32(0xFF7FFFFF), 0xB1B2B3B4u);
    EXPECT_EQ(b.read16(0xFF7FFFFF), 0xB1C0u);
  }
  bus->write(0xFF800000, 0, 4);
  EXPECT_EQ(misses(*bus, "fixed_crom", true), 1u);
  // 0xFFFFFFFF + 1 wraps to address 0, which the byte rules call a work RAM miss.
  EXPECT_EQ(bus->read16(0xFFFFFFFF) & 0xFF, 0xFFu);
  EXPECT_EQ(misses(*bus, "work_ram", false), 1u);
}

TEST(BusMemoryMap, TileMemoryAndRegisters) {
  auto bus = make_bus();
  bus->write(0xF1000010, 0x11223344, 4);
  EXPECT_EQ(bus->vram[0x10], 0x11);
  EXPECT_EQ(bus->read32(0xF1000010), 0x11223344u);
  bus->write(0xF111FFFE, 0xAABB, 2);
  EXPECT_EQ(bus->vram[0x11FFFF], 0xBB);
  // The palette's last bytes and past them: the tile window keeps what lies inside vram.
  bus->write(0xF111FFFE, 0x01020304, 4);
  EXPECT_EQ(bus->vram[0x11FFFE], 0x01);
  EXPECT_EQ(bus->vram[0x11FFFF], 0x02);
  EXPECT_EQ(bus->read32(0xF111FFFE), 0x0102FFFFu);

  bus->write(0xF1180008, 0x12345678, 4);
  EXPECT_EQ(bus->tile_regs[2], 0x78563412u);
  EXPECT_EQ(bus->read32(0xF1180008), 0x12345678u);
  EXPECT_EQ(bus->read8(0xF1180008), 0xFFu);
  bus->write(0xF1180008, 0x1234, 2);
  EXPECT_EQ(misses(*bus, "tile_regs", true), 1u);
  bus->write(0xF0080000, 0x1234, 2);
  EXPECT_EQ(misses(*bus, "sound_uart", true), 1u);
  bus->write(0x98000000, 1, 1);
  EXPECT_EQ(misses(*bus, "real3d_polygon", true), 1u);
}

TEST(BusMemoryMap, QuietModeKeepsTheBankAsideAndDropsDeviceWrites) {
  auto bus = make_bus();
  bus->enter_quiet();
  bus->write(0xF0100008, 0xFA, 1);
  EXPECT_EQ(bus->crom_bank, 5u);
  bus->write(0xF1000000, 0x55, 1);
  EXPECT_EQ(bus->vram[0], 0);
  bus->write(0xF0100014, 0xFF, 1);  // not the bank register: dropped
  EXPECT_EQ(bus->enabled, 0u);
  bus->start_write_log();
  bus->write(0x100, 0xAB, 1);
  EXPECT_EQ(bus->ram[0x100], 0xAB);
  ASSERT_EQ(bus->write_log.size(), 1u);
  EXPECT_EQ(bus->write_log[0].address, 0x100u);
  EXPECT_EQ(bus->write_log[0].old, 0);
  bus->read8(0x90000000);
  EXPECT_EQ(bus->quiet_counts[uint8_t(AddressRegionId::real3d_tex_port)], 1u);
  EXPECT_TRUE(bus->unmapped.count("real3d_tex_port"));  // still a miss
  bus->leave_quiet();
  EXPECT_EQ(bus->crom_bank, 0u);
  EXPECT_EQ(bus->bank_register, 0xFFu);
  bus->stop_write_log();
  EXPECT_TRUE(bus->write_log.empty());
  EXPECT_EQ(bus->write_limit8, 0x800000u);
}

// A net board that records what reaches it.
struct RecordingNetBoard final : NetBoardDevice {
  std::vector<std::string> seen;
  uint64_t caught_up = 0;
  uint8_t read8(uint32_t a) override { return note("r8", a), 0x12; }
  uint32_t read16(uint32_t a) override { return note("r16", a), 0x3456; }
  uint32_t read32(uint32_t a) override { return note("r32", a), 0x789ABCDE; }
  void write8(uint32_t a, uint8_t) override { note("w8", a); }
  void write16(uint32_t a, uint16_t) override { note("w16", a); }
  void write32(uint32_t a, uint32_t) override { note("w32", a); }
  void run_until(uint64_t t) override { caught_up = t; }
  void frame_tick() override {}
  std::string describe() const override { return "recording"; }
  bool copy_shared_ram(uint8_t*, uint32_t) override { return false; }
  void transfer_state(State&) override {}
  void note(const char* what, uint32_t a) {
    char text[32];
    std::snprintf(text, sizeof text, "%s %08x %llu", what, a, (unsigned long long)caught_up);
    seen.emplace_back(text);
  }
};

TEST(BusMemoryMap, NetBoardWindowCatchesTheDeviceUp) {
  auto bus = make_bus();
  testing::Hooks h;
  h.attach(*bus);
  RecordingNetBoard override_board;
  bus->net_board_override = &override_board;
  h.cycle = 7;
  EXPECT_EQ(bus->read8(0xC0000001), 0x12u);
  h.cycle = 8;
  EXPECT_EQ(bus->read16(0xC0000002), 0x3456u);
  EXPECT_EQ(bus->read32(0xC0000004), 0x789ABCDEu);
  bus->write(0xC0000010, 1, 1);
  bus->write(0xC0000010, 1, 2);
  bus->write(0xC0000010, 1, 4);
  bus->enter_quiet();
  bus->write(0xC0000020, 1, 4);  // quiet, but an override still takes writes
  bus->read16(0xC0000022);
  EXPECT_EQ(bus->quiet_counts[uint8_t(AddressRegionId::netboard)], 1u);
  bus->net_board_override = nullptr;
  bus->write(0xC0000030, 1, 4);  // quiet without an override: dropped
  bus->leave_quiet();
  const std::vector<std::string> want = {"r8 c0000001 7",  "r16 c0000002 8", "r32 c0000004 8", "w8 c0000010 8",
                                         "w16 c0000010 8", "w32 c0000010 8", "w32 c0000020 8", "r16 c0000022 8"};
  EXPECT_EQ(override_board.seen, want);
}

TEST(BusMemoryMap, WriteLogForcesTheSlowPathAndUndoes) {
  auto bus = make_bus();
  bus->write32(0x2000, 0x01020304);
  bus->start_write_log();
  EXPECT_EQ(bus->write_limit8, 0u);
  EXPECT_EQ(bus->write_limit32, 0u);
  bus->write32(0x2000, 0xAABBCCDD);
  bus->write8(0x2001, 0xEE);
  ASSERT_EQ(bus->write_log.size(), 5u);
  for (auto it = bus->write_log.rbegin(); it != bus->write_log.rend(); ++it) bus->ram[it->address] = it->old;
  EXPECT_EQ(bus->read32(0x2000), 0x01020304u);
  bus->stop_write_log();
  EXPECT_EQ(bus->write_limit32, 0x7FFFFDu);
}

TEST(BusMemoryMap, WriteWatchAndDirtyPages) {
  auto bus = make_bus();
  struct Seen {
    uint32_t address = 0, value = 0, size = 0;
    int calls = 0;
  } seen;
  bus->write_watch = {[](void* c, uint32_t a, uint32_t v, uint32_t s) {
                        auto* w = static_cast<Seen*>(c);
                        *w = {a, v, s, w->calls + 1};
                      },
                      &seen};
  bus->watch_begin = 0x3000;
  bus->watch_end = 0x4000;
  bus->restore_write_limits();
  EXPECT_EQ(bus->write_limit8, 0u);
  std::vector<uint8_t> dirty(Bus::ram_pages);
  bus->dirty_pages = dirty.data();
  bus->write32(0x3FFE, 0x11223344);  // crosses into page 4
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.address, 0x3FFEu);
  EXPECT_EQ(seen.size, 4u);
  EXPECT_EQ(dirty[3], 1);
  EXPECT_EQ(dirty[4], 1);
  bus->write8(0x5000, 1);  // outside the range: no call, page still marked
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(dirty[5], 1);
  bus->write_watch = {};
  bus->restore_write_limits();
  EXPECT_EQ(bus->write_limit8, 0x800000u);
}

}  // namespace
}  // namespace m3
