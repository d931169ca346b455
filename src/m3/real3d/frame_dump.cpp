// The frame dump: magic, version, game tag, blank, the registers, the memory sizes, then the three
// word memories and the texture sheet, all little-endian.
#include <algorithm>
#include <bit>
#include <cstring>

#include "m3/real3d/real3d.hpp"

namespace m3 {

namespace {

constexpr char dump_magic[8] = {'M', '3', 'F', 'R', 'D', 'U', 'M', 'P'};
constexpr uint32_t dump_version = 1;
// Eight magic bytes and twelve 32-bit words: version, tag, blank, four registers and five sizes,
// so 8 + 12 * 4 = 56.
constexpr size_t dump_header = 56;

void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
  // The top byte is widened before its shift, since 0x80 or more shifted by 24 would not fit a
  // signed int.
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// The host is little-endian, as the dump is, so the memories go across as they are held.
static_assert(std::endian::native == std::endian::little);

}  // namespace

std::vector<uint8_t> Real3d::write_frame_dump(uint32_t game_tag) const {
  // Widened to size_t before adding, so the later byte counts aren't worked out in 32 bits.
  const size_t words = size_t(cull_low_words) + cull_high_words + polygon_words;
  std::vector<uint8_t> out(dump_header + words * 4 + size_t(sheet_texels) * 2);
  std::memcpy(out.data(), dump_magic, 8);
  put32(out, 8, dump_version);
  put32(out, 12, game_tag);
  put32(out, 16, blank ? 1 : 0);
  for (int i = 0; i < 4; ++i) put32(out, 20 + 4 * i, config[i]);
  put32(out, 36, cull_low_words);
  put32(out, 40, cull_high_words);
  put32(out, 44, polygon_words);
  put32(out, 48, sheet_side);
  put32(out, 52, sheet_side);
  uint8_t* p = out.data() + dump_header;
  // The order of this list is the file layout. The reader walks the same list, so both must change
  // together, along with the version.
  for (auto [mem, n] : {std::pair{cull_low, cull_low_words}, {cull_high, cull_high_words}, {polygon, polygon_words}}) {
    std::memcpy(p, mem, size_t(n) * 4);
    p += size_t(n) * 4;
  }
  std::memcpy(p, sheet, size_t(sheet_texels) * 2);
  return out;
}

// Every check comes before the first write to the device, so a refused dump leaves it as it was
// and only sets the message.
bool Real3d::read_frame_dump(std::span<const uint8_t> bytes, uint32_t game_tag, std::string& message) {
  const uint8_t* b = bytes.data();
  // The length test must come first: it covers the magic and each header word read below, the last
  // at offset 52.
  if (bytes.size() < dump_header || std::memcmp(b, dump_magic, 8) != 0) {
    message = "not a 3D frame dump";
    return false;
  }
  if (const uint32_t version = get32(b + 8); version != dump_version) {
    message = "a 3D frame dump of another version (" + std::to_string(version) + ")";
    return false;
  }
  if (get32(b + 12) != game_tag) {
    message = "a 3D frame dump of another game";
    return false;
  }
  if (get32(b + 36) != cull_low_words || get32(b + 40) != cull_high_words || get32(b + 44) != polygon_words ||
      get32(b + 48) != sheet_side || get32(b + 52) != sheet_side) {
    message = "a 3D frame dump of other memory sizes";
    return false;
  }
  const size_t words = size_t(cull_low_words) + cull_high_words + polygon_words;
  // An exact match is required, which keeps the copies below inside the span.
  if (bytes.size() != dump_header + words * 4 + size_t(sheet_texels) * 2) {
    message = "a 3D frame dump cut short";
    return false;
  }
  blank = b[16] & 1;
  for (int i = 0; i < 4; ++i) config[i] = get32(b + 20 + 4 * i);
  const uint8_t* p = b + dump_header;
  for (auto [mem, n] : {std::pair{cull_low, cull_low_words}, {cull_high, cull_high_words}, {polygon, polygon_words}}) {
    std::memcpy(mem, p, size_t(n) * 4);
    p += size_t(n) * 4;
  }
  std::memcpy(sheet, p, size_t(sheet_texels) * 2);
  // The copy replaced the whole sheet, so every row is marked, not just those that differ.
  std::fill(dirty_rows.begin(), dirty_rows.end(), uint8_t(1));
  return true;
}

}  // namespace m3
