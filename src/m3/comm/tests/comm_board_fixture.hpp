// Shared by the comm-board tests: the PowerPC's view of the window, the assembled test program and
// the 68000-side accesses the tests make in the program's place.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "m3/comm/comm_board.hpp"
#include "support/build_paths.hpp"

namespace m3::testing {

constexpr uint32_t host_bank_window = 0xC0000000, host_regs = 0xC0010000, host_ram = 0xC0020000;
// Link time of one video frame at the presets' rate.
constexpr uint64_t frame_link_time = uint64_t(166'000'000 / 57.52416);

// The 68000 RAM as the PowerPC reaches it: one 68000 word per 4-byte slot, low byte first.
inline uint32_t host_ram_address(uint32_t byte) { return host_ram + (byte >> 1) * 4 + ((byte & 1) ? 0 : 1); }
inline void host_poke(CommBoard& b, uint32_t byte, uint8_t v) { b.write8(host_ram_address(byte), v); }
inline uint8_t host_peek(CommBoard& b, uint32_t byte) { return b.read8(host_ram_address(byte)); }
inline void host_poke16(CommBoard& b, uint32_t byte, uint16_t v) {
  host_poke(b, byte, uint8_t(v >> 8));
  host_poke(b, byte + 1, uint8_t(v));
}
inline uint16_t ram16(const CommBoard& b, uint32_t byte) { return uint16_t(b.ram[byte] << 8 | b.ram[byte + 1]); }

// 68000-side register accesses, as the program makes them (low byte at the odd address).
inline void cpu_reg_byte(CommBoard& b, unsigned reg, uint8_t v) { b.cpu->write8(0xC0000 + 2 * reg + 1, v); }
inline void cpu_reg_word(CommBoard& b, unsigned reg, uint16_t v) {
  cpu_reg_byte(b, reg, uint8_t(v));
  cpu_reg_byte(b, reg, uint8_t(v >> 8));
}

inline std::vector<uint8_t> comm_program() {
  std::ifstream f(testsupport::binary_dir() + "/fixtures/comm_board/program.bin", std::ios::binary);
  if (!f) throw std::runtime_error("the comm board test program is missing");
  return {std::istreambuf_iterator<char>(f), {}};
}

// Data of the test program (comm_board_program.s).
namespace prog {
constexpr uint32_t boards = 0x402, index = 0x404, loop_kind = 0x406, cycle = 0x502, log_count = 0x504,
                   frames = 0x506, wakes = 0x508, counted = 0x50A, fault = 0x50C, log = 0x4000;
constexpr uint32_t own = 0x100, rx = 0x200, part = 0x100;
}  // namespace prog

// Uploads the program through the window, as the PowerPC does, with its set-up words, and releases
// the 68000 from reset.
inline void boot(CommBoard& b, const std::vector<uint8_t>& image, uint16_t boards, uint16_t index, uint16_t loop_kind = 0) {
  for (uint32_t i = 0; i < image.size(); ++i) host_poke(b, i, image[i]);
  host_poke16(b, 0x400, index == 0 ? 0 : 1);
  host_poke16(b, prog::boards, boards);
  host_poke16(b, prog::index, index);
  host_poke16(b, prog::loop_kind, loop_kind);
  b.write8(host_regs + 4 * 0x60, 1);
}

// A word of the program's own part for the given board and cycle (next_part in the program).
inline uint16_t part_word(uint16_t index, uint16_t cycle, unsigned i) {
  if (i == 0) return uint16_t(0xB000 | index);
  if (i == 1) return cycle;
  return uint16_t(cycle + 0x100 * index + i);
}

}  // namespace m3::testing
