// The match between two consecutive scenes, frame a (the one before) and frame b (the newest): per
// viewport of b how its camera moved, per paired body its bones in both frames, and per model draw
// of b how the blender moves it (its placement kind and what that kind needs). The matcher
// (match_frames) fills it on the smoothing thread once a game frame; the blender (blend_frames)
// evaluates it for every picture shown between the two frames.
//
// A match is reused from pair to pair and keeps its storage, so that in steady state matching
// allocates nothing. Its frame pointers point into the result that owns it.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "m3/real3d/scene.hpp"
#include "m3/smoothing/placement_math.hpp"

namespace m3 {

enum class Placement : uint8_t {
  as_view = 0,     // moves only with its viewport's camera
  blend = 1,       // its world placement blends from a's to b's
  like_model = 2,  // takes another draw's correction
  slide = 3,       // shifts in world space by slide·(1 - t)
  on_bone = 4,     // rides one bone of a paired body
  effect = 5,      // a camera-facing sprite placed from its effect record
};

struct ViewPair {
  bool paired = false;
  ViewDecomposition a_view, b_view;
  float a_height_reference = 0, b_height_reference = 0;
  Mat3 b_inverse3;
  Vec3 b_translation;
  Affine b_view_matrix;   // world to eye
  Affine b_inverse_view;  // eye to world; its translation is b's eye
};

struct ModelLink {
  Placement placement = Placement::as_view;
  uint32_t other_model = 0;
  uint32_t body_pair = 0, bone = 0;
  Vec3 slide;
  std::vector<Vec3> vertex_offsets;
  Decomposition a_world, b_world;
  Vec3 a_position, b_position;
  Affine b_inverse_world;
  bool anchored = false;
  float pull = 0;
  float a_heading = 0, b_heading = 0;
  float spin_step = 0;
  Vec3 rebuilt_offset;
  Vec3 anchor;

  // Back to as_view; the vertex offsets keep their storage.
  void reset();
};

inline constexpr int kBones = 20;
inline constexpr int8_t bone_parents[kBones] = {-1, 0, 1, 1, 3, 4, 5, 1, 7, 8, 9, 0, 11, 12, 13, 14, 11, 16, 17, 18};

struct BodyPair {
  Affine inverse_bones_b[kBones];
  Decomposition local_a[kBones], local_b[kBones];
  Vec3 local_positions_a[kBones], local_positions_b[kBones];
};

// Bone keys: bits 40-47 the body id, 32-39 the bone; a model key adds the model address's 24 bits.
inline constexpr int64_t kNoKey = -1;
inline int64_t bone_key(uint32_t body_id, uint32_t bone) {
  return int64_t((uint64_t(body_id & 0xFF) << 40) | (uint64_t(bone & 0xFF) << 32));
}
inline uint32_t key_body(int64_t key) { return uint32_t(uint64_t(key) >> 40) & 0xFF; }
inline uint32_t key_bone(int64_t key) { return uint32_t(uint64_t(key) >> 32) & 0xFF; }

struct MatchTables;

struct FrameMatch {
  const Real3dScene* a = nullptr;
  const Real3dScene* b = nullptr;
  bool ready = false;
  uint64_t paired_viewports = 0;
  std::vector<ViewPair> view_pairs;     // one per viewport of b
  std::vector<BodyPair> body_pairs;     // paired bodies in b's order
  std::array<int32_t, 256> body_index;  // body id -> body pair, -1 none
  std::vector<ModelLink> model_links;   // one per model draw of b

  FrameMatch();
  ~FrameMatch();
  FrameMatch(const FrameMatch&) = delete;
  FrameMatch& operator=(const FrameMatch&) = delete;

  // The matcher's working tables from frame a, kept between pairs for their storage.
  std::unique_ptr<MatchTables> tables;
};

// The environment switches of the matcher, read once on first use (present with any value turns
// one on). Whether to guess or to match the camera only is the display's choice.
struct SmoothSwitches {
  bool interp_bodies = false;  // QUARREND_INTERP_BODIES
  bool interp_turns = false;   // QUARREND_INTERP_TURNS
  bool interp_debug = false;   // QUARREND_INTERP_DEBUG
  bool interp_loose = false;   // QUARREND_INTERP_LOOSE
  bool no_billboards = false;  // QUARREND_SMOOTH_NO_BILLBOARDS
};
const SmoothSwitches& smooth_switches();

// Pairs frame b with frame a (b directly follows a); false when the pair cannot be blended.
// With pair_models false only the camera is smoothed.
bool match_frames(FrameMatch& match, const Real3dScene& a, const Real3dScene& b, bool pair_models);
// The same with the switches given and the debug lines written to log (tests).
bool match_frames(FrameMatch& match, const Real3dScene& a, const Real3dScene& b, bool pair_models,
                  const SmoothSwitches& switches, std::FILE* log);

// b body id -> a body id, -1 for none.
using BodyMap = std::array<int16_t, 256>;
void pair_bodies(const Real3dScene& a, const Real3dScene& b, BodyMap& out);

// For every picture between a and b: out becomes a copy of b, then (when the match is ready) its
// vertices, normals and light directions move to where they stood at t (0 a, 1 b).
void blend_frames(const FrameMatch& match, float t, Real3dScene& out);

// The in-between scene without a match, pairing draws by model address and path (the camera's
// motion is in each draw's eye-space placement). False: show b as it is.
bool guess_between_frames(const Real3dScene& a, const Real3dScene& b, float t, Real3dScene& out);

// Counts of a match's placement kinds, for reports.
std::array<uint32_t, 6> placement_counts(const FrameMatch& match);

}  // namespace m3
