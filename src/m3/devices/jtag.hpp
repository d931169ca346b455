// The IEEE 1149.1 boundary-scan chain of the main board's graphics devices, driven bit by bit by
// the game. It models the TAP controller, 17 devices with their instruction and data registers,
// and the configuration words that their Update-DR produces; no boundary cells of real pins.
// The kind-0 word is what the Real3D device reads: the bus wires its operations to `real3d`.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace m3 {

class State;

class JtagChain {
public:
  struct Device {
    bool has_id = false;
    uint8_t kind = 0;
    bool primary = false;
    uint32_t idcode = 0;
    uint32_t user = 0;
    uint64_t shift = 0;
    uint32_t length = 1;
    uint8_t instruction = 15;
  };

  enum TapState : uint8_t {
    test_logic_reset, run_test_idle, select_dr_scan, capture_dr, shift_dr, exit1_dr, pause_dr, exit2_dr,
    update_dr, select_ir_scan, capture_ir, shift_ir, exit1_ir, pause_ir, exit2_ir, update_ir,
  };
  // Next state for TMS = 0 and TMS = 1.
  static constexpr uint8_t next_state[16][2] = {
      {1, 0}, {1, 2}, {3, 9}, {4, 5}, {4, 5}, {6, 8}, {6, 7}, {4, 8},
      {1, 2}, {10, 0}, {11, 12}, {11, 12}, {13, 15}, {13, 14}, {11, 15}, {1, 2},
  };
  static constexpr unsigned device_count = 17;
  static constexpr unsigned kinds = 5;

  std::array<Device, device_count> devices;
  uint8_t state = test_logic_reset;
  bool tdo = false;
  bool tck = false;  // the last TCK level written
  std::array<uint32_t, kinds> config_words{};
  std::array<uint32_t, 3> wide_fields{};  // high, middle, low: the 19-bit fields of instruction 9

  // The Real3D device's operations, each handed the kind-0 word; set by the bus, not saved:
  // `flush` for a write to the command window, `swap_request` for the tile generator's register
  // 0x0C, `end_frame` at each frame's end.
  struct Real3dOps {
    std::function<void(uint32_t)> flush, swap_request, end_frame;
  } real3d;

  JtagChain();

  void write_pins(bool tck_level, bool tms, bool tdi, bool trst);
  uint32_t config_word(unsigned kind) const { return kind < kinds ? config_words[kind] : 0; }
  void flush() const { call(real3d.flush); }
  void swap_request() const { call(real3d.swap_request); }
  void end_frame() const { call(real3d.end_frame); }
  void transfer_state(State& s);

private:
  void reset_devices();
  void tck_rise(bool tms, bool tdi);
  void tck_fall();
  bool wide_device(unsigned i) const { return devices[i].has_id && devices[i].kind == 0 && devices[i].primary; }
  void call(const std::function<void(uint32_t)>& f) const {
    if (f) f(config_words[0]);
  }
};

}  // namespace m3
