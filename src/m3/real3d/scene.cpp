/*
 * Resets the scene record between pictures and answers two questions about a finished one.
 * pick_lights reduces the viewport list to one dimming viewport and one light with its matching
 * viewport, as indices into `viewports` that hold only while that list is unchanged. is_flat_quad
 * tests four corners on their own and uses no scene state.
 */
#include "m3/real3d/scene.hpp"

#include <algorithm>
#include <cmath>

namespace m3 {

// The size is also fixed in the header's declaration, so a new counter needs both changed along
// with its row here.
const CounterName scene_counter_names[10] = {
    {"viewports_built", &Real3dScene::Counters::viewports_built},
    {"nodes_visited", &Real3dScene::Counters::nodes_visited},
    {"models_placed", &Real3dScene::Counters::models_placed},
    {"polygons_seen", &Real3dScene::Counters::polygons_seen},
    {"models_from_polygon_ram", &Real3dScene::Counters::models_from_polygon_ram},
    {"nodes_hidden", &Real3dScene::Counters::nodes_hidden},
    {"nodes_beyond_lod", &Real3dScene::Counters::nodes_beyond_lod},
    {"nodes_culled", &Real3dScene::Counters::nodes_culled},
    {"models_faded_out", &Real3dScene::Counters::models_faded_out},
    {"viewports_with_spot", &Real3dScene::Counters::viewports_with_spot},
};

// Each field is reset by hand; one added to the scene but not here would carry over into the next
// picture.
void Real3dScene::clear() {
  viewports.clear();
  polygons.clear();
  vertices.clear();
  models.clear();
  blank = 0;
  keep_empty = 0;
  camera_a = FixedWords{};
  camera_b = FixedWords{};
  body_list.clear();
  second_body_list.clear();
  bodies_put_down.clear();
  effects.clear();
  effects_before.clear();
  counters = Counters{};
  viewport_infos.clear();
}

SceneLightPick pick_lights(const Real3dScene& scene) {
  SceneLightPick pick;
  const auto& vps = scene.viewports;
  float best = 1.0f;

  // The dim viewport: the lowest level that has any viewport decides.
  int32_t dim = -1;
  // The first level holding a viewport ends the search even if none there qualifies. Among those
  // that do, the smallest w37_b2 below 1 wins: 0.75 and 0.25 give a dim_alpha of 0.75, and no
  // candidate gives 0.
  for (int32_t p = 0; p < 4; ++p) {
    bool any = false;
    for (size_t k = 0; k < vps.size(); ++k) {
      const auto& v = vps[k];
      if (v.priority != p) continue;
      any = true;
      if (v.w32_b0 <= 0 && (v.w35_abs > 0 || v.w37_lo > 0) && v.w37_b2 < best) {
        dim = int32_t(k);
        best = v.w37_b2;
      }
    }
    if (any) break;
  }
  pick.dim_viewport = dim;
  pick.dim_alpha = 1.0f - best;

  // Unlike the dim search, this passes over levels without a positive w32_b0. The largest value in
  // the first level that has one wins, and a tie keeps the earlier viewport.
  int32_t light = -1;
  for (int32_t p = 0; p < 4 && light < 0; ++p)
    for (size_t k = 0; k < vps.size(); ++k)
      if (vps[k].priority == p && vps[k].w32_b0 > 0 && (light < 0 || vps[k].w32_b0 > vps[size_t(light)].w32_b0))
        light = int32_t(k);
  if (light < 0) return pick;
  pick.light_viewport = light;
  if (!scene.keep_empty && scene.polygons.empty()) {
    pick.light_viewport = -1;
    return pick;
  }

  const auto& l = vps[size_t(light)];
  // Takes the first viewport of any level, the light itself included, whose colour is exactly
  // equal and which meets either test below. If none does, the light is withdrawn too, so
  // light_viewport and light_match are set together or not at all.
  for (size_t k = 0; k < vps.size(); ++k) {
    const auto& v = vps[k];
    if (v.colour_r != l.colour_r || v.colour_g != l.colour_g || v.colour_b != l.colour_b) continue;
    const bool lit = v.mask_b[0] > 0 || v.mask_b[1] > 0 || v.mask_b[2] > 0;
    if (v.w35_abs > 0 || v.w37_lo > 0 || v.w36_b0 > 0) {
      pick.light_match = int32_t(k);
      pick.light_match_on = 0;
      pick.light_match_level = lit && v.w36_b2 > 0 ? 0.0f : v.w36_b2;
      return pick;
    }
    if (lit && v.w36_b2 > 0) {
      pick.light_match = int32_t(k);
      pick.light_match_on = 1;
      pick.light_match_level = v.w36_b2;
      return pick;
    }
  }
  pick.light_viewport = -1;
  return pick;
}

namespace {

struct V3 {
  double x, y, z;
};
V3 sub(const Real3dScene::Vertex& a, const Real3dScene::Vertex& b) {
  return {double(a.x) - b.x, double(a.y) - b.y, double(a.z) - b.z};
}
double dot(const V3& a, const V3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

}  // namespace

// Writes q3 - q0 as alpha * (q1 - q0) + beta * (q2 - q0) by least squares, then checks that
// position and attributes both follow it. The unit square (0,0), (1,0), (1,1), (0,1) gives alpha
// -1 and beta 1, so q3 should carry c0 - c1 + c2.
bool is_flat_quad(const Real3dScene::Vertex& q0, const Real3dScene::Vertex& q1, const Real3dScene::Vertex& q2,
                  const Real3dScene::Vertex& q3) {
  const V3 e1 = sub(q1, q0), e2 = sub(q2, q0), e3 = sub(q3, q0);
  const double a11 = dot(e1, e1), a22 = dot(e2, e2), a12 = dot(e1, e2);
  const double det = a11 * a22 - a12 * a12;
  // Zero means q0, q1 and q2 lie on one line or coincide, and so span no plane.
  if (det == 0) return false;
  const double s = dot(e1, e3), t = dot(e2, e3);
  const double alpha = (s * a22 - a12 * t) / det;
  const double beta = (t * a11 - a12 * s) / det;
  const V3 r{e3.x - alpha * e1.x - beta * e2.x, e3.y - alpha * e1.y - beta * e2.y, e3.z - alpha * e1.z - beta * e2.z};
  // Both sides are squared lengths, so 1e-8 allows q3 to be off the plane by 1e-4 of the longest
  // distance from q0.
  if (std::max({dot(e3, e3), a11, a22}) * 1e-8 < dot(r, r)) return false;
  const float Real3dScene::Vertex::*attributes[6] = {&Real3dScene::Vertex::u,     &Real3dScene::Vertex::v,
                                                     &Real3dScene::Vertex::shade, &Real3dScene::Vertex::nx,
                                                     &Real3dScene::Vertex::ny,    &Real3dScene::Vertex::nz};
  for (auto a : attributes) {
    const double c0 = q0.*a, c1 = q1.*a, c2 = q2.*a, c3 = q3.*a;
    const double predicted = c0 + (c1 - c0) * alpha + (c2 - c0) * beta;
    // The tolerance grows with the largest corner value but never drops below 1e-4: texel
    // coordinates near 2000 may be off by 0.2, a normal component by 0.0001.
    const double limit = std::max({1.0, std::fabs(c0), std::fabs(c1), std::fabs(c2), std::fabs(c3)}) * 1e-4;
    if (std::fabs(predicted - c3) > limit) return false;
  }
  return true;
}

}  // namespace m3
