// The in-between scene: a copy of frame b whose vertices, normals and light directions are moved
// by one correction per draw (where the draw stood at t, times where it stands in b inverted). The
// matcher decided how each draw moves; this only evaluates it, once per picture shown.
#include <vector>

#include "m3/smoothing/frame_match.hpp"

namespace m3 {
namespace {

// Scratch of blend_frames, one per thread, reused from picture to picture so the vectors keep
// their capacity. The view entries are indexed by viewport, bones by body pair, correction and
// corrected by draw of b. Entries of unpaired viewports and uncorrected draws may be left from an
// earlier call, so test paired or corrected before reading them.
struct BlendWork {
  std::vector<Affine> view_correction, view_t;
  std::vector<Vec3> eye;
  std::vector<float> heading_t, heading_b;
  std::vector<std::array<Affine, kBones>> bones;
  std::vector<Affine> correction;
  std::vector<uint8_t> corrected;
};

// Corrections may scale, which must not change how long a normal or a light direction is. With v =
// (0, 0, 2) and was of length 1 the factor is 0.5. A v of almost no length comes back unscaled,
// which avoids dividing by zero.
Vec3 keep_length(Vec3 v, Vec3 was) {
  const float len = length(v);
  return len > 1e-12f ? v * (length(was) / len) : v;
}

Affine view_inverse(const ViewPair& p) { return {p.b_inverse3, -(p.b_inverse3 * p.b_translation)}; }

// The result lies within ±180 degrees, so a difference of two headings has to be wrapped before
// use.
float heading_of(const Affine& v) { return std::atan2(-v.r.x.z, -v.r.z.z) * kDegreesPerRadian; }

}  // namespace

void blend_frames(const FrameMatch& match, float t, Real3dScene& out) {
  if (!match.b) return;  // never matched: there is no frame b to copy
  const Real3dScene& b = *match.b;
  // Copying first means that every early return leaves a complete picture, and the steps below
  // only touch what moves.
  out = b;
  if (!match.ready || match.model_links.size() != b.models.size()) return;
  thread_local BlendWork w;
  // The share of the way still to go to b. Slides, vertex offsets and spins are scaled by it: at t
  // = 0.25 three quarters of them still apply, at t = 1 none.
  const float c = 1.0f - t;
  const size_t nv = b.viewports.size();
  w.view_correction.resize(nv);
  w.view_t.resize(nv);
  w.eye.resize(nv);
  w.heading_t.resize(nv);
  w.heading_b.resize(nv);
  for (size_t k = 0; k < nv && k < match.view_pairs.size(); ++k) {
    const ViewPair& p = match.view_pairs[k];
    if (!p.paired) continue;
    Mat3 m = quat_to_matrix(slerp(p.a_view.d.rotation, p.b_view.d.rotation, t));
    // match_frames pairs only views with equal mirror flags, so a's flag holds for both. The flip
    // is put back after the slerp, which works on the rotation alone.
    if (p.a_view.d.mirror) m.x = -m.x;
    const Vec3 s = lerp(p.a_view.d.scale, p.b_view.d.scale, t);
    m = {m.x * s.x, m.y * s.y, m.z * s.z};
    const Vec3 ea = p.a_view.eye, eb = p.b_view.eye;
    // The height is blended relative to each frame's reference, then set on b's. With a's eye at
    // 102 over 100 and b's at 112 over 110 it stays at 112 for any t, where a plain lerp would dip
    // to 107 halfway.
    const Vec3 eye{lerp(ea.x, eb.x, t),
                   lerp(ea.y - p.a_height_reference, eb.y - p.b_height_reference, t) + p.b_height_reference,
                   lerp(ea.z, eb.z, t)};
    const Affine vt{m, -(m * eye)};
    // Takes a point from b's eye space to the world, then through the view at t. The right-hand
    // argument acts first.
    const Affine ck = compose(vt, view_inverse(p));
    w.view_t[k] = vt;
    w.view_correction[k] = ck;
    w.eye[k] = eye;
    auto& vp = out.viewports[k];
    const Vec3 l{vp.dir_x, vp.dir_y, vp.dir_z};
    const Vec3 nl = keep_length(ck.r * l, l);
    vp.dir_x = nl.x, vp.dir_y = nl.y, vp.dir_z = nl.z;
    w.heading_t[k] = heading_of(vt);
    w.heading_b[k] = heading_of(p.b_view_matrix);
  }

  w.bones.resize(match.body_pairs.size());
  for (size_t i = 0; i < match.body_pairs.size(); ++i) {
    const BodyPair& bp = match.body_pairs[i];
    auto& out_bones = w.bones[i];
    // bone_parents lists each parent before its children, so the parent's world placement at t is
    // ready when a child needs it.
    for (int bone = 0; bone < kBones; ++bone) {
      const Decomposition& la = bp.local_a[bone];
      const Decomposition& lb = bp.local_b[bone];
      // A bone that turns more than 90 degrees takes b's rotation at once; its scale and position
      // still blend.
      const Quat q = turn_between(la.rotation, lb.rotation) <= 90.0f ? slerp(la.rotation, lb.rotation, t) : lb.rotation;
      const Affine local = build_back(q, la.mirror, lerp(la.scale, lb.scale, t),
                                      lerp(bp.local_positions_a[bone], bp.local_positions_b[bone], t));
      const int parent = bone_parents[bone];
      out_bones[size_t(bone)] = parent >= 0 ? compose(out_bones[size_t(parent)], local) : local;
    }
  }

  const size_t nm = b.models.size();
  w.correction.resize(nm);
  w.corrected.assign(nm, 0);
  for (size_t j = 0; j < nm; ++j) {
    const auto& draw = b.models[j];
    const size_t v = draw.viewport;
    if (v >= nv || v >= match.view_pairs.size() || !match.view_pairs[v].paired) continue;
    const ViewPair& p = match.view_pairs[v];
    const ModelLink& link = match.model_links[j];
    const Affine& cv = w.view_correction[v];
    const Affine& vt = w.view_t[v];
    // as_view and like_model keep this camera correction for now; the second loop swaps in the
    // other draw's for like_model.
    Affine cj = cv;
    switch (link.placement) {
      case Placement::as_view:
      case Placement::like_model:
        break;
      case Placement::slide: {
        Affine shift = identity_affine();
        shift.t = link.slide * c;
        cj = compose(compose(vt, shift), view_inverse(p));
        break;
      }
      case Placement::on_bone:
        // With an index out of range the draw falls back to its camera's correction. Otherwise its
        // points go from b's eye space to the world, into the bone's space in b, and out through
        // the bone and the view at t.
        if (link.body_pair < w.bones.size() && link.bone < uint32_t(kBones))
          cj = compose(compose(compose(vt, w.bones[link.body_pair][link.bone]),
                               match.body_pairs[link.body_pair].inverse_bones_b[link.bone]),
                       view_inverse(p));
        break;
      case Placement::blend: {
        const Affine wt =
            build_back(slerp(link.a_world.rotation, link.b_world.rotation, t), link.a_world.mirror,
                       lerp(link.a_world.scale, link.b_world.scale, t), lerp(link.a_position, link.b_position, t));
        cj = compose(compose(compose(vt, wt), link.b_inverse_world), view_inverse(p));
        break;
      }
      case Placement::effect: {
        const Vec3 at = lerp(link.a_position, link.b_position, t);
        if (!link.anchored) {
          cj = identity_affine();
          // Without an anchor the sprite is only moved, from its eye-space position in b to where
          // the blended position appears at t.
          cj.t = vt * at - Vec3{draw.matrix[12], draw.matrix[13], draw.matrix[14]};
        } else {
          const Vec3 pt = vt * step_toward(at, link.pull, w.eye[v]);
          const float angle = -(wrap_degrees(link.b_heading - link.a_heading) + link.spin_step) * c -
                              wrap_degrees(w.heading_t[v] - w.heading_b[v]);
          const Mat3 r = roll_matrix(angle);
          // The translation is chosen so that the anchor, less the remaining part of
          // rebuilt_offset, lands exactly on pt whatever the roll.
          cj = {r, pt - r * (link.anchor - link.rebuilt_offset * c)};
        }
        break;
      }
    }
    // A correction that overflowed leaves the draw as b has it.
    w.correction[j] = cj;
    w.corrected[j] = is_finite(cj) ? 1 : 0;
  }

  // Needs a loop of its own because a like_model draw may name a draw that comes later in the
  // list. The link is followed one step only.
  for (size_t j = 0; j < nm; ++j) {
    if (!w.corrected[j]) continue;
    const ModelLink& link = match.model_links[j];
    const Affine* cp = &w.correction[j];
    if (link.placement == Placement::like_model) {
      if (link.other_model >= nm || !w.corrected[link.other_model]) continue;
      cp = &w.correction[link.other_model];
    }
    const Affine& cj = *cp;
    const auto& draw = b.models[j];
    // Far-off values from game memory can still overflow on the way; a draw where one did is put
    // back as b has it. x - x is 0 for a finite x and NaN otherwise, so one sum tells.
    float overflow = 0;
    // Pass 0 moves the vertices and sums up overflow; pass 1 runs only if the sum is not 0 and
    // restores them from b. NaN compares unequal to 0, so this needs standard floating-point
    // rules.
    for (int pass = 0; pass < 2; ++pass) {
      size_t k = 0;
      for (uint32_t pi = 0; pi < draw.polygon_count; ++pi) {
        const size_t poly = size_t(draw.first_polygon) + pi;
        if (poly >= out.polygons.size()) break;
        const auto& pg = out.polygons[poly];
        for (uint32_t vi = 0; vi < pg.vertex_count; ++vi) {
          const size_t at = size_t(pg.first_vertex) + vi;
          if (at >= out.vertices.size()) break;
          auto& vx = out.vertices[at];
          if (pass == 1) {
            vx = b.vertices[at];
            continue;
          }
          Vec3 pos{vx.x, vx.y, vx.z};
          // Offsets follow the order in which the draw's polygons are walked, not scene vertex
          // indices, and are added in b's eye space before the correction. Vertices past the
          // list's end get none.
          if (k < link.vertex_offsets.size()) pos = pos + link.vertex_offsets[k] * c;
          ++k;
          pos = cj * pos;
          const Vec3 n{vx.nx, vx.ny, vx.nz};
          const Vec3 nn = keep_length(cj.r * n, n);
          overflow += (pos.x - pos.x) + (pos.y - pos.y) + (pos.z - pos.z) + (nn.x - nn.x) + (nn.y - nn.y) +
                      (nn.z - nn.z);
          vx.x = pos.x, vx.y = pos.y, vx.z = pos.z;
          vx.nx = nn.x, vx.ny = nn.y, vx.nz = nn.z;
        }
      }
      if (overflow == 0) break;
    }
  }
}

}  // namespace m3
