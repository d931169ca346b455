// The first half of the matcher: whether two scenes can be blended at all, the viewports paired
// through the game's camera, and the game's bodies paired by where their roots stand.
#include <algorithm>
#include <cstdlib>

#include "m3/smoothing/match_tables.hpp"

namespace m3 {
namespace {

// Viewport word i holds camera word camera_word_of[i].
constexpr int camera_word_of[12] = {9, 10, 11, 0, 3, 6, 1, 4, 7, 2, 5, 8};

// Compares word for word without tolerance. The viewport's first three words are the camera's
// words 9 to 11; the other nine are its words 0 to 8 with rows and columns exchanged.
bool words_match(const FixedWords& camera, const Real3dScene::Viewport& vp) {
  for (int i = 0; i < 12; ++i)
    if (vp.camera_matrix_words[i] != camera.matrix_words[camera_word_of[i]]) return false;
  return true;
}

// The first of the scene's two camera records that is valid and matches one of its viewports.
const FixedWords* find_camera(const Real3dScene& f) {
  // camera_a is tried first and wins when both records match. The result points into the scene and
  // lives only as long as it.
  for (const FixedWords* c : {&f.camera_a, &f.camera_b}) {
    if (!c->valid) continue;
    for (const auto& vp : f.viewports)
      if (vp.camera_matrix_index >= 0 && words_match(*c, vp)) return c;
  }
  return nullptr;
}

Vec3 camera_position(const FixedWords& c) { return {c.floats[0], c.floats[1], c.floats[2]}; }

Affine view_of(const Real3dScene::Viewport& vp) { return affine_from_4x4(vp.camera_matrix); }

// The turn of a bone between two world rotations, from the trace of Ra^T·Rb.
float world_turn(const float* ra, const float* rb) {
  float sum = 0;
  for (int i = 0; i < 9; ++i) sum += ra[i] * rb[i];
  // A sum of 3 gives 0 degrees, 1 gives 90 and -1 gives 180. The clamp keeps a sum rounded
  // slightly past 3 from making acos return NaN.
  return std::acos(std::clamp((sum - 1.0f) / 2.0f, -1.0f, 1.0f)) * kDegreesPerRadian;
}

}  // namespace

const SmoothSwitches& smooth_switches() {
  // A static local is initialised once even if several threads arrive together; changes to the
  // environment after that are not seen.
  static const SmoothSwitches switches = [] {
    SmoothSwitches s;
    s.interp_bodies = std::getenv("QUARREND_INTERP_BODIES") != nullptr;
    s.interp_turns = std::getenv("QUARREND_INTERP_TURNS") != nullptr;
    s.interp_debug = std::getenv("QUARREND_INTERP_DEBUG") != nullptr;
    s.interp_loose = std::getenv("QUARREND_INTERP_LOOSE") != nullptr;
    s.no_billboards = std::getenv("QUARREND_SMOOTH_NO_BILLBOARDS") != nullptr;
    return s;
  }();
  return switches;
}

void ModelLink::reset() {
  // Assigning a fresh ModelLink would give up the vector's buffer, so the buffer is moved out
  // first and handed back empty.
  std::vector<Vec3> keep = std::move(vertex_offsets);
  keep.clear();
  *this = ModelLink{};
  vertex_offsets = std::move(keep);
}

FrameMatch::FrameMatch() : tables(std::make_unique<MatchTables>()) { body_index.fill(-1); }
// Defined here because the header only declares MatchTables, and unique_ptr needs the full type to
// delete it.
FrameMatch::~FrameMatch() = default;

std::array<uint32_t, 6> placement_counts(const FrameMatch& match) {
  std::array<uint32_t, 6> n{};
  // The enum value is the index, so a new placement kind needs a larger array here and in the
  // header.
  for (const ModelLink& l : match.model_links) ++n[size_t(l.placement)];
  return n;
}

bool match_frames(FrameMatch& match, const Real3dScene& a, const Real3dScene& b, bool pair_models) {
  return match_frames(match, a, b, pair_models, smooth_switches(), stdout);
}

// Clears the old match, tests whether the pair can be blended, pairs the viewports, then the
// bodies and draws. The clearing comes before the first test, so a false return leaves no links
// from an earlier pair. a and b are set even then, which lets blend_frames show b unchanged. Both
// scenes must outlive the use of the match.
bool match_frames(FrameMatch& match, const Real3dScene& a, const Real3dScene& b, bool pair_models,
                  const SmoothSwitches& sw, std::FILE* log) {
  match.a = &a;
  match.b = &b;
  match.ready = false;
  match.view_pairs.resize(b.viewports.size());
  for (ViewPair& v : match.view_pairs) v = ViewPair{};
  match.model_links.resize(b.models.size());
  for (ModelLink& l : match.model_links) l.reset();
  match.paired_viewports = 0;
  match.body_pairs.clear();
  match.body_index.fill(-1);

  if (!a.camera_a.valid || !b.camera_a.valid || a.blank || b.blank) return false;
  const FixedWords* ca = find_camera(a);
  const FixedWords* cb = find_camera(b);
  if (!cb || !ca) return false;
  if (ca->area != cb->area) return false;
  // This test is one-sided: entering mode 640 or changing the mode byte within it refuses the
  // pair, while leaving it for another mode does not.
  if (cb->mode == 640 && (ca->mode != 640 || ca->mode_byte != cb->mode_byte)) return false;
  // A camera that moved more than 1 unit counts as a cut. The negated comparison refuses a NaN
  // position too.
  if (!(distance(camera_position(*ca), camera_position(*cb)) <= 1.0f)) return false;

  for (size_t k = 0; k < b.viewports.size(); ++k) {
    const auto& vb = b.viewports[k];
    // A viewport not drawn through the matched camera stays unpaired, and blend_frames leaves its
    // draws as b has them.
    if (vb.camera_matrix_index < 0 || !words_match(*cb, vb)) continue;
    const Real3dScene::Viewport* partner = nullptr;
    // The viewport of a with the same node address is preferred, wherever it stands in a's list.
    // If there is none, the first one drawn through a's camera will do.
    if (k < b.viewport_infos.size()) {
      const uint32_t node = b.viewport_infos[k].node_address;
      for (size_t i = 0; i < a.viewports.size() && !partner; ++i)
        if (a.viewports[i].camera_matrix_index >= 0 && words_match(*ca, a.viewports[i]) &&
            i < a.viewport_infos.size() && a.viewport_infos[i].node_address == node)
          partner = &a.viewports[i];
    }
    // partner cannot be null after this loop: find_camera returned ca because at least one
    // viewport of a matches it.
    for (size_t i = 0; i < a.viewports.size() && !partner; ++i)
      if (a.viewports[i].camera_matrix_index >= 0 && words_match(*ca, a.viewports[i])) partner = &a.viewports[i];

    ViewPair& p = match.view_pairs[k];
    const Affine view_b = view_of(vb);
    if (!decompose_view(view_of(*partner), p.a_view) || !decompose_view(view_b, p.b_view) ||
        p.a_view.d.mirror != p.b_view.d.mirror || !invert3(view_b.r, p.b_inverse3) ||
        !invert_affine(view_b, p.b_inverse_view)) {
      // Wipes what the failed chain had already filled in; only this viewport is lost, not the
      // pair of frames.
      p = ViewPair{};
      continue;
    }
    // A turn above 20 degrees in one viewport refuses the whole pair of frames, even if others
    // were already paired. ready is still false here.
    if (!(turn_between(p.a_view.d.rotation, p.b_view.d.rotation) <= 20.0f)) return false;
    p.a_height_reference = ca->height_reference;
    p.b_height_reference = cb->height_reference;
    p.b_translation = view_b.t;
    p.b_view_matrix = view_b;
    p.paired = true;
    ++match.paired_viewports;
  }
  if (match.paired_viewports == 0) return false;
  // Without pair_models the links stay as_view from the reset, so each draw in a paired viewport
  // just follows its camera.
  match.ready = true;
  if (pair_models) {
    std::vector<uint8_t>& candidates = match.tables->a_view_ok;
    candidates.assign(a.viewports.size(), 0);
    for (size_t i = 0; i < a.viewports.size(); ++i)
      candidates[i] = a.viewports[i].camera_matrix_index >= 0 && words_match(*ca, a.viewports[i]);
    BodyMap map;
    pair_bodies(a, b, map);
    if (sw.interp_bodies) {
      std::fprintf(log, "bodies paired:");
      for (const BodyBones& body : b.body_list) {
        // A bone is 12 floats, 9 of rotation and then its position, hence the 9 added to reach the
        // root's position.
        const float* root = body.bones[0] + 9;
        char who[16];
        if (map[body.id] >= 0)
          std::snprintf(who, sizeof who, "a%d", map[body.id]);
        else
          std::snprintf(who, sizeof who, "none");
        std::fprintf(log, " b%u (%.2f %.2f %.2f) <- %s", body.id, root[0], root[1], root[2], who);
        if (map[body.id] < 0) continue;
        for (const BodyBones& ab : a.body_list) {
          if (ab.id != map[body.id]) continue;
          const float* aroot = ab.bones[0] + 9;
          const float d = distance({root[0], root[1], root[2]}, {aroot[0], aroot[1], aroot[2]});
          int most = 0;
          float most_turn = 0;
          for (int i = 0; i < kBones; ++i) {
            const float turn = world_turn(ab.bones[i], body.bones[i]);
            if (turn > most_turn) most_turn = turn, most = i;
          }
          std::fprintf(log, " (%.2f away, the root turned %.0f, bone %d the most %.0f);", d,
                       world_turn(ab.bones[0], body.bones[0]), most, most_turn);
        }
      }
      std::fprintf(log, "\n");
    }
    match_models(match, map, sw, log);
  }
  return true;
}

// Greedy pairing: collects all pairs of roots closer than 1.5, sorts them by distance and takes
// each whose two bodies are both free. A body left without a partner stays at -1.
void pair_bodies(const Real3dScene& a, const Real3dScene& b, BodyMap& out) {
  out.fill(-1);
  struct Candidate {
    float d;
    uint16_t bi, ai;
  };
  // At most 256 x 256 bodies take part; the lists are the game's 20-slot tables.
  thread_local std::vector<Candidate> candidates;
  candidates.clear();
  const size_t nb = std::min<size_t>(b.body_list.size(), 256), na = std::min<size_t>(a.body_list.size(), 256);
  for (size_t i = 0; i < nb; ++i) {
    const float* rb = b.body_list[i].bones[0] + 9;
    for (size_t j = 0; j < na; ++j) {
      const float* ra = a.body_list[j].bones[0] + 9;
      float d = distance({rb[0], rb[1], rb[2]}, {ra[0], ra[1], ra[2]});
      // Written negated so that a NaN distance is dropped; in the list it would break the ordering
      // that std::sort requires.
      if (!(d < 1.5f)) continue;
      // Favours an unchanged id. At 1.0 from the body with its own id and 0.9 from another, the
      // scores are 0.8 and 0.9, and the id wins. Coming after the range test, the bonus does not
      // widen the 1.5. A score below 0 does no harm, as only the order counts.
      if (b.body_list[i].id == a.body_list[j].id) d -= 0.2f;
      candidates.push_back({d, uint16_t(i), uint16_t(j)});
    }
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& l, const Candidate& r) {
    // Ties are settled by list position, so equal distances give the same pairing on every run.
    return l.d != r.d ? l.d < r.d : l.bi != r.bi ? l.bi < r.bi : l.ai < r.ai;
  });
  // The flags go by position in the body lists, while out is indexed by body id.
  bool b_taken[256] = {}, a_taken[256] = {};
  for (const Candidate& c : candidates) {
    if (b_taken[c.bi] || a_taken[c.ai]) continue;
    b_taken[c.bi] = a_taken[c.ai] = true;
    out[b.body_list[c.bi].id] = a.body_list[c.ai].id;
  }
}

// Turns the id map into the bone data blend_frames needs: each bone's placement relative to its
// parent in both frames, and b's inverse world bones. It clears its own results first, so it can
// be run again on the same match.
void build_body_pairs(FrameMatch& match, const BodyMap& map, const SmoothSwitches& sw, std::FILE* log) {
  const Real3dScene& a = *match.a;
  const Real3dScene& b = *match.b;
  match.body_pairs.clear();
  match.body_index.fill(-1);
  for (const BodyBones& bb : b.body_list) {
    if (map[bb.id] < 0) continue;
    const BodyBones* ab = nullptr;
    for (const BodyBones& cand : a.body_list)
      if (cand.id == map[bb.id]) {
        ab = &cand;
        break;
      }
    if (!ab) continue;
    match.body_pairs.emplace_back();
    BodyPair& pair = match.body_pairs.back();
    Affine inv_a[kBones];
    bool ok = true;
    // Parents come first in bone_parents, so both inverses of the parent are filled in before a
    // child uses them.
    for (int i = 0; i < kBones && ok; ++i) {
      const Affine wa = affine_from_12(ab->bones[i]), wb = affine_from_12(bb.bones[i]);
      if (!invert_affine(wb, pair.inverse_bones_b[i]) || !invert_affine(wa, inv_a[i])) {
        ok = false;
        break;
      }
      const int p = bone_parents[i];
      Affine la = wa, lb = wb;
      if (p >= 0) {
        // The parent's inverse times the bone's world placement gives the local one. Blending
        // locals keeps a limb attached to its parent while both turn.
        la = compose(inv_a[p], wa);
        lb = compose(pair.inverse_bones_b[p], wb);
      }
      if (!decompose(la, pair.local_a[i]) || !decompose(lb, pair.local_b[i]) ||
          pair.local_a[i].mirror != pair.local_b[i].mirror)
        ok = false;
      pair.local_positions_a[i] = la.t;
      pair.local_positions_b[i] = lb.t;
    }
    // One bone that cannot be inverted or decomposed, or whose mirroring differs, drops the whole
    // body. body_index is set only after this test, so it does not point at a removed pair.
    if (!ok) {
      match.body_pairs.pop_back();
      continue;
    }
    match.body_index[bb.id] = int32_t(match.body_pairs.size() - 1);
    if (sw.interp_turns) {
      size_t most = 0;
      float most_turn = 0;
      for (int i = 0; i < kBones; ++i) {
        const float turn = turn_between(pair.local_a[i].rotation, pair.local_b[i].rotation);
        if (turn > most_turn) most_turn = turn, most = size_t(i);
      }
      std::fprintf(log, " turn body %u bone %zu %.0f;", bb.id, most, most_turn);
    }
  }
  if (sw.interp_turns) std::fprintf(log, " (turns of a pair)\n");
}

}  // namespace m3
