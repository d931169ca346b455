/*
 * Turns big-endian words of the game's RAM and program ROM into scene fields. FrameReader decodes
 * fresh values on each read, compares them with the kept ones and moves the kept ones to the
 * "before" side only when they differ, so both sides survive an unchanged frame. ModelNames groups
 * model indices by name stem in load and maps node addresses to those indices in refresh, which
 * lets stamp turn a draw's tag into a group key. build_scene runs both, with refresh ahead of the
 * walk and stamp after it.
 */
#include "m3/real3d/game_ram.hpp"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "m3/real3d/scene_builder.hpp"
#include "m3/rom/rom_set.hpp"

namespace m3 {

namespace {

// Reads past the RAM's end give 0.
uint32_t word_at(GameRam ram, uint64_t a) {
  // The address is 64 bits wide so that adding 4 can't wrap round and pass the test.
  if (a + 4 > ram.size()) return 0;
  const uint8_t* p = ram.data() + a;
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t half_at(GameRam ram, uint64_t a) {
  return a + 2 > ram.size() ? 0 : uint16_t(ram[a] << 8 | ram[a + 1]);
}
uint8_t byte_at(GameRam ram, uint64_t a) {
  return a < ram.size() ? ram[a] : 0;
}
float float_at(GameRam ram, uint64_t a) {
  return std::bit_cast<float>(word_at(ram, a));
}

// Equal as floats: a NaN never equals anything, so a NaN always counts as a change.
bool same_fixed(const FixedWords& a, const FixedWords& b) {
  // The matrix is compared as raw bits, unlike the floats below.
  if (a.valid != b.valid || std::memcmp(a.matrix_words, b.matrix_words, sizeof a.matrix_words) != 0) return false;
  for (int i = 0; i < 6; ++i)
    if (!(a.floats[i] == b.floats[i])) return false;
  return a.height_reference == b.height_reference && a.area == b.area && a.mode == b.mode && a.mode_byte == b.mode_byte;
}

bool same_bodies(const std::vector<BodyBones>& a, const std::vector<BodyBones>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id) return false;
    for (int r = 0; r < 20; ++r)
      for (int k = 0; k < 12; ++k)
        if (!(a[i].bones[r][k] == b[i].bones[r][k])) return false;
  }
  return true;
}

bool same_effects(const std::vector<EffectRecord>& a, const std::vector<EffectRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const EffectRecord &x = a[i], &y = b[i];
    if (x.slot != y.slot || x.kind != y.kind || x.frames_left != y.frames_left || x.heading != y.heading) return false;
    if (!(x.x == y.x && x.y == y.y && x.z == y.z && x.kind_offset == y.kind_offset)) return false;
  }
  return true;
}

template <class T>
void rotate_if_changed(std::vector<T>& now, std::vector<T>& before, std::vector<T>&& fresh, bool same) {
  // When nothing changed, the fresh list is dropped and both sides stay. Otherwise the old list
  // must move out before the fresh one takes its place.
  if (same) return;
  before = std::move(now);
  now = std::move(fresh);
}

constexpr uint32_t slot_base = 0x1A0000;
constexpr uint32_t slot_stride = 0x4000;
// Twenty rows of 48 bytes start here. The position read at 0x380 is 0x24 bytes in, which makes it
// the last three floats of the first row.
constexpr uint32_t bone_rows = 0x35C;
constexpr uint32_t state_byte = 0x3F22;
constexpr uint32_t effect_table_word = 0x104058;
constexpr uint32_t effect_entries = 40;
constexpr uint32_t effect_size = 24;
constexpr uint32_t kind_values = 0x9342C;

}  // namespace

void read_fixed_words(GameRam ram, FixedWords& out) {
  out = FixedWords{};
  // 0x11DAF0 is the end of the twelve matrix words (0x11DAC0 + 48), the highest address read here,
  // so one test covers all the reads.
  if (ram.size() < 0x11DAF0) return;
  out.valid = 1;
  for (uint32_t i = 0; i < 12; ++i) out.matrix_words[i] = word_at(ram, 0x11DAC0 + 4 * i);
  for (uint32_t i = 0; i < 6; ++i) out.floats[i] = float_at(ram, 0x11D594 + 4 * i);
  const float reference = float_at(ram, 0x11D494) - float_at(ram, 0x11D598);
  // A NaN kept here would count as a change on every read, so a result that isn't finite becomes
  // 0.
  out.height_reference = std::isfinite(reference) ? reference : 0.0f;
  out.area = byte_at(ram, 0x11D880);
  out.mode = half_at(ram, 0x11D5DC);
  out.mode_byte = byte_at(ram, 0x11D593);
}

void FrameReader::read(GameRam ram, Real3dScene& scene) {
  FixedWords now;
  read_fixed_words(ram, now);
  if (!same_fixed(now, fixed)) {
    fixed_before = fixed;
    fixed = now;
  }
  scene.camera_a = fixed;
  scene.camera_b = fixed_before;

  BodySlot slots[body_slots];
  for (int i = 0; i < body_slots; ++i) {
    const uint64_t at = slot_base + uint64_t(i) * slot_stride;
    // The state byte is the farthest one read in a slot, so this also covers the bone rows. A
    // shorter RAM ends the read with only the cameras filled in.
    if (at + state_byte >= ram.size()) return;
    slots[i].id = word_at(ram, at);
    slots[i].x = float_at(ram, at + 0x380);
    slots[i].y = float_at(ram, at + 0x384);
    slots[i].z = float_at(ram, at + 0x388);
    slots[i].state = int8_t(ram[at + state_byte]);
  }

  // The first read has nothing to compare with and so counts as a change.
  bool unchanged = slots_set;
  for (int i = 0; i < body_slots && unchanged; ++i) {
    const BodySlot &a = slots[i], &b = last_slots[i];
    unchanged = a.id == b.id && a.state == b.state && a.x == b.x && a.y == b.y && a.z == b.z;
  }
  if (!unchanged) {
    put_down_before = std::move(put_down);
    // A moved-from vector has no promised contents, so it is cleared before being filled again.
    put_down.clear();
    if (slots_set)
      for (int i = 0; i < body_slots; ++i) {
        const BodySlot &a = slots[i], &b = last_slots[i];
        if (a.id == 0) continue;
        const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
        const float d2 = dx * dx + dy * dy + dz * dz;
        constexpr int8_t down = int8_t(0xD8);
        // A body counts as put down when its slot was empty before, when its state has just become
        // 0xD8, or when it moved more than 1.5 units: a move of 1.5 gives 2.25 and doesn't count,
        // a move of 2 gives 4 and does. The negated test also takes in a NaN distance.
        if (b.id == 0 || (a.state == down && b.state != down) || !(d2 <= 2.25f)) {
          put_down.push_back({a.x, a.y, a.z});
          // A slot that was already in use adds the place it left as well as the new one.
          if (b.id != 0) put_down.push_back({b.x, b.y, b.z});
        }
      }
    std::copy(std::begin(slots), std::end(slots), last_slots);
    slots_set = true;
  }
  scene.bodies_put_down = put_down;
  scene.bodies_put_down.insert(scene.bodies_put_down.end(), put_down_before.begin(), put_down_before.end());

  std::vector<BodyBones> fresh_bodies;
  for (int i = 0; i < body_slots; ++i) {
    if (slots[i].id == 0) continue;
    BodyBones& b = fresh_bodies.emplace_back();
    // This is the slot's index, not the id word stored in the slot.
    b.id = uint8_t(i);
    const uint64_t rows = slot_base + uint64_t(i) * slot_stride + bone_rows;
    for (int r = 0; r < 20; ++r)
      for (int k = 0; k < 12; ++k) b.bones[r][k] = float_at(ram, rows + 48 * r + 4 * k);
  }
  const bool same_b = same_bodies(fresh_bodies, bodies);
  rotate_if_changed(bodies, bodies_before, std::move(fresh_bodies), same_b);
  scene.body_list = bodies;
  scene.second_body_list = bodies_before;

  std::vector<EffectRecord> fresh_effects;
  // Only the low 24 bits of the stored pointer are used as an offset into the RAM.
  const uint32_t table = word_at(ram, effect_table_word) & 0xFFFFFF;
  // The whole table of 40 * 24 = 960 bytes must fit, because the loop indexes the RAM directly. If
  // it doesn't, the fresh list stays empty, which counts as a change when effects were held.
  if (table != 0 && uint64_t(table) + effect_entries * effect_size <= ram.size())
    for (uint32_t e = 0; e < effect_entries; ++e) {
      const uint64_t at = table + uint64_t(e) * effect_size;
      // One byte serves twice: zero skips the entry, and any other value is stored as the frames
      // left.
      const uint8_t active = ram[at + 0x0D];
      if (!active) continue;
      EffectRecord r;
      r.slot = uint8_t(e);
      r.kind = ram[at + 0x0C];
      r.frames_left = active;
      r.heading = half_at(ram, at + 0x10);
      r.x = float_at(ram, at);
      r.y = float_at(ram, at + 4);
      r.z = float_at(ram, at + 8);
      // The kinds' values lie 20 bytes apart, so kind 3 reads 0x9342C + 60 = 0x93468.
      r.kind_offset = float_at(ram, kind_values + 20ull * r.kind);
      fresh_effects.push_back(r);
    }
  const bool same_e = same_effects(fresh_effects, effects);
  rotate_if_changed(effects, effects_before, std::move(fresh_effects), same_e);
  scene.effects = effects;
  scene.effects_before = effects_before;
}

void ModelNames::load(const RomSet& rom) {
  // The results are reset first, so each early return below leaves every key 0.
  keys.assign(model_count, 0);
  named.clear();
  names_read = 0;
  keys_made = 0;
  auto rom_word = [&rom](uint32_t a) { return read_rom_word(rom, a, 0); };

  const uint32_t n = rom_word(0xFFF78104);
  if (n < 1 || n > 20000) return;
  std::vector<uint32_t> listed;
  // The ROM lists index ranges as pairs of first and count, and the j-th index listed goes with
  // the j-th name pointer. Ranges (100, 3) and (200, 2) with n = 4 give 100, 101, 102, 200.
  for (uint32_t k = 0; k < 64 && listed.size() < n; ++k) {
    const uint32_t first = rom_word(0xFFA00000 + 8 * k), count = rom_word(0xFFA00004 + 8 * k);
    // Keeps every listed index below model_count, which the write to keys at the end relies on.
    // The sum is 64-bit so that it can't wrap.
    if (count == 0 || uint64_t(first) + count > model_count) return;
    for (uint32_t i = 0; i < count && listed.size() < n; ++i) listed.push_back(first + i);
  }
  if (listed.size() < n) return;

  const char* prefix = std::getenv("QUARREND_MODELS_NAMED");
  std::map<std::string, std::vector<uint32_t>> groups;
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t m = listed[j];
    const uint32_t at = rom_word(0xFFF78108 + 4 * j);
    if (at < 0xFF800000u) continue;
    std::string name;
    // A name ends at a zero byte, after 64 characters, or where the address would wrap past the
    // top of 32 bits.
    for (uint32_t i = 0; i < 64 && at + i >= at; ++i) {
      const uint32_t a = at + i;
      // Picks one byte out of a big-endian word: an address ending in 1 shifts by 8 * (3 - 1) =
      // 16, giving the second byte.
      const char c = char(rom_word(a & ~3u) >> (8 * (3 - (a & 3))));
      if (!c) break;
      name.push_back(c);
    }
    if (name.empty()) continue;
    ++names_read;
    if (prefix && name.compare(0, std::strlen(prefix), prefix) == 0) named.push_back(int32_t(m));
    size_t cut = name.size();
    while (cut > 0 && name[cut - 1] >= '0' && name[cut - 1] <= '9') --cut;
    // A name takes part only if it has both a stem and a trailing number: "tree12" joins group
    // "tree", while "tree" and "12" join none.
    if (cut == name.size() || cut == 0) continue;
    const std::string digits = name.substr(cut);
    if ((digits == "300" || digits == "500" || digits == "700") && name[cut - 1] == '_') continue;
    groups[name.substr(0, cut)].push_back(m);
  }
  for (const auto& [stem, members] : groups) {
    // A stem with a single member has no variants and gets no key. Keys start at 1 because 0 means
    // none, and the sorted map gives the same numbering for the same names.
    if (members.size() < 2) continue;
    const int32_t key = int32_t(++keys_made);
    for (uint32_t m : members) keys[m] = key;
  }
}

void ModelNames::refresh(GameRam ram) {
  if (ram.size() < table_address + table_bytes) return;
  const uint8_t* table = ram.data() + table_address;
  // Comparing the raw table is what spares an unchanged frame from rebuilding the map.
  if (table_copy.size() == table_bytes && std::memcmp(table_copy.data(), table, table_bytes) == 0) return;
  table_copy.assign(table, table + table_bytes);
  address_map.clear();
  for (uint32_t i = 0; i < model_count; ++i) {
    const uint32_t a = word_at(ram, table_address + 4 * i) & 0xFFFFFF;
    if (a != 0) address_map.emplace(a, i);  // the lowest index stays
  }
}

void ModelNames::stamp(Real3dScene& scene) const {
  for (auto& draw : scene.models)
    draw.object_value =
        draw.node_tag >= 0 && size_t(draw.node_tag) < keys.size() ? uint32_t(keys[size_t(draw.node_tag)]) : 0;
}

void build_scene(Real3dSceneBuilder& builder, const Real3d& device, GameRam ram, ModelNames& names, FrameReader& reader,
                 Real3dScene& scene) {
  // Must come before the walk, which is handed a pointer to this map.
  names.refresh(ram);
  builder.set_tag_map(&names.address_map);
  builder.build(device, scene);
  names.stamp(scene);
  reader.read(ram, scene);
}

}  // namespace m3
