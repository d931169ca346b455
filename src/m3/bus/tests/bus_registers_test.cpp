/*
 * Drives the bus's memory-mapped registers as a guest would, with reads and writes at physical
 * addresses, and checks both the bytes read back and the public fields behind them. Every test
 * builds its own bus, so no state passes from one to the next. Where a result depends on time or
 * on callbacks, a Hooks object is attached first; it supplies the current cycle and counts the
 * interrupt and after-I/O calls.
 */
#include <gtest/gtest.h>

#include "m3/bus/tests/bus_fixture.hpp"

namespace m3 {
namespace {

using testing::Hooks;
using testing::make_bus;
using testing::misses;

constexpr uint32_t io = 0xF0040000, uart = 0xF0080000, sys = 0xF0100000, rtc_base = 0xF0140000;
constexpr uint32_t pci_addr = 0xFEC00000, pci_data = 0xFEE00000;

// Both bytes go to the same address, so their order alone tells mode from command.
void make_usart_ready(Bus& bus) {
  bus.write(uart + 4, 0x4E, 1);  // mode: asynchronous
  bus.write(uart + 4, 0x01, 1);  // command: transmitter on
}

TEST(BusRegisters, BankRegister) {
  auto bus = make_bus();
  EXPECT_EQ(bus->read8(sys + 8), 0xFFu);
  EXPECT_EQ(bus->crom_bank, 0u);
  bus->write(sys + 8, 0xF0, 1);
  // The register holds the bank inverted: 0xFF reads back for bank 0, and 0xF0 selects bank 0x0F.
  EXPECT_EQ(bus->crom_bank, 15u);
  EXPECT_EQ(bus->read8(sys + 8), 0xF0u);
}

TEST(BusRegisters, EnableAcknowledgeAndPending) {
  auto bus = make_bus();
  Hooks h;
  h.attach(*bus);
  bus->write(sys + 0x14, 0x12345678, 4);  // four bytes at 0x14..0x17
  // Big-endian order puts 0x12 at offset 0x14, and that byte alone becomes the mask; the other
  // three bytes cause no further interrupt call.
  EXPECT_EQ(bus->enabled, 0x12u);
  EXPECT_EQ(h.interrupts, 1);
  bus->pending = 0x10F;
  EXPECT_EQ(bus->read8(sys + 0x18), 0x0Fu);  // the guest sees only the low byte
  EXPECT_EQ(bus->read8(sys + 0x14), 0x12u);
  bus->write(sys + 0x18, 0x05, 1);
  // Ones clear: 0x10F without 0x05 leaves 0x10A. Bit 8 lies outside the guest's byte and survives.
  EXPECT_EQ(bus->pending, 0x10Au);
  EXPECT_EQ(h.interrupts, 2);
  // Tile register 0x10 acknowledges with the byte at its lowest address.
  bus->write(0xF1180010, 0x02000000, 4);
  EXPECT_EQ(bus->pending, 0x108u);
}

TEST(BusRegisters, AcknowledgeOfTheSerialBitWhileReady) {
  auto bus = make_bus();
  Hooks h;
  h.attach(*bus);
  make_usart_ready(*bus);
  ASSERT_TRUE(bus->usart.transmitter_ready());
  EXPECT_TRUE(bus->pending & 0x40);
  const int before = h.interrupts;
  // The transmitter is still ready, so the acknowledged bit comes straight back, and the hook runs
  // twice for one write.
  bus->write(sys + 0x18, 0x40, 1);
  EXPECT_TRUE(bus->pending & 0x40);
  EXPECT_EQ(h.interrupts - before, 2);
}

TEST(BusRegisters, SerialPortThroughTheUsart) {
  auto bus = make_bus();
  Hooks h;
  h.attach(*bus);
  make_usart_ready(*bus);
  EXPECT_EQ(h.after_io, 2);
  bus->write(uart, 0x5A, 1);
  EXPECT_EQ(h.after_io, 3);
  // The byte needs time to leave the USART, so the cycle is moved far ahead before the catch-up
  // collects it.
  h.cycle = 10'000'000;
  bus->serial_catch_up(h.cycle);
  ASSERT_EQ(bus->serial_out.size(), 1u);
  EXPECT_EQ(bus->serial_out[0].byte, 0x5A);
  EXPECT_EQ(bus->serial_total, 1u);
  EXPECT_TRUE(bus->pending & 0x40);
  EXPECT_EQ(bus->read8(uart + 4), bus->usart.read_status(h.cycle));
  EXPECT_EQ(bus->read8(uart + 8), 0u);
}

TEST(BusRegisters, SerialPortDirect) {
  auto bus = make_bus();
  Hooks h;
  h.attach(*bus);
  bus->serial_direct = true;
  // In direct mode the status is a fixed value, and a data write is logged at once with the
  // current cycle, without a catch-up.
  EXPECT_EQ(bus->read8(uart + 4), 0x83u);
  bus->pending = 0x40;
  h.cycle = 1234;
  bus->write(uart, 0x77, 1);
  ASSERT_EQ(bus->serial_out.size(), 1u);
  EXPECT_EQ(bus->serial_out[0], (SentByte{0x77, 1234}));
  EXPECT_EQ(bus->pending, 0u);
  bus->pending = 0x40;
  bus->write(uart + 4, 0x20, 1);  // with bit 0x20 nothing else happens
  EXPECT_EQ(bus->pending, 0x40u);
  bus->write(uart + 4, 0x00, 1);
  EXPECT_EQ(bus->pending, 0u);
  EXPECT_EQ(bus->serial_control, 0u);
  EXPECT_EQ(h.after_io, 0);
}

TEST(BusRegisters, InputsAndEepromLines) {
  auto bus = make_bus();
  bus->inputs[0] = 0x11;
  // Kept at zero so that the 0x20 read further down can come only from the EEPROM line.
  bus->inputs[1] = 0x00;
  bus->inputs[2] = 0x22;
  bus->inputs[3] = 0x33;
  EXPECT_EQ(bus->read8(io + 4), 0x11u);
  EXPECT_EQ(bus->read8(io + 8), 0x22u);
  EXPECT_EQ(bus->read8(io + 0x0C), 0x33u);
  EXPECT_EQ(bus->read8(io + 0x10), 0xFFu);
  bus->write(io, 0x01, 1);
  EXPECT_EQ(bus->io_control, 0x01);
  EXPECT_EQ(bus->read8(io), 0x01u);
  ASSERT_TRUE(bus->eeprom.data_out(0));
  // With control bit 0 set, this address no longer returns inputs[0]; bit 5 shows the EEPROM
  // output, which was just found high.
  EXPECT_EQ(bus->read8(io + 4), 0x20u);
  // The pins: chip select bit 6, clock bit 7, data bit 5.
  bus->write(io, 0xE1, 1);
  EXPECT_TRUE(bus->eeprom.chip_selected);
  EXPECT_TRUE(bus->eeprom.clock_high);
  bus->write(io + 1, 0x00, 1);  // another offset: ignored
  EXPECT_EQ(bus->io_control, 0xE1);
}

TEST(BusRegisters, JtagLines) {
  auto bus = make_bus();
  EXPECT_EQ(bus->read8(sys + 0x10), 0x00u);
  bus->jtag.tdo = true;
  EXPECT_EQ(bus->read8(sys + 0x10), 0x20u);
  // TCK bit 6, TMS bit 2, TDI bit 5, TRST bit 7 (low resets). Five clocks with TMS high reach
  // test-logic-reset from anywhere; one with TMS low then moves to run-test/idle.
  bus->write(sys + 0x0C, 0x80, 1);
  for (int i = 0; i < 5; ++i) {
    // 0xC4 raises TCK with TMS and TRST high, and 0x84 drops TCK again, so each pass gives one
    // rising edge.
    bus->write(sys + 0x0C, 0xC4, 1);
    bus->write(sys + 0x0C, 0x84, 1);
  }
  EXPECT_EQ(bus->jtag.state, JtagChain::test_logic_reset);
  bus->write(sys + 0x0C, 0xC0, 1);
  EXPECT_TRUE(bus->jtag.tck);
  EXPECT_EQ(bus->jtag.state, JtagChain::run_test_idle);
}

TEST(BusRegisters, ClockWindow) {
  auto bus = make_bus();
  Hooks h;
  h.attach(*bus);
  bus->rtc.set_time(1'000'000'007, 0);
  // Three seconds of cycles at 166 MHz, so the registers are compared after the clock has moved on
  // from the time set.
  h.cycle = 3 * 166'000'000ull;
  for (unsigned index = 0; index < 16; ++index)
    EXPECT_EQ(bus->read8(rtc_base + index * 4), bus->rtc.read_register(index, h.cycle)) << index;
  // Registers sit four bytes apart; the three offsets between them read as 3, 0 and 0.
  EXPECT_EQ(bus->read8(rtc_base + 1), 3u);
  EXPECT_EQ(bus->read8(rtc_base + 2), 0u);
  EXPECT_EQ(bus->read8(rtc_base + 3), 0u);
  bus->write(rtc_base + 14 * 4, 0x0000000F, 4);  // only the byte on the multiple of four... is byte 0
  EXPECT_EQ(bus->rtc.control_e, 0);
  bus->write(rtc_base + 14 * 4, 0x05, 1);
  EXPECT_EQ(bus->rtc.control_e, 5);
}

TEST(BusRegisters, HostBridgeConfigurationSpace) {
  auto bus = make_bus();
  // The guest writes the address as the PCI bus reads it: little-endian.
  auto select = [&](uint32_t pci) { bus->write(pci_addr, __builtin_bswap32(pci), 4); };
  select(0x80006800);
  EXPECT_EQ(bus->config_address, 0x80006800u);
  const uint8_t id[4] = {0xDB, 0x11, 0x86, 0x17};
  for (uint32_t lane = 0; lane < 4; ++lane) EXPECT_EQ(bus->read8(pci_data + lane), id[lane]);
  // The address register also reads back little-endian: 0x80006800 gives 00, 68, 00, 80 from the
  // lowest address up.
  EXPECT_EQ(bus->read8(pci_addr + 0), 0x00u);
  EXPECT_EQ(bus->read8(pci_addr + 1), 0x68u);
  EXPECT_EQ(bus->read8(pci_addr + 3), 0x80u);
  select(0x80006804);
  for (uint32_t lane = 0; lane < 4; ++lane) EXPECT_EQ(bus->read8(pci_data + lane), 0u);
  select(0x80010000);  // bus 1
  EXPECT_EQ(bus->read8(pci_data), 0xFFu);
  bus->write(pci_data, 0x12345678, 4);  // ignored, no miss
  EXPECT_EQ(misses(*bus, "mpc106_data", true), 0u);
  // The bridge itself: its identification and a written byte.
  select(0x80000000);
  // A 32-bit read joins the lanes big-endian, so the little-endian identification appears with its
  // bytes reversed.
  EXPECT_EQ(bus->read32(pci_data), 0x57100200u);
  select(0x800000A8);
  EXPECT_EQ(bus->read8(pci_data), 0x10u);
  EXPECT_EQ(bus->read8(pci_data + 3), 0xFFu);
  bus->write(pci_data + 1, 0x99, 1);
  // The lane is added to the selected register: 0xA8 + 1 = 0xA9.
  EXPECT_EQ(bus->config_space[0xA9], 0x99);
  // A two-byte write to the address register is not accepted and counts as one miss.
  bus->write(pci_addr, 0x1234, 2);
  EXPECT_EQ(misses(*bus, "mpc106_addr", true), 1u);
}

}  // namespace
}  // namespace m3
