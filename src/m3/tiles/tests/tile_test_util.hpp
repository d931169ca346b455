// Helpers shared by the tile generator tests: files, the oracle scripts' folder, and a memory
// written the way the game writes it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "m3/tiles/tile_memory.hpp"
#include "support/build_paths.hpp"

namespace m3::tiletest {

namespace fs = std::filesystem;

inline std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

template <class T>
std::vector<T> read_array(const fs::path& p) {
  const std::vector<uint8_t> b = read_file(p);
  std::vector<T> out(b.size() / sizeof(T));
  std::memcpy(out.data(), b.data(), out.size() * sizeof(T));
  return out;
}

template <class T>
void write_array(const fs::path& p, const T* data, size_t n) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data), std::streamsize(n * sizeof(T)));
}

// A folder of its own for this process and name.
inline fs::path temp_dir(const std::string& name) {
  const char* home = std::getenv("QUARREND_TEST_HOME");
  fs::path d = fs::path(home ? home : "/tmp") / ("tiles-" + std::to_string(getpid()) + "-" + name);
  fs::create_directories(d);
  return d;
}

// Runs a script of the tests folder with Debian's python3; the exit code.
inline int run_python(const std::string& script, const std::string& args) {
  const std::string cmd =
      "/usr/bin/python3 " + testsupport::shell_quoted(testsupport::source_dir() + "/src/m3/tiles/tests/" + script) + " " + args;
  return std::system(cmd.c_str());
}

// A tile memory and register block as the board keeps them.
struct Board {
  std::vector<uint8_t> vram = std::vector<uint8_t>(tile_memory_size, 0);
  uint32_t regs[64] = {};

  TileView view() const { return {vram.data(), vram.size()}; }
  void word(uint32_t a, uint32_t v) {
    vram[a] = uint8_t(v >> 24);
    vram[a + 1] = uint8_t(v >> 16);
    vram[a + 2] = uint8_t(v >> 8);
    vram[a + 3] = uint8_t(v);
  }
  void half(uint32_t a, uint16_t v) {
    vram[a] = uint8_t(v >> 8);
    vram[a + 1] = uint8_t(v);
  }
  void reg(int k, uint32_t v) { regs[k] = __builtin_bswap32(v); }
  void name(int layer, int row, int column, uint16_t entry) {
    half(name_table_base + 0x2000 * layer + 2 * (64 * row + column), entry);
  }
  void colour(int i, uint16_t c) { word(palette_base + 4 * i, c); }
  // A 4-bit tile whose eight rows are all pixel value p.
  void solid_tile4(int tile, int p) {
    for (int r = 0; r < 8; ++r) word((tile * 8 + r) * 4, 0x11111111u * uint32_t(p));
  }
};

}  // namespace m3::tiletest
