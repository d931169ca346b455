/*
 * Turns pin levels into steps of one TAP controller and the 17 shift registers chained behind it.
 * A rising TCK captures or shifts in the current state and then moves to the next; the following
 * fall acts on the state just entered, driving TDO or committing the shifted bits. An instruction
 * scan therefore selects what the next data scan captures and where its bits end up, and a primary
 * device's instruction 8 is the way into config_words.
 */
#include "m3/devices/jtag.hpp"

#include "m3/state/state.hpp"

namespace m3 {

namespace {

struct TableRow {
  bool has_id;
  uint8_t kind;
  bool primary;
  uint32_t idcode;
};

// Row order is chain order, with TDI entering at the first row. Each kind has exactly one primary
// row, so no two devices write the same configuration word.
constexpr TableRow device_table[JtagChain::device_count] = {
    {true, 4, true, 0x516C7057}, {true, 0, true, 0x416C3057}, {true, 1, true, 0x316C4057},
    {true, 2, true, 0x516C5057}, {false, 0, false, 0},         {true, 3, true, 0x316C6057},
    {true, 3, false, 0x316C6057}, {false, 0, false, 0},        {false, 0, false, 0},
    {false, 0, false, 0},        {true, 2, false, 0x516C5057}, {false, 0, false, 0},
    {true, 3, false, 0x316C6057}, {true, 3, false, 0x316C6057}, {false, 0, false, 0},
    {false, 0, false, 0},        {false, 0, false, 0},
};

constexpr uint64_t field19 = (uint64_t(1) << 19) - 1;

}  // namespace

JtagChain::JtagChain() {
  for (unsigned i = 0; i < device_count; ++i) {
    devices[i].has_id = device_table[i].has_id;
    devices[i].kind = device_table[i].kind;
    devices[i].primary = device_table[i].primary;
    devices[i].idcode = device_table[i].idcode;
  }
  reset_devices();
}

// Devices with an ID come back with instruction 3, which captures the ID, and the rest with a
// one-bit path. User values, config_words and wide_fields survive.
void JtagChain::reset_devices() {
  for (auto& d : devices) {
    if (d.has_id) {
      d.instruction = 3;
      d.shift = d.idcode;
      d.length = 32;
    } else {
      d.instruction = 15;
      d.shift = 0;
      d.length = 1;
    }
  }
}

void JtagChain::write_pins(bool tck_level, bool tms, bool tdi, bool trst) {
  if (!trst) {  // TRST resets the devices but does not move the controller
    reset_devices();
    return;
  }
  // TMS and TDI count only when TCK changes; repeating a level does nothing.
  if (tck_level == tck) return;
  tck = tck_level;
  if (tck_level)
    tck_rise(tms, tdi);
  else
    tck_fall();
}

void JtagChain::tck_rise(bool tms, bool tdi) {
  switch (state) {
    case test_logic_reset: reset_devices(); break;
    case capture_dr:
      for (unsigned i = 0; i < device_count; ++i) {
        Device& d = devices[i];
        d.shift = 0;
        d.length = 1;
        if (!d.has_id) continue;
        if (d.instruction == 3) {
          d.shift = d.idcode;
          d.length = 32;
        } else if (d.instruction == 8) {
          d.shift = d.user;
          d.length = 32;
        } else if (d.instruction == 9 && wide_device(i)) {
          // Three 19-bit fields make 57 bits, the high one at bit 38; Update-DR splits them the
          // same way.
          d.shift = (uint64_t(wide_fields[0]) << 38) | (uint64_t(wide_fields[1]) << 19) | wide_fields[2];
          d.length = 57;
        }
      }
      break;
    case capture_ir:
      for (auto& d : devices) {
        // Nine devices of 5 bits and eight of 4 make an instruction scan 77 bits long.
        d.shift = d.has_id ? 1 : 9;
        d.length = d.has_id ? 5 : 4;
      }
      break;
    case shift_dr:
    case shift_ir: {
      bool in = tdi;
      for (auto& d : devices) {
        // Each device's old low bit feeds the next one's top bit, so the whole chain moves by one
        // as a single register.
        bool out = d.shift & 1;
        d.shift = (d.shift >> 1) | (uint64_t(in) << (d.length - 1));
        in = out;
      }
      break;
    }
    default: break;
  }
  // Moving last means the edge that leaves a shift state with TMS high still shifts its bit.
  state = next_state[state][tms ? 1 : 0];
}

void JtagChain::tck_fall() {
  switch (state) {
    case shift_dr:
    case shift_ir: tdo = devices[device_count - 1].shift & 1; break;
    case update_dr:
      for (unsigned i = 0; i < device_count; ++i) {
        Device& d = devices[i];
        if (!d.has_id) continue;
        if (d.instruction == 8) {
          d.user = uint32_t(d.shift);
          if (d.primary) config_words[d.kind] = d.user;
        } else if (d.instruction == 9 && wide_device(i)) {
          wide_fields[0] = uint32_t((d.shift >> 38) & field19);
          wide_fields[1] = uint32_t((d.shift >> 19) & field19);
          wide_fields[2] = uint32_t(d.shift & field19);
        }
      }
      break;
    case update_ir:
      for (auto& d : devices) d.instruction = uint8_t(d.shift);
      break;
    default: break;
  }
}

void JtagChain::transfer_state(State& s) {
  s.tag("jtag");
  bool in_range = true;
  for (auto& d : devices) {
    s.flag(d.has_id);
    s.value(d.kind);
    s.flag(d.primary);
    s.values(d.idcode, d.user, d.shift, d.length, d.instruction);
    // Kind indexes config_words, and a length outside 1 to 64 would make the shift by length - 1
    // undefined.
    in_range = in_range && d.kind < kinds && d.length >= 1 && d.length <= 64;
  }
  s.value(state);
  s.flag(tdo);
  s.flag(tck);
  s.bytes(config_words.data(), sizeof config_words);
  s.bytes(wide_fields.data(), sizeof wide_fields);
  if (s.loading) s.check(in_range && state <= 15, "save state: the JTAG chain's state out of range");
}

}  // namespace m3
