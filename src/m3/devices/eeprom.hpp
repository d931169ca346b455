// The main board's serial EEPROM: 64 sixteen-bit words driven bit by bit through the board's I/O
// register, with the seven commands of a three-wire serial EEPROM. A write or erase shows as busy
// on the data-out line until its ready cycle; the memory itself changes at once.
#pragma once

#include <array>
#include <cstdint>

namespace m3 {

class State;

// The arcade settings block the game keeps in the EEPROM: words 0-2 read "M3SEGA", word 3 is the
// CRC-16 (0x1021, from 0, high bit first) of words 6-34 taken high byte first, and words 35-63
// repeat words 6-34.
inline constexpr uint16_t kEepromSignature[3] = {0x4D33, 0x5345, 0x4741};
uint16_t eeprom_settings_crc(const std::array<uint16_t, 64>& words);
bool eeprom_settings_valid(const std::array<uint16_t, 64>& words);

class SerialEeprom {
public:
  std::array<uint16_t, 64> words;
  bool chip_selected = false;
  bool clock_high = false;
  bool data_bit = true;
  bool write_enabled = false;
  bool command_done = false;
  bool reading = false;
  uint32_t shift_in = 0;
  uint32_t bits_in = 0;
  uint16_t shift_out = 0;
  uint32_t bits_out = 0;
  uint8_t address = 0;
  uint64_t cycles_per_second = 166'000'000;  // not saved
  uint64_t ready_at = 0;

  SerialEeprom() { words.fill(0xFFFF); }

  void write_pins(bool cs, bool clk, bool di, uint64_t now);
  bool data_out(uint64_t now) const { return reading ? data_bit : now >= ready_at; }
  void transfer_state(State& s);

private:
  void busy_for(uint64_t microseconds, uint64_t now) {
    ready_at = now + microseconds * cycles_per_second / 1'000'000;
  }
};

}  // namespace m3
