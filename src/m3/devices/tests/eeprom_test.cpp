/*
 * Plays the serial EEPROM's pins one clock at a time and checks replies, busy times, stored words
 * and saved records. A `Driver` turns each command into a start bit, a 2-bit opcode, a 6-bit
 * address and sometimes 16 data bits, all at one guest cycle, so time passes only where a test
 * changes `now`. The last test needs no device: it compares the settings block's CRC with the one
 * python3 computes and then checks the block's validity rule.
 */
#include "m3/devices/eeprom.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "support/run_program.hpp"

#include "m3/state/tests/device_test_util.hpp"

namespace {

using m3::SerialEeprom;
using m3::testing::error_of;

// Drives the pins as the game does: one rising clock edge per bit, chip select held high.
struct Driver {
  SerialEeprom e;
  uint64_t now = 1000;

  // The data bit is set up while the clock is low and held through the rising edge.
  void bit(bool b) {
    e.write_pins(true, false, b, now);
    e.write_pins(true, true, b, now);
  }
  void bits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1);
  }
  void deselect() { e.write_pins(false, false, false, now); }
  // Dropping chip select first ends whatever command came before. A negative `data` sends no data
  // word, so 0 still clocks out sixteen zero bits.
  void command(unsigned opcode, unsigned address, int data = -1) {
    deselect();
    bit(1);
    bits(opcode, 2);
    bits(address, 6);
    if (data >= 0) bits(uint32_t(data), 16);
  }
  // Clocks out `count` bits of a read that has been started; data_out after each rising edge.
  uint32_t clock_out(int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) {
      bit(0);
      v = v << 1 | (e.data_out(now) ? 1 : 0);
    }
    return v;
  }
  uint16_t read(unsigned address) {
    command(2, address);
    // The zero is already on the pin once the last address bit is in, before any further clock, so
    // it is not among the 16 bits collected.
    EXPECT_FALSE(e.data_out(now)) << "the leading zero";
    return uint16_t(clock_out(16));
  }
};

TEST(SerialEeprom, NewDeviceIsErasedAndReady) {
  Driver d;
  EXPECT_TRUE(d.e.data_out(0));
  for (unsigned a : {0u, 17u, 63u}) EXPECT_EQ(d.read(a), 0xFFFF);
}

TEST(SerialEeprom, WriteIsBusyForItsTimeThenReadsBack) {
  Driver d;
  d.command(0, 0x30);  // write enable
  d.command(1, 5, 0x1234);
  uint64_t t = d.now;
  d.deselect();
  EXPECT_FALSE(d.e.data_out(t));
  // 290,500 cycles are 1.75 ms at 166 MHz; the pin stays low up to the last cycle before that.
  EXPECT_FALSE(d.e.data_out(t + 290'499));
  EXPECT_TRUE(d.e.data_out(t + 290'500));
  d.now = t + 290'500;
  EXPECT_EQ(d.read(5), 0x1234);
}

TEST(SerialEeprom, CommandsWithoutWriteEnableChangeNothing) {
  struct Case {
    unsigned opcode, address;
    // In order: write, erase, erase all and write all. Word 5 would show any of them, and word 6
    // would turn to 0x5555 if the write-all ran.
    int data;
  } cases[] = {{1, 5, 0x1234}, {3, 5, -1}, {0, 0x20, -1}, {0, 0x10, 0x5555}};
  for (auto& c : cases) {
    Driver d;
    d.e.words[5] = 0xABCD;
    d.command(c.opcode, c.address, c.data);
    EXPECT_TRUE(d.e.command_done);
    EXPECT_EQ(d.e.ready_at, 0u);
    EXPECT_EQ(d.e.words[5], 0xABCD);
    EXPECT_EQ(d.e.words[6], 0xFFFF);
  }
}

TEST(SerialEeprom, WholeMemoryCommandsAndTheirBusyTimes) {
  Driver d;
  d.command(0, 0x30);
  d.command(0, 0x10, 0x5A5A);  // write all
  for (auto w : d.e.words) EXPECT_EQ(w, 0x5A5A);
  EXPECT_EQ(d.e.ready_at, d.now + 1'328'000);
  // Only 10 of the 1,328,000 busy cycles have passed, so this also shows that a command sent while
  // busy is taken and that its own, shorter time replaces `ready_at`.
  d.now += 10;
  d.command(3, 9);  // erase one word
  EXPECT_EQ(d.e.words[9], 0xFFFF);
  EXPECT_EQ(d.e.ready_at, d.now + 166'000);
  d.command(0, 0x20);  // erase all
  for (auto w : d.e.words) EXPECT_EQ(w, 0xFFFF);
  EXPECT_EQ(d.e.ready_at, d.now + 1'328'000);
  d.command(0, 0x00);  // write disable
  d.command(1, 1, 0);
  EXPECT_EQ(d.e.words[1], 0xFFFF);
}

TEST(SerialEeprom, ReadRunsOnAndWraps) {
  Driver d;
  // The two words are complements, so a stray bit between them or a slip by one clock would show.
  // The second read sends no new command and gets no second leading zero.
  d.e.words[63] = 0x8001;
  d.e.words[0] = 0x7FFE;
  EXPECT_EQ(d.read(63), 0x8001);
  EXPECT_EQ(d.clock_out(16), 0x7FFEu);
}

TEST(SerialEeprom, ZerosBeforeStartAndBitsAfterCommandAreIgnored) {
  Driver d;
  d.e.words[2] = 0x4242;
  d.deselect();
  d.bits(0, 5);  // leading zeros
  d.bit(1);
  d.bits(0, 2);  // opcode 00, address 11xxxx: write enable
  d.bits(0x30, 6);
  EXPECT_TRUE(d.e.write_enabled);
  // Twenty-five clocks are as many as a start bit, opcode, address and data word take together.
  d.bits(0x1FFFFFF, 25);  // ignored until chip select falls
  EXPECT_EQ(d.e.words[2], 0x4242);
  EXPECT_EQ(d.read(2), 0x4242);
}

TEST(SerialEeprom, SavesAndLoadsByteForByte) {
  Driver d;
  d.command(0, 0x30);
  d.command(1, 7, 0xBEEF);
  d.command(2, 3);
  d.bits(0, 5);  // part-way through a read
  auto make = [] { return std::make_unique<SerialEeprom>(); };
  m3::testing::expect_round_trip(d.e, make, 164);
  auto bytes = m3::testing::saved(d.e);
  SerialEeprom other;
  m3::testing::load(other, bytes);
  EXPECT_EQ(other.words, d.e.words);
  EXPECT_EQ(other.shift_out, d.e.shift_out);
  EXPECT_EQ(other.ready_at, d.e.ready_at);
}

// Each case damages one byte of a good record. An address of 64 is the first past the 64 words.
TEST(SerialEeprom, LoadRefusesOutOfRangeFields) {
  SerialEeprom e;
  auto good = m3::testing::saved(e);
  struct Case {
    size_t offset;  // after the 7-byte tag
    uint8_t value;
    const char* error;
  } cases[] = {
      {138, 26, "save state: an EEPROM bit count out of range"},
      {144, 16, "save state: an EEPROM bit count out of range"},
      {148, 64, "save state: an EEPROM address out of range"},
  };
  for (auto& c : cases) {
    auto bad = good;
    bad[7 + c.offset] = c.value;
    SerialEeprom x;
    EXPECT_EQ(error_of([&] { m3::testing::load(x, bad); }), c.error);
  }
  auto shortened = good;
  shortened.pop_back();
  EXPECT_EQ(error_of([&] { m3::testing::load(e, shortened); }), "save state: ends early");
  auto wrong = good;
  wrong[0] = 'E';
  EXPECT_EQ(error_of([&] { m3::testing::load(e, wrong); }), "save state: expected eeprom");
}

}  // namespace

// The settings block's CRC against python3's binascii.crc_hqx, whose check value for "123456789"
// from 0 (0x31C3) pins it as the same CRC.
TEST(EepromSettings, CrcAgainstPythonAndTheBlocksValidity) {
  std::array<uint16_t, 64> words{};
  // The multiplier gives the words varied bits. Word 6 is 0xC77E, which goes to Python as the
  // bytes C7 7E, high byte first.
  for (int i = 0; i < 64; ++i) words[i] = static_cast<uint16_t>(i * 0x9E37u + 0x1234u);
  std::string hex;
  char b[8];
  for (int i = 6; i <= 34; ++i) {
    std::snprintf(b, sizeof b, "%04x", words[i]);
    hex += b;
  }
  auto r = testsupport::run_program(
      {"/usr/bin/python3", "-c",
       "import binascii, sys; print('%04x %04x' % (binascii.crc_hqx(b'123456789', 0), "
       "binascii.crc_hqx(bytes.fromhex(sys.argv[1]), 0)))",
       hex});
  std::snprintf(b, sizeof b, "%04x", m3::eeprom_settings_crc(words));
  EXPECT_EQ(r.output, "31c3 " + std::string(b) + "\n");

  // Only words 6-34 count; the block wants the signature and the CRC in word 3.
  std::array<uint16_t, 64> other = words;
  // Words 5 and 35 are the neighbours just outside the range, so an off-by-one at either end would
  // change the CRC.
  other[5] ^= 1;
  other[35] ^= 1;
  EXPECT_EQ(m3::eeprom_settings_crc(other), m3::eeprom_settings_crc(words));
  other[20] ^= 0x100;
  EXPECT_NE(m3::eeprom_settings_crc(other), m3::eeprom_settings_crc(words));

  words[0] = 0x4D33, words[1] = 0x5345, words[2] = 0x4741;
  EXPECT_FALSE(m3::eeprom_settings_valid(words));
  words[3] = m3::eeprom_settings_crc(words);
  EXPECT_TRUE(m3::eeprom_settings_valid(words));
  // Word 2 lies outside the CRC's range, so the CRC in word 3 still matches and the signature
  // alone makes the block invalid.
  words[2] = 0x4742;
  EXPECT_FALSE(m3::eeprom_settings_valid(words));
  std::array<uint16_t, 64> erased;
  erased.fill(0xFFFF);
  EXPECT_FALSE(m3::eeprom_settings_valid(erased));
}
