// The guessed in-between scene: no game state and no matcher, only the draws of two consecutive
// scenes paired by model address, path and viewport, each pair's eye-space placement blended (the
// camera's motion is inside it). Draws new in b that hang below a corrected draw in the scene
// graph move with it.
#include <vector>

#include "m3/smoothing/match_tables.hpp"

namespace m3 {
namespace {

// Per-thread scratch of guess_between_frames. exact and by_model index the draws of a, offers the
// corrected draws of b. A correction may be used only where state is 1 or 3, since resize keeps
// old values.
struct GuessWork {
  KeyedList exact, by_model, offers;
  std::vector<Affine> correction;
  std::vector<uint8_t> state;  // 0 unpaired, 1 corrected, 2 rejected, 3 inherited
};

// The parts are mixed with xor, so the key serves for comparing and not for unpacking.
uint64_t exact_key(const Real3dScene::ModelDraw& d) {
  return (uint64_t(d.viewport) << 48) ^ (uint64_t(d.model_address) << 24) ^ uint64_t(d.path_hash);
}
uint64_t model_key(const Real3dScene::ModelDraw& d) { return (uint64_t(d.viewport) << 32) | d.model_address; }
uint64_t path_key(const Real3dScene::ModelDraw& d, uint32_t entry) { return (uint64_t(d.viewport) << 32) | entry; }

}  // namespace

bool guess_between_frames(const Real3dScene& a, const Real3dScene& b, float t, Real3dScene& out) {
  out = b;
  if (a.blank || b.blank || a.models.empty() || b.models.empty()) return false;
  thread_local GuessWork w;
  w.exact.clear();
  w.by_model.clear();
  w.offers.clear();
  for (size_t i = 0; i < a.models.size(); ++i) {
    w.exact.add(exact_key(a.models[i]), uint32_t(i));
    w.by_model.add(model_key(a.models[i]), uint32_t(i));
  }
  w.exact.sort();
  w.by_model.sort();
  const size_t nb = b.models.size();
  w.correction.resize(nb);
  w.state.assign(nb, 0);
  size_t corrections = 0;
  for (size_t j = 0; j < nb; ++j) {
    const auto& draw = b.models[j];
    const Affine bm = affine_from_4x4(draw.matrix);
    int32_t partner = -1;
    auto [ef, el] = w.exact.find(exact_key(draw));
    // An exact key is trusted only if one draw of a has it. When several share it or none does,
    // the nearest draw of a with the same model and viewport is taken, measured in eye space. Two
    // draws of b may end up with the same partner.
    if (el - ef == 1) {
      partner = int32_t(ef->order);
    } else {
      float best = 1e30f;
      auto [mf, ml] = w.by_model.find(model_key(draw));
      for (auto* e = mf; e != ml; ++e) {
        const auto& m = a.models[e->order].matrix;
        const Vec3 d = Vec3{m[12], m[13], m[14]} - bm.t;
        const float d2 = dot(d, d);
        if (d2 < best) best = d2, partner = int32_t(e->order);
      }
    }
    if (partner < 0) continue;
    // Set before the tests, so each continue below leaves the draw rejected. That differs from 0:
    // a rejected draw does not inherit a correction later on.
    w.state[j] = 2;
    const Affine am = affine_from_4x4(a.models[size_t(partner)].matrix);
    // Refuses jumps that are large for the distance from the eye. Going from 10 to 14 straight
    // ahead is 4 against a limit of 10.5 and passes; 2 to 10 is 8 against 7.5 and fails. The
    // negated form also refuses NaN.
    if (!(length(bm.t - am.t) <= 0.75f * std::max(length(am.t), length(bm.t)))) continue;
    Decomposition da, db;
    Mat3 binv;
    if (!decompose(am, da) || !decompose(bm, db) || da.mirror != db.mirror || !invert3(bm.r, binv)) continue;
    const Quat q = turn_between(da.rotation, db.rotation) <= 90.0f ? slerp(da.rotation, db.rotation, t) : db.rotation;
    const Affine mt = build_back(q, da.mirror, lerp(da.scale, db.scale, t), lerp(am.t, bm.t, t));
    // b's inverse placement brings an eye-space point into the model's own space, and the blended
    // placement takes it out again.
    w.correction[j] = compose(mt, {binv, -(binv * bm.t)});
    if (!is_finite(w.correction[j])) continue;  // overflowed: not blended
    w.state[j] = 1;
    ++corrections;
  }
  // At least half of b's draws must be corrected: of 7 draws, 3 are too few and 4 suffice. No
  // vertex has moved yet, so out is still a plain copy of b.
  if (2 * corrections < nb) return false;

  for (size_t j = 0; j < nb; ++j) {
    const auto& draw = b.models[j];
    if (w.state[j] != 1 || draw.path_length < 2) continue;
    // Entry 0 is neither offered nor looked up, so sharing only that one does not tie two draws
    // together.
    for (uint32_t e = 1; e < draw.path_length && e < 24; ++e) w.offers.add(path_key(draw, draw.path[e]), uint32_t(j));
  }
  w.offers.sort();
  for (size_t j = 0; j < nb; ++j) {
    const auto& draw = b.models[j];
    if (w.state[j] != 0 || draw.path_length < 2) continue;
    // Searching from the deep end makes the closest shared ancestor win: for path 1, 5, 7, 9 with
    // 5 and 7 on offer, the correction comes from 7. Inherited corrections are not offered on, as
    // the offers are complete by now.
    for (int e = std::min<int>(draw.path_length, 24) - 1; e >= 1; --e) {
      auto [f, l] = w.offers.find(path_key(draw, draw.path[e]));
      if (f == l) continue;
      w.correction[j] = w.correction[f->order];
      w.state[j] = 3;
      break;
    }
  }

  for (size_t j = 0; j < nb; ++j) {
    if (w.state[j] != 1 && w.state[j] != 3) continue;
    const Affine& cj = w.correction[j];
    const auto& draw = b.models[j];
    for (uint32_t pi = 0; pi < draw.polygon_count; ++pi) {
      const size_t poly = size_t(draw.first_polygon) + pi;
      if (poly >= out.polygons.size()) break;
      const auto& pg = out.polygons[poly];
      for (uint32_t vi = 0; vi < pg.vertex_count; ++vi) {
        const size_t at = size_t(pg.first_vertex) + vi;
        if (at >= out.vertices.size()) break;
        auto& vx = out.vertices[at];
        const Vec3 p = cj * Vec3{vx.x, vx.y, vx.z};
        const Vec3 n = cj.r * Vec3{vx.nx, vx.ny, vx.nz};
        if (!is_finite(p) || !is_finite(n)) continue;  // overflowed: stays as b has it
        vx.x = p.x, vx.y = p.y, vx.z = p.z;
        vx.nx = n.x, vx.ny = n.y, vx.nz = n.z;
      }
    }
  }
  return true;
}

}  // namespace m3
