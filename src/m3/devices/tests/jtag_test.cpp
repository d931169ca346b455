#include "m3/devices/jtag.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "m3/state/tests/device_test_util.hpp"

namespace {

using m3::JtagChain;
using m3::testing::error_of;

// The TAP controller's state diagram as IEEE 1149.1 draws it, by the standard's names.
struct Transition {
  const char* from;
  const char* tms0;
  const char* tms1;
};
constexpr Transition ieee_1149_1[] = {
    {"Test-Logic-Reset", "Run-Test/Idle", "Test-Logic-Reset"},
    {"Run-Test/Idle", "Run-Test/Idle", "Select-DR-Scan"},
    {"Select-DR-Scan", "Capture-DR", "Select-IR-Scan"},
    {"Capture-DR", "Shift-DR", "Exit1-DR"},
    {"Shift-DR", "Shift-DR", "Exit1-DR"},
    {"Exit1-DR", "Pause-DR", "Update-DR"},
    {"Pause-DR", "Pause-DR", "Exit2-DR"},
    {"Exit2-DR", "Shift-DR", "Update-DR"},
    {"Update-DR", "Run-Test/Idle", "Select-DR-Scan"},
    {"Select-IR-Scan", "Capture-IR", "Test-Logic-Reset"},
    {"Capture-IR", "Shift-IR", "Exit1-IR"},
    {"Shift-IR", "Shift-IR", "Exit1-IR"},
    {"Exit1-IR", "Pause-IR", "Update-IR"},
    {"Pause-IR", "Pause-IR", "Exit2-IR"},
    {"Exit2-IR", "Shift-IR", "Update-IR"},
    {"Update-IR", "Run-Test/Idle", "Select-DR-Scan"},
};
// The chain's numbering of the states (the saved state byte).
const std::map<std::string, uint8_t> numbering = {
    {"Test-Logic-Reset", 0}, {"Run-Test/Idle", 1}, {"Select-DR-Scan", 2}, {"Capture-DR", 3},
    {"Shift-DR", 4},         {"Exit1-DR", 5},      {"Pause-DR", 6},       {"Exit2-DR", 7},
    {"Update-DR", 8},        {"Select-IR-Scan", 9}, {"Capture-IR", 10},   {"Shift-IR", 11},
    {"Exit1-IR", 12},        {"Pause-IR", 13},     {"Exit2-IR", 14},      {"Update-IR", 15},
};

struct Pins {
  JtagChain c;
  // One TCK cycle: rising edge with TMS and TDI, then falling edge.
  void clock(bool tms, bool tdi = false) {
    c.write_pins(true, tms, tdi, true);
    c.write_pins(false, tms, tdi, true);
  }
  void reset() {
    for (int i = 0; i < 5; ++i) clock(true);
  }
  // From Run-Test/Idle: shift `bits` (first bit first) through the IR or DR and update; returns
  // the TDO bits seen, first first.
  std::vector<bool> scan(bool ir, const std::vector<bool>& bits) {
    clock(true);  // Select-DR
    if (ir) clock(true);  // Select-IR
    clock(false);  // Capture
    clock(false);  // Shift (entered; the capture ran)
    std::vector<bool> out;
    for (size_t i = 0; i < bits.size(); ++i) {
      bool last = i + 1 == bits.size();
      out.push_back(c.tdo);  // shown by the last falling edge
      c.write_pins(true, last, bits[i], true);  // shift in, leave on the last bit
      c.write_pins(false, last, bits[i], true);
    }
    clock(true);   // Exit1 -> Update
    clock(false);  // Update -> Run-Test/Idle
    return out;
  }
};

std::vector<bool> bits_of(uint64_t v, int n) {
  std::vector<bool> b;
  for (int i = 0; i < n; ++i) b.push_back((v >> i) & 1);
  return b;
}

TEST(JtagChain, ControllerFollowsTheStandardsStateDiagram) {
  for (auto& t : ieee_1149_1)
    for (bool tms : {false, true}) {
      Pins p;
      p.c.state = numbering.at(t.from);
      p.c.write_pins(true, tms, false, true);
      EXPECT_EQ(p.c.state, numbering.at(tms ? t.tms1 : t.tms0)) << t.from << " TMS " << tms;
      EXPECT_EQ(JtagChain::next_state[numbering.at(t.from)][tms], numbering.at(tms ? t.tms1 : t.tms0));
    }
}

TEST(JtagChain, FiveTmsHighClocksReachResetFromAnyState) {
  for (uint8_t s = 0; s < 16; ++s) {
    Pins p;
    p.c.state = s;
    p.c.devices[0].instruction = 8;
    for (int i = 0; i < 5; ++i) p.clock(true);
    EXPECT_EQ(p.c.state, 0) << int(s);
    p.c.devices[0].instruction = 8;
    p.clock(true);  // the sixth edge, in Test-Logic-Reset, resets the devices
    EXPECT_EQ(p.c.devices[0].instruction, 3);
  }
}

TEST(JtagChain, IdcodeScanAfterReset) {
  Pins p;
  p.reset();
  p.clock(false);  // Run-Test/Idle
  std::vector<bool> out = p.scan(false, std::vector<bool>(296, false));
  std::vector<bool> want;
  auto zero = [&](int n) { want.insert(want.end(), size_t(n), false); };
  auto id = [&](uint32_t v) {
    auto b = bits_of(v, 32);
    want.insert(want.end(), b.begin(), b.end());
  };
  zero(3);
  id(0x316C6057);
  id(0x316C6057);
  zero(1);
  id(0x516C5057);
  zero(3);
  id(0x316C6057);
  id(0x316C6057);
  zero(1);
  id(0x516C5057);
  id(0x316C4057);
  id(0x416C3057);
  id(0x516C7057);
  EXPECT_EQ(out, want);
  // Every code: bit 0 set and manufacturer 0x02B.
  for (auto& d : p.c.devices) {
    if (d.has_id) {
      EXPECT_EQ(d.idcode & 0xFFF, 0x057u);
    }
  }
}

// An instruction scan loading `instruction` into `device` (IDCODE elsewhere), then a data scan
// whose Update-DR stores `value` in that device's register.
void load_user(Pins& p, unsigned device, uint8_t instruction, uint64_t value, int width) {
  std::vector<bool> ir;
  for (int d = JtagChain::device_count - 1; d >= 0; --d) {
    int len = p.c.devices[d].has_id ? 5 : 4;
    auto b = bits_of(unsigned(d) == device ? instruction : 3, len);
    ir.insert(ir.end(), b.begin(), b.end());
  }
  p.scan(true, ir);
  std::vector<bool> dr;
  for (int d = JtagChain::device_count - 1; d >= 0; --d) {
    const auto& dev = p.c.devices[d];
    int len = !dev.has_id ? 1 : unsigned(d) == device ? width : dev.instruction == 3 ? 32 : 1;
    auto b = bits_of(unsigned(d) == device ? value : 0, len);
    dr.insert(dr.end(), b.begin(), b.end());
  }
  p.scan(false, dr);
}

TEST(JtagChain, UpdateDrSetsTheConfigurationWordOfPrimaryDevices) {
  struct Case {
    unsigned device;
    unsigned kind;  // the word that changes, or 5 for none
  } cases[] = {{1, 0}, {5, 3}, {6, 5}, {0, 4}};
  for (auto& c : cases) {
    Pins p;
    p.reset();
    p.clock(false);
    load_user(p, c.device, 8, 0xCAFEF00D, 32);
    EXPECT_EQ(p.c.devices[c.device].user, 0xCAFEF00Du) << c.device;
    for (unsigned k = 0; k < 5; ++k) EXPECT_EQ(p.c.config_word(k), k == c.kind ? 0xCAFEF00Du : 0u) << c.device;
  }
}

TEST(JtagChain, WideRegisterOnlyOnDeviceOne) {
  Pins p;
  p.reset();
  p.clock(false);
  uint64_t v = (uint64_t(0x12345) << 38) | (uint64_t(0x6789A) << 19) | 0x3BCDE;
  load_user(p, 1, 9, v, 57);
  EXPECT_EQ(p.c.wide_fields, (std::array<uint32_t, 3>{0x12345, 0x6789A, 0x3BCDE}));
  // Instruction 9 elsewhere is the bypass register.
  Pins q;
  q.reset();
  q.clock(false);
  load_user(q, 2, 9, 1, 1);
  EXPECT_EQ(q.c.devices[2].length, 1u);
  EXPECT_EQ(q.c.wide_fields, (std::array<uint32_t, 3>{}));
}

TEST(JtagChain, TrstResetsDevicesButNotTheController) {
  Pins p;
  p.reset();
  p.clock(false);
  load_user(p, 1, 8, 5, 32);
  p.clock(true);
  p.clock(false);
  p.clock(false);  // Shift-DR
  ASSERT_EQ(p.c.state, 4);
  p.c.devices[3].instruction = 8;
  p.c.devices[3].shift = 77;
  p.c.write_pins(false, false, false, false);
  EXPECT_EQ(p.c.state, 4);
  EXPECT_EQ(p.c.devices[3].instruction, 3);
  EXPECT_EQ(p.c.devices[3].shift, 0x516C5057u);
  EXPECT_EQ(p.c.devices[4].instruction, 15);
  EXPECT_EQ(p.c.config_word(0), 5u) << "configuration words survive";
  // The same TCK level twice does nothing.
  uint8_t before = p.c.state;
  p.c.write_pins(false, true, false, true);
  EXPECT_EQ(p.c.state, before);
}

TEST(JtagChain, HandsItsKindZeroWordToTheReal3dOperations) {
  Pins p;
  std::vector<std::pair<char, uint32_t>> calls;
  p.c.real3d.flush = [&](uint32_t w) { calls.push_back({'f', w}); };
  p.c.real3d.end_frame = [&](uint32_t w) { calls.push_back({'e', w}); };
  p.c.swap_request();  // not connected: nothing
  p.reset();
  p.clock(false);
  load_user(p, 1, 8, 4, 32);
  p.c.flush();
  p.c.end_frame();
  EXPECT_EQ(calls, (std::vector<std::pair<char, uint32_t>>{{'f', 4}, {'e', 4}}));
}

TEST(JtagChain, SavesAndLoadsByteForByte) {
  Pins p;
  p.reset();
  p.clock(false);
  load_user(p, 5, 8, 0x11223344, 32);
  load_user(p, 1, 9, 0x1FFFFFFFFFFFFFFull, 57);
  p.clock(true);
  auto make = [] { return std::make_unique<JtagChain>(); };
  m3::testing::expect_round_trip(p.c, make, 448);
}

TEST(JtagChain, LoadRefusesOutOfRangeState) {
  JtagChain c;
  auto good = m3::testing::saved(c);
  const char* range = "save state: the JTAG chain's state out of range";
  struct Case {
    size_t offset;
    uint8_t value;
    const char* error;
  } cases[] = {
      {5 + 3 * 24 + 19, 0, range},   // device 3's length 0
      {5 + 3 * 24 + 19, 65, range},  // and 65
      {5 + 3 * 24 + 19, 64, ""},
      {413, 16, range},              // controller state
      {5 + 2 * 24 + 1, 5, range},    // device 2's kind beyond the five words
      {5 + 2 * 24 + 1, 4, ""},
  };
  for (auto& k : cases) {
    auto bad = good;
    bad[k.offset] = k.value;
    JtagChain x;
    EXPECT_EQ(error_of([&] { m3::testing::load(x, bad); }), k.error) << k.offset;
  }
  good.resize(447);
  EXPECT_EQ(error_of([&] { m3::testing::load(c, good); }), "save state: ends early");
}

}  // namespace
