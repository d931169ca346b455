#include <gtest/gtest.h>

#include "m3/bus/tests/bus_fixture.hpp"

namespace m3 {
namespace {

using testing::Hooks;
using testing::make_bus;
using testing::misses;

constexpr uint32_t dma = 0xC2000000;

// The engine's 32-bit registers take the guest's value byte-swapped.
void reg(Bus& bus, uint32_t r, uint32_t engine_value) { bus.write(dma + r, __builtin_bswap32(engine_value), 4); }

TEST(BusDma, TimingFloorOfWordsTimes166Over33) {
  for (uint32_t n : {1u, 2u, 7u, 33u, 1000u}) {
    auto bus = make_bus();
    Hooks h;
    h.attach(*bus);
    h.cycle = 500;
    bus->write(dma + 0x0E, 0x01, 1);
    reg(*bus, 0x00, 0x1000);
    reg(*bus, 0x04, 0x2000);
    reg(*bus, 0x08, n);
    const uint64_t end = 500 + uint64_t(n) * 166 / 33;
    EXPECT_TRUE(bus->dma_busy);
    EXPECT_EQ(bus->dma_done_at, end) << n;
    EXPECT_EQ(bus->read8(dma + 0x0C), 0x80u);
    bus->dma_check(end - 1);
    EXPECT_FALSE(bus->pending & 0x100);
    bus->dma_check(end);
    EXPECT_TRUE(bus->pending & 0x100);
    EXPECT_EQ(bus->read8(dma + 0x0C), 0x01u);
  }
}

TEST(BusDma, UntimedEndsAtOnceAndQueuedTransfersFollow) {
  auto bus = make_bus();
  Hooks h;
  h.attach(*bus);
  bus->dma_timed = false;
  bus->write(dma + 0x0E, 0x01, 1);
  reg(*bus, 0x08, 10);
  EXPECT_TRUE(bus->pending & 0x100);
  EXPECT_FALSE(bus->dma_busy);
  EXPECT_EQ(h.after_io, 1);
  // Acknowledge clears the bit even while `enabled` does not name it.
  bus->write(dma + 0x0D, 0x01, 1);
  EXPECT_FALSE(bus->pending & 0x100);
  EXPECT_EQ(bus->dma_status, 0);

  auto timed = make_bus();
  Hooks t;
  t.attach(*timed);
  t.cycle = 100;
  reg(*timed, 0x08, 33);  // ends at 266
  t.cycle = 200;
  reg(*timed, 0x08, 66);  // ends at max(266, 200) + 332
  EXPECT_EQ(timed->dma_done_at, 266u + 332u);
  // Zero words with nothing busy ends at once.
  auto zero = make_bus();
  zero->write(dma + 0x0E, 0x01, 1);
  reg(*zero, 0x08, 0);
  EXPECT_TRUE(zero->pending & 0x100);
}

TEST(BusDma, DirectRouteStoresWhatAGuestWriteWould) {
  auto a = make_bus(), b = make_bus();
  a->dma_timed = false;
  Bus::store_be32(a->ram + 0x100, 0x11223344);
  Bus::store_be32(a->ram + 0x104, 0x55667788);
  reg(*a, 0x00, 0x100);
  reg(*a, 0x04, 0x98000010);
  reg(*a, 0x08, 2);
  b->write(0x98000010, 0x11223344, 4);
  b->write(0x98000014, 0x55667788, 4);
  EXPECT_EQ(a->real3d.polygon[4], b->real3d.polygon[4]);
  EXPECT_EQ(a->real3d.polygon[5], b->real3d.polygon[5]);
  EXPECT_EQ(a->real3d.polygon[4], 0x44332211u);
  EXPECT_EQ(a->dma_source, 0x108u);
  EXPECT_EQ(a->dma_dest, 0x98000018u);
  // Bit 7 of the control swaps each word.
  a->write(dma + 0x0E, 0x80, 1);
  reg(*a, 0x00, 0x100);
  reg(*a, 0x04, 0x94000000);
  reg(*a, 0x08, 1);
  ASSERT_EQ(a->real3d.fifo.size(), 1u);
  EXPECT_EQ(a->real3d.fifo[0], 0x11223344u);
}

TEST(BusDma, GeneralRoute) {
  auto bus = make_bus();
  bus->dma_timed = false;
  // From 0x7FFFFC, the second word is read through read32 at 0x800000: a miss.
  Bus::store_be32(bus->ram + 0x7FFFFC, 0xCAFEBABE);
  reg(*bus, 0x00, 0x7FFFFC);
  reg(*bus, 0x04, 0x1000);
  reg(*bus, 0x08, 2);
  EXPECT_EQ(bus->read32(0x1000), 0xCAFEBABEu);
  EXPECT_EQ(bus->read32(0x1004), 0xFFFFFFFFu);
  EXPECT_EQ(misses(*bus, "unmapped", false), 1u);
  // A source whose end wraps past 4 GB takes the general route: the first word comes from the
  // CROM window (past the image: all ones), the second from address 0.
  Bus::store_be32(bus->ram, 0x01020304);
  reg(*bus, 0x00, 0xFFFFFFFC);
  reg(*bus, 0x04, 0x98000000);
  reg(*bus, 0x08, 2);
  EXPECT_EQ(bus->real3d.polygon[0], 0xFFFFFFFFu);
  EXPECT_EQ(bus->real3d.polygon[1], 0x04030201u);
  EXPECT_EQ(bus->dma_source, 4u);
  // A destination whose end wraps goes word by word through the bus.
  Bus::store_be32(bus->ram + 4, 0xA0B0C0D0);
  reg(*bus, 0x00, 0);
  reg(*bus, 0x04, 0xFFFFFFFC);
  reg(*bus, 0x08, 2);
  EXPECT_EQ(misses(*bus, "fixed_crom", true), 1u);
  EXPECT_EQ(bus->read32(0), 0xA0B0C0D0u) << "the wrapped word lands in RAM at 0";
}

TEST(BusDma, CommandAndDataRegister) {
  auto bus = make_bus();
  bus->write(dma + 0x10, 0x00000020, 4);  // bit 29 of the swapped value
  EXPECT_EQ(bus->read32(dma + 0x14), 0xDB11C316u);
  bus->write(dma + 0x14, 0, 4);
  EXPECT_EQ(bus->read32(dma + 0x14), 0xFFFFFFFFu);
  bus->write(dma + 0x10, 0x00000080, 4);  // bit 31, status offset 0, status bit clear
  EXPECT_EQ(bus->read32(dma + 0x14), 0xFFFFFFFDu);
  bus->real3d_status_bit = true;
  bus->write(dma + 0x10, 0x00000080, 4);
  EXPECT_EQ(bus->read32(dma + 0x14), 0xFFFFFFFFu);
  bus->write(dma + 0x10, 0x14000080, 4);
  EXPECT_EQ(bus->read32(dma + 0x14), 0u);
  EXPECT_EQ(bus->read32(dma + 0x20), 0u);
  EXPECT_EQ(bus->read8(dma + 0x15), 0u);
  bus->write(dma + 0x0E, 0x81, 1);
  EXPECT_EQ(bus->read8(dma + 0x0E), 0x81u);
  bus->write(dma + 0x0E, 0x1234, 2);
  EXPECT_EQ(misses(*bus, "real3d_dma", true), 1u);
}

TEST(BusDma, StatusWindow) {
  auto bus = make_bus();
  EXPECT_EQ(bus->read32(0x84000000), 0xFFFFFFFDu);
  bus->real3d_status_bit = true;
  EXPECT_EQ(bus->read32(0x84000000), 0xFFFFFFFFu);
  EXPECT_EQ(bus->read32(0x84000014), 0u);
  EXPECT_EQ(bus->read32(0x84000020), 0u);
  EXPECT_EQ(bus->read32(0x84000024), 0xFFFFFFFFu);
  EXPECT_EQ(bus->read16(0x84000000), 0xFFFFu);
}

TEST(BusReal3dWindows, WritesReachTheDeviceSwapped) {
  auto bus = make_bus();
  bus->write(0x8C000010, 0x01020304, 4);
  EXPECT_EQ(bus->real3d.cull_low[4], 0x04030201u);
  bus->write(0x8E000008, 0x01020304, 4);
  EXPECT_EQ(bus->real3d.cull_high[2], 0x04030201u);
  bus->write(0x9C000014, 0xAABBCCDD, 4);  // register (0x14 / 4) mod 4 = 1
  EXPECT_EQ(bus->real3d.config[1], 0xDDCCBBAAu);
  EXPECT_EQ(bus->read8(0x8C000010), 0xFFu);
  EXPECT_TRUE(bus->unmapped.empty());
  // A command while no frame is drawn drains the FIFO; the JTAG chain's kind-0 word goes with it.
  bus->write(0x94000000, 0x12345678, 4);
  bus->jtag.config_words[0] = 4;
  bus->write(0xF118000C, 0, 4);  // swap request
  bus->write(0x88000000, 0, 1);
  EXPECT_TRUE(bus->real3d.fifo.empty());
  EXPECT_EQ(bus->real3d.blank, 1);
  EXPECT_EQ(bus->real3d.swap_pending, 0);
}

}  // namespace
}  // namespace m3
