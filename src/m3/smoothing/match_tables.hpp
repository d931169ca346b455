// The matcher's working tables from frame a. Each list is a vector of (key, value) entries sorted
// by key and then by a's draw order, so a key's entries are one run in draw order; the vectors are
// cleared, never freed, between pairs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "m3/smoothing/frame_match.hpp"

namespace m3 {

struct KeyedEntry {
  uint64_t key;
  uint32_t order;  // a's draw index, or the observation's number
  bool operator<(const KeyedEntry& o) const { return key != o.key ? key < o.key : order < o.order; }
};

class KeyedList {
 public:
  void clear() { entries_.clear(); }
  void add(uint64_t key, uint32_t order) { entries_.push_back({key, order}); }
  void sort() { std::sort(entries_.begin(), entries_.end()); }
  std::pair<const KeyedEntry*, const KeyedEntry*> find(uint64_t key) const {
    auto r = std::equal_range(entries_.begin(), entries_.end(), KeyedEntry{key, 0},
                              [](const KeyedEntry& l, const KeyedEntry& r) { return l.key < r.key; });
    return {entries_.data() + (r.first - entries_.begin()), entries_.data() + (r.second - entries_.begin())};
  }

 private:
  std::vector<KeyedEntry> entries_;
};

struct EffectObservation {
  Vec3 drawn;  // where a drew it, eye space
  Vec3 eye;
  Affine view;
  float roll = 0;
  Vec3 turned_back;  // offset from the anchor, turned back by the roll
  Vec3 anchor;
};

struct MatchTables {
  std::vector<uint8_t> a_view_ok;  // per viewport of a: a candidate whose view inverted
  std::vector<Affine> a_inverse_views;
  std::vector<Affine> a_world;  // per draw of a
  std::vector<uint8_t> a_in;    // the draw takes part
  KeyedList model_address, object_value, model_key, bone_key, body_and_model, effect_spin, effect_observation, limbs;
  std::vector<float> spins;  // per draw of a, for the spin table
  std::vector<EffectObservation> observations;
  std::vector<uint32_t> b_limbs;
  std::vector<std::pair<int64_t, uint32_t>> limb_counts;
  std::string loose;
  uint64_t pairs_done = 0;
};

// Effect keys are the pair (slot, frames left), frames left kept wider than a byte so that
// frames left + 1 of 255 finds nothing rather than another slot's record.
inline uint64_t effect_key(uint32_t slot, uint32_t frames_left) { return (uint64_t(slot) << 16) | frames_left; }

bool match_models(FrameMatch& match, const BodyMap& bodies, const SmoothSwitches& sw, std::FILE* log);
void build_body_pairs(FrameMatch& match, const BodyMap& map, const SmoothSwitches& sw, std::FILE* log);
int64_t find_bone_key(const Real3dScene& f, const Affine& w, bool first_only);

}  // namespace m3
