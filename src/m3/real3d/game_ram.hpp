// Readers of the game's own RAM and program ROM, for what only the game knows: its camera words,
// where each body's bones are, which effects are alive, where a body was put down, which model a
// drawn node is, and which models are variants of one another by name. They fill the scene record
// after the walk; motion smoothing pairs two frames' draws with them.
//
// The RAM is the game's work RAM in its own big-endian order; no read goes past the view's size.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "m3/real3d/scene.hpp"

namespace m3 {

struct RomSet;
class Real3d;
class Real3dSceneBuilder;

using GameRam = std::span<const uint8_t>;

// Clears out, then fills it when the RAM holds the camera words.
void read_fixed_words(GameRam ram, FixedWords& out);

struct BodySlot {
  uint32_t id = 0;  // 0: an empty slot
  float x = 0, y = 0, z = 0;
  int8_t state = 0;
};

// One per board's drawing; its reads carry from frame to frame, so "the read before" is the last
// value that differed, not always the previous frame's.
class FrameReader {
 public:
  static constexpr int body_slots = 20;

  void read(GameRam ram, Real3dScene& scene);

  FixedWords fixed;         // this read
  FixedWords fixed_before;  // the read before
  BodySlot last_slots[body_slots];
  bool slots_set = false;
  std::vector<PutDown> put_down;         // found at the last change
  std::vector<PutDown> put_down_before;  // found at the change before
  std::vector<BodyBones> bodies, bodies_before;
  std::vector<EffectRecord> effects, effects_before;
};

class ModelNames {
 public:
  static constexpr uint32_t model_count = 9110;
  static constexpr uint32_t table_address = 0x7204B0;
  static constexpr uint32_t table_bytes = model_count * 4;

  // From the program ROM's name tables; every key 0 when they don't hold together.
  void load(const RomSet& rom);
  // Copies the game's model address table again when it changed.
  void refresh(GameRam ram);
  // Each draw's object value: the key of its model index.
  void stamp(Real3dScene& scene) const;

  std::vector<int32_t> named;  // models whose name begins with QUARREND_MODELS_NAMED
  std::vector<int32_t> keys;   // per model index, 0: none
  std::vector<uint8_t> table_copy;
  std::unordered_map<uint32_t, uint32_t> address_map;  // node address -> model index
  uint64_t names_read = 0;
  uint64_t keys_made = 0;
};

// A picture's whole scene in its order: the address table, the walk with it as its tag map, the
// name keys, then the game's camera, bodies and effects.
void build_scene(Real3dSceneBuilder& builder, const Real3d& device, GameRam ram, ModelNames& names, FrameReader& reader,
                 Real3dScene& scene);

}  // namespace m3
