// libFuzzer target: a picture's whole scene build over memories that a hostile peer's board state
// could hold. The input is a run of records, each writing words into one of the memories:
//
//   u8 memory (mod 6: high culling, low culling, polygon RAM, VROM, game RAM, program ROM),
//   u24 word index (mod the memory's size), u16 count, then count little-endian u32 words
//
// (the game RAM and the program ROM take the words in the game's big-endian order), after a first
// byte that picks the builder's settings. The scene is then built as a picture producer builds it,
// names loaded, RAM refreshed, walked, stamped and read, twice so that the cache and the readers'
// "before" sides are used. A scene of at most 64 polygons is then drawn by the software 3D renderer
// (with whole quads when the settings byte's bit 4 is set), whatever NaN or far values its fields
// hold; larger ones would only make the run slow. Written words are zeroed again afterwards, so the
// 40 MB of memories are made once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "m3/real3d/game_ram.hpp"
#include "m3/real3d/scene_builder.hpp"
#include "m3/render3d/real3d_renderer.hpp"
#include "m3/rom/rom_set.hpp"

namespace {

constexpr size_t vrom_words = 0x100000 + 0x40000;
constexpr size_t ram_bytes = 0x800000;
constexpr size_t crom_bytes = 0x800000;

struct World {
  std::vector<uint8_t> vrom = std::vector<uint8_t>(vrom_words * 4);
  std::unique_ptr<m3::Real3d> device = std::make_unique<m3::Real3d>(vrom.data(), vrom.size());
  std::vector<uint8_t> ram = std::vector<uint8_t>(ram_bytes);
  m3::RomSet rom;
  World() { rom.regions[m3::crom].resize(crom_bytes); }

  // Byte spans of the memories, by record number.
  struct Memory {
    uint8_t* bytes;
    size_t words;
  };
  Memory memory(unsigned which) {
    switch (which % 6) {
      case 0:
        return {reinterpret_cast<uint8_t*>(device->cull_high), m3::Real3d::cull_high_words};
      case 1:
        return {reinterpret_cast<uint8_t*>(device->cull_low), m3::Real3d::cull_low_words};
      case 2:
        return {reinterpret_cast<uint8_t*>(device->polygon), m3::Real3d::polygon_words};
      case 3:
        return {vrom.data(), vrom_words};
      case 4:
        return {ram.data(), ram_bytes / 4};
      default:
        return {rom.regions[m3::crom].data(), crom_bytes / 4};
    }
  }
};

World& world() {
  static World w;
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  World& w = world();
  struct Written {
    uint8_t* at;
    size_t bytes;
  };
  std::vector<Written> written;

  const uint8_t settings = data[0];
  size_t p = 1;
  while (p + 6 <= size) {
    const unsigned which = data[p];
    const uint32_t index = data[p + 1] | data[p + 2] << 8 | uint32_t(data[p + 3]) << 16;
    const uint32_t count = data[p + 4] | data[p + 5] << 8;
    p += 6;
    World::Memory m = w.memory(which);
    const size_t first = index % m.words;
    const size_t n = std::min<size_t>({count, (size - p) / 4, m.words - first});
    std::memcpy(m.bytes + first * 4, data + p, n * 4);
    written.push_back({m.bytes + first * 4, n * 4});
    p += n * 4;
  }

  m3::Real3dSceneBuilder builder;
  builder.set_extra_width(settings & 1 ? 64 : 0);
  builder.set_shift_node(0x800000);
  builder.set_shift_priority(3);
  builder.set_shift_pixels(settings & 2 ? 8 : 0);
  builder.set_keep_empty(settings >> 2 & 1);
  w.device->blank = settings >> 3 & 1;
  m3::ModelNames names;
  names.load(w.rom);
  m3::FrameReader reader;
  m3::Real3dScene scene;
  for (int pass = 0; pass < 2; ++pass) {
    m3::build_scene(builder, *w.device, w.ram, names, reader, scene);
    m3::pick_lights(scene);
    for (const auto& q : scene.polygons)
      if (q.vertex_count == 4) {
        const auto* v = &scene.vertices[size_t(q.first_vertex)];
        m3::is_flat_quad(v[0], v[1], v[2], v[3]);
      }
  }

  if (scene.polygons.size() <= 64) {
    static m3::Real3dRenderer renderer(1);
    renderer.whole_quads = settings >> 4 & 1;
    renderer.scene = scene;
    renderer.draw_scene(*w.device);
  }

  for (const Written& x : written) std::memset(x.at, 0, x.bytes);
  return 0;
}
