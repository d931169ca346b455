/*
 * Decodes a serial command stream from pin levels, one call at a time, and applies it to 64 words
 * of memory; two helpers check the settings block in those words. Bits gather in shift_in on
 * rising clock edges: nine complete a command without data, 25 one with data. Deselecting abandons
 * a partial command or ends a read, but leaves write_enabled and ready_at as they were.
 */
#include "m3/devices/eeprom.hpp"

#include "m3/state/state.hpp"

namespace m3 {

uint16_t eeprom_settings_crc(const std::array<uint16_t, 64>& words) {
  uint16_t crc = 0;
  for (int w = 6; w <= 34; ++w) {
    for (int half = 1; half >= 0; --half) {
      crc ^= static_cast<uint16_t>((words[w] >> (8 * half)) & 0xFF) << 8;
      // The byte sits in the top half, so the bit leaving at 0x8000 decides the XOR. From crc 0,
      // byte 0x01 gives 0x0100, seven shifts make it 0x8000, and the eighth yields 0x1021.
      for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

bool eeprom_settings_valid(const std::array<uint16_t, 64>& words) {
  return words[0] == kEepromSignature[0] && words[1] == kEepromSignature[1] && words[2] == kEepromSignature[2] &&
         words[3] == eeprom_settings_crc(words);
}

namespace {
constexpr uint64_t write_us = 1750, erase_us = 1000, all_us = 8000;
}

void SerialEeprom::write_pins(bool cs, bool clk, bool di, uint64_t now) {
  bool was_high = clock_high;
  clock_high = clk;
  if (!cs) {
    chip_selected = false;
    shift_in = 0;
    bits_in = 0;
    command_done = false;
    reading = false;
    return;
  }
  chip_selected = true;
  // Only a low-to-high change clocks a bit. The level is recorded even while deselected, so
  // selecting with the clock already high is not an edge.
  if (was_high || !clk) return;

  if (reading) {
    data_bit = (shift_out & 0x8000) != 0;
    shift_out = uint16_t(shift_out << 1);
    if (++bits_out == 16) {
      // A read runs on through the whole memory, wrapping from word 63 to word 0.
      address = uint8_t((address + 1) % 64);
      shift_out = words[address];
      bits_out = 0;
    }
    return;
  }
  if (command_done) return;
  if (bits_in == 0) {
    if (di) {  // the start bit; zeros before it are ignored
      shift_in = shift_in * 2 + 1;
      bits_in = 1;
    }
    return;
  }
  shift_in = shift_in * 2 + (di ? 1 : 0);
  ++bits_in;

  // The start bit counts, so nine bits are start, two of opcode and six of address: 1 10 000101 is
  // 0x185, opcode 2 at word 5.
  if (bits_in == 9) {
    unsigned opcode = (shift_in >> 6) & 3, a = shift_in & 0x3F;
    switch (opcode) {
      case 2:  // read
        address = uint8_t(a);
        shift_out = words[a];
        data_bit = false;  // the leading zero right after the last address bit
        bits_out = 0;
        reading = true;
        break;
      case 3:  // erase
        command_done = true;
        if (write_enabled) {
          words[a] = 0xFFFF;
          busy_for(erase_us, now);
        }
        break;
      case 0:
        // Opcode 0 has no word address; its top two address bits pick the command.
        switch (a >> 4) {
          case 3: write_enabled = true; command_done = true; break;
          case 0: write_enabled = false; command_done = true; break;
          case 2:  // erase all
            command_done = true;
            if (write_enabled) {
              words.fill(0xFFFF);
              busy_for(all_us, now);
            }
            break;
          default: break;  // write all: its data follows
        }
        break;
      default: break;  // write: its data follows
    }
  } else if (bits_in == 25) {
    // Of the opcode 0 commands only write all leaves command_done clear, so any opcode but 1 here
    // means fill.
    unsigned opcode = (shift_in >> 22) & 3, a = (shift_in >> 16) & 0x3F;
    uint16_t data = uint16_t(shift_in);
    command_done = true;
    if (write_enabled) {
      if (opcode == 1) {
        words[a] = data;
        busy_for(write_us, now);
      } else {
        words.fill(data);
        busy_for(all_us, now);
      }
    }
  }
}

void SerialEeprom::transfer_state(State& s) {
  s.tag("eeprom");
  s.bytes(words.data(), sizeof words);
  s.flag(chip_selected);
  s.flag(clock_high);
  s.flag(data_bit);
  s.flag(write_enabled);
  s.flag(command_done);
  s.flag(reading);
  s.values(shift_in, bits_in, shift_out, bits_out, address, ready_at);
  if (s.loading) {
    // The counts are tested for equality, so a loaded value beyond them would miss its end.
    s.check(bits_in <= 25 && bits_out <= 15, "save state: an EEPROM bit count out of range");
    s.check(address < 64, "save state: an EEPROM address out of range");
  }
}

}  // namespace m3
