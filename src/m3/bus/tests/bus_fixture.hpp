// A small ROM set for bus tests: a fixed CROM, a 4 MB banked CROM and a video ROM whose bytes
// follow a known pattern, and hooks that count their calls and give a settable cycle.
#pragma once

#include <cstdint>
#include <memory>

#include "m3/bus/bus.hpp"
#include "m3/rom/rom_set.hpp"

namespace m3::testing {

inline uint8_t rom_pattern(uint64_t at, uint8_t salt) { return uint8_t((at * 7 + (at >> 8) * 13 + salt) & 0xFF); }

inline const RomSet& test_roms() {
  static const RomSet roms = [] {
    RomSet r;
    auto fill = [](std::vector<uint8_t>& v, size_t n, uint8_t salt) {
      v.resize(n);
      for (size_t i = 0; i < n; ++i) v[i] = rom_pattern(i, salt);
    };
    fill(r.regions[crom], 0x10000, 1);
    fill(r.regions[banked_crom], 0x400000, 2);
    fill(r.regions[vrom], 0x800000, 3);
    return r;
  }();
  return roms;
}

struct Hooks {
  uint64_t cycle = 0;
  int interrupts = 0;
  int after_io = 0;
  void attach(Bus& bus) {
    bus.now = {[](void* c) { return static_cast<Hooks*>(c)->cycle; }, this};
    bus.interrupt_changed = {[](void* c) { ++static_cast<Hooks*>(c)->interrupts; }, this};
    bus.after_io = {[](void* c) { ++static_cast<Hooks*>(c)->after_io; }, this};
  }
};

inline std::unique_ptr<Bus> make_bus() { return std::make_unique<Bus>(test_roms()); }

inline uint64_t misses(const Bus& bus, const char* name, bool write) {
  auto it = bus.unmapped.find(name);
  if (it == bus.unmapped.end()) return 0;
  return write ? it->second.writes : it->second.reads;
}

}  // namespace m3::testing
