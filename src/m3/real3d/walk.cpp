// The walk of culling RAM: the viewport list, each viewport's fields, and the tree of culling nodes
// below its root, down to the model placements. Floats are the guest's bits, so NaN and infinities
// arrive; every comparison below is written the way round that decides what a NaN does.
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "m3/real3d/scene_builder.hpp"

namespace m3 {

namespace {

float as_float(uint32_t w) {
  return std::bit_cast<float>(w);
}

// A 16-bit float: a 6-bit exponent and a 10-bit mantissa placed over 1.0's bits.
float half_float(uint32_t h) {
  // The sign-extended value moves 13 bits up and is added to the bits of 1.0: 0 gives 1, 0x0400
  // gives 2 and 0xFC00 gives 0.5. No input reaches the sign or the infinities, so the result is
  // positive and finite.
  return as_float(0x3F800000u + uint32_t(int32_t(int16_t(h)) * 8192));
}

float byte_of(uint32_t w, int k) {
  return float((w >> (8 * k)) & 0xFF) / 255.0f;
}

float clamp01(float v) {
  if (!(v >= 0)) return 0;  // NaN too
  return v > 1 ? 1 : v;
}

// One FNV step over a whole word. The order of the steps matters, so a hash stands for the path
// from a viewport down to a node, not for the set of nodes on it.
uint32_t fnv_step(uint32_t value, uint32_t hash) {
  return (value ^ hash) * 16777619u;
}

}  // namespace

// out = a x b, four columns of four; out may be a or b.
static void multiply(const float* a, const float* b, float* out) {
  // The product is gathered here first, so writing out can't disturb an input that is still being
  // read.
  float r[16];
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row)
      r[c * 4 + row] = a[0 * 4 + row] * b[c * 4 + 0] + a[1 * 4 + row] * b[c * 4 + 1] + a[2 * 4 + row] * b[c * 4 + 2] +
                       a[3 * 4 + row] * b[c * 4 + 3];
  std::memcpy(out, r, sizeof r);
}

// The table holds the translation in words 0 to 2 and then the rotation row by row, while Matrix
// is stored by columns: row 0, words 3 to 5, lands in m[0], m[4] and m[8].
Real3dSceneBuilder::Matrix Real3dSceneBuilder::table_matrix(uint32_t n) const {
  uint32_t w[12];
  for (uint32_t k = 0; k < 12; ++k) w[k] = device_->read_cull(matrix_table_ + 12 * n + k);
  Matrix m{};
  m.m[0] = as_float(w[3]), m.m[1] = as_float(w[6]), m.m[2] = as_float(w[9]);
  m.m[4] = as_float(w[4]), m.m[5] = as_float(w[7]), m.m[6] = as_float(w[10]);
  m.m[8] = as_float(w[5]), m.m[9] = as_float(w[8]), m.m[10] = as_float(w[11]);
  m.m[12] = as_float(w[0]), m.m[13] = as_float(w[1]), m.m[14] = as_float(w[2]), m.m[15] = 1;
  return m;
}

// The index counts from the current viewport's LOD table, where a node's LOD number takes eight
// words: four pairs of a threshold and a fade slope.
float Real3dSceneBuilder::lod_word(uint32_t index) const {
  return as_float(device_->read_cull(lod_table_ + index));
}

// Works in two passes: the walk collects placements, then their polygons are built in drawing
// order. The colour table base and the model cache are not reset here, so both carry over to the
// next build.
void Real3dSceneBuilder::build(const Real3d& device, Real3dScene& scene) {
  scene.clear();
  scene.keep_empty = keep_empty_;
  scene.blank = device.blank;
  placements_.clear();
  groups_.clear();
  node_budget_ = 0;
  polygons_looked_ = 0;
  node_tag_ = -1;
  if (device.blank) return;
  device_ = &device;
  scene_ = &scene;
  if (!cache_) cache_ = std::make_shared<ModelCache>();
  walk_viewports();

  // Priority is a two-bit field, so four rounds reach each viewport; within a priority the list
  // order holds. groups_ runs parallel to scene.viewports, which is why one index j serves both.
  for (int32_t p = 0; p < 4; ++p)
    for (size_t j = 0; j < scene.viewports.size(); ++j) {
      if (scene.viewports[j].priority != p) continue;
      for (uint32_t k = 0; k < groups_[j].count; ++k) {
        const Placement& pl = placements_[groups_[j].first + k];
        Real3dScene::ModelDraw draw;
        draw.model_address = pl.model_address;
        draw.path_hash = pl.path_hash;
        draw.viewport = uint16_t(j);
        std::memcpy(draw.matrix, pl.matrix.m, sizeof draw.matrix);
        // The range is measured around build_polygons, so a draw's polygons are contiguous. A
        // placement that yields none still keeps its draw, with a count of 0.
        draw.first_polygon = uint32_t(scene.polygons.size());
        build_polygons(uint16_t(j), pl);
        draw.polygon_count = uint32_t(scene.polygons.size()) - draw.first_polygon;
        std::memcpy(draw.path, pl.path, sizeof draw.path);
        draw.path_length = pl.path_length;
        draw.node_tag = pl.node_tag;
        scene.models.push_back(draw);
      }
    }
  // Both belong to the caller and are used during the build alone.
  device_ = nullptr;
  scene_ = nullptr;
}

void Real3dSceneBuilder::walk_viewports() {
  Real3dScene& scene = *scene_;
  uint32_t address = 0x800000;
  for (uint32_t count = 0; count < max_viewports; ++count) {
    // The pointer is cut to 24 bits before the test for 0, so a next word with nothing but high
    // bits set ends the list too. A list that loops is ended by max_viewports.
    address &= 0xFFFFFF;
    const uint32_t* V = address ? device_->cull_span(address, 38) : nullptr;
    if (!V) return;
    Real3dScene::Viewport vp;
    vp.priority = int32_t((V[0] >> 3) & 3);

    // The rectangle and the projection window.
    const float d = float(V[20] & 0xFFFF) * 0.25f;
    // Sizes come in quarter pixels and offsets in sixteenths. The width is rounded to the nearest
    // pixel, 100.5 to 101, while the height is cut down.
    const float e = std::trunc(d + 0.5f);
    const float J = float(V[20] >> 16) * 0.25f;
    const float x0 = float(V[26] & 0xFFFF) * 0.0625f;
    const float K = 384.0f - (float(V[26] >> 16) * 0.0625f + J);
    float x = std::trunc(x0);
    const float y = 384.0f - std::trunc(J) - std::trunc(K);
    float width = e;
    // The window's edges at distance 1: a scale of 1 and a centre of 0.5 give -0.5 to 0.5.
    float left = -as_float(V[11]) / as_float(V[8]);
    float right = (1.0f - as_float(V[11])) / as_float(V[8]);
    // Rounding the width widens or narrows the window by the same ratio, so the size of a pixel in
    // the window stays as it was.
    if (d > 0 && d != e) right = left + (right - left) * e / d;
    const float top = as_float(V[10]) / as_float(V[9]);
    const float bottom = -(1.0f - as_float(V[10])) / as_float(V[9]);

    const float S = float(extra_width_);
    // Extra columns go to viewports that span the picture's height, and to the sides where they
    // touch its edge. With 100 extra, a full one of 496 starts at -100 and is 696 wide; P, the
    // window per pixel, extends the window to match.
    if (extra_width_ > 0 && y == 0 && std::trunc(J) >= 383) {
      const float P = (right - left) / e;
      if (x > 0 && e >= 1 && x + e >= 495) {
        width = e + S;
        right += P * S;
      } else if (x == 0 && e >= 495) {
        x = -S;
        width = 496 + 2 * S;
        left = left - P * S;
        right = left + P * (496 + 2 * S);
      } else if (x == 0 && e < 495 && e >= 1) {
        x = -S;
        width = e + S;
        left = left - P * S;
      }
    }
    for (int k = 0; k < 8; ++k) planes_[k] = as_float(V[12 + k]);
    // These two factors weigh x in the culling test. Dividing them by the gain in width opens the
    // side planes, or nodes in the added columns would be culled.
    if (width != e) {
      planes_[1] /= width / e;
      planes_[5] /= width / e;
    }

    vp.spot_x = float(int16_t(V[30] & 0xFFFF)) / 8.0f;
    if (shift_pixels_ > 0 && address == shift_node_ && vp.priority == shift_priority_ && width > 0) {
      const float T = float(shift_pixels_);
      // A viewport as wide as the picture stays put and has its window moved the other way, which
      // shifts the contents right without baring a strip at the left. A narrower one moves as a
      // rectangle, together with its spot.
      if (x <= 0 && x + width >= 495) {
        const float step = (right - left) / width * T;
        left -= step;
        right -= step;
      } else {
        x += T;
        vp.spot_x += T;
      }
    }
    vp.x = x;
    vp.y = y;
    vp.width = width;
    vp.height = std::trunc(J);
    vp.left = left;
    vp.right = right;
    vp.bottom = bottom;
    vp.top = top;

    vp.lod_w3 = as_float(V[3]);
    vp.dir_x = as_float(V[5]);
    vp.dir_y = -as_float(V[6]);
    vp.dir_z = -as_float(V[4]);
    vp.w7_level = clamp01(as_float(V[7]));
    vp.w36_b1 = byte_of(V[36], 1);
    vp.colour_r = byte_of(V[34], 2);
    vp.colour_g = byte_of(V[34], 1);
    vp.colour_b = byte_of(V[34], 0);
    vp.w37_b2 = byte_of(V[37], 2);
    vp.tint_r = vp.colour_r * vp.w37_b2;
    vp.tint_g = vp.colour_g * vp.w37_b2;
    vp.tint_b = vp.colour_b * vp.w37_b2;
    const float w35 = std::fabs(as_float(V[35]));
    // NaN fails the comparison and becomes 0, as do values of 99999 and above.
    vp.w35_abs = w35 < 99999.0f ? w35 : 0.0f;
    vp.w37_lo = float(int16_t(V[37] & 0xFFFF)) / 255.0f;
    vp.w36_b2 = byte_of(V[36], 2);
    vp.spot_y = float(int16_t(V[29] & 0xFFFF)) / 8.0f;
    // The maximum with 1 keeps a size of 0 from dividing by zero; it yields 2047.
    vp.spot_w = std::round(2047.0f / float(std::max<uint32_t>(1, V[30] >> 16)));
    vp.spot_h = std::round(2047.0f / float(std::max<uint32_t>(1, V[29] >> 16)));
    vp.inv_w33 = 1.0f / as_float(V[33]);
    const float w31 = as_float(V[31]);
    vp.spot_range_w31 = std::isnan(w31) ? 0.0f : w31;
    bool any_mask = false;
    for (int k = 0; k < 3; ++k) {
      vp.mask_a[k] = float((V[32] >> (13 - k)) & 1);
      vp.mask_b[k] = float((V[32] >> (10 - k)) & 1);
      any_mask = any_mask || vp.mask_a[k] == 1 || vp.mask_b[k] == 1;
    }
    // A word 33 of 0 or NaN makes the inverse infinite or NaN, and the spot is then off whatever
    // the masks say.
    vp.spot_on = any_mask && std::isfinite(vp.inv_w33) && std::fabs(vp.inv_w33) < 1e30f;
    vp.w32_b0 = byte_of(V[32], 0);
    vp.w36_b0 = byte_of(V[36], 0);
    if (vp.spot_on && vp.spot_range_w31 != 0) ++scene.counters.viewports_with_spot;

    matrix_table_ = V[22] & 0xFFFFFF;
    lod_table_ = V[23] & 0xFFFFFF;
    // Nodes inherit this state, so it starts afresh for each viewport. colour_base_ is left out:
    // it keeps the value of the last node that set it.
    texture_x_ = texture_y_ = texture_page_ = 0;
    no_cull_ = 0;
    scale_ = 1.0f;
    fade_ = 1.0f;

    // The starting matrix sends (x, y, z) to (y, -z, -x).
    static constexpr float m0[16] = {0, 0, -1, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 1};
    const uint32_t n = V[21] & 0xFFF;
    if (n != 0) {
      const Matrix t = table_matrix(n);
      // Inverts the matrix by transposing the rotation and turning the negated translation through
      // it, which holds for a rotation without scaling. Number 0 takes the other branch, where the
      // matrix is applied as it is.
      Matrix inv{};
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) inv.m[c * 4 + r] = t.m[r * 4 + c];
      for (int r = 0; r < 3; ++r)
        inv.m[12 + r] = -(inv.m[0 * 4 + r] * t.m[12] + inv.m[1 * 4 + r] * t.m[13] + inv.m[2 * 4 + r] * t.m[14]);
      inv.m[15] = 1;
      std::memcpy(base_rotation_.m, m0, sizeof m0);
      multiply(m0, inv.m, current_.m);
    } else {
      const Matrix t = table_matrix(0);
      multiply(m0, t.m, current_.m);
      base_rotation_ = current_;
    }
    // Billboards take their rotation from here, so a translation left in would move them.
    base_rotation_.m[12] = base_rotation_.m[13] = base_rotation_.m[14] = 0;
    base_rotation_.m[15] = 1;

    // The camera: the root node's own matrix over the starting one.
    const uint32_t root = V[2];
    const uint32_t* R = nullptr;
    // The camera is read just from a root that is a plain node: bit 24 would make it a model and
    // bit 26 a list.
    if ((root & 0xFFFFFF) && !(root & (1u << 24)) && !(root & (1u << 26))) R = device_->cull_span(root, 4);
    // The same choice as in visit: a node with its own translation, bit 0x10, doesn't use its
    // matrix number.
    if (R && (R[0] & 3) && !(R[0] & 0x10) && (R[3] & 0xFFF)) {
      const uint32_t N = R[3] & 0xFFF;
      vp.camera_matrix_index = int32_t(N);
      multiply(current_.m, table_matrix(N).m, vp.camera_matrix);
      for (uint32_t k = 0; k < 12; ++k) vp.camera_matrix_words[k] = device_->read_cull(matrix_table_ + 12 * N + k);
    }

    // Seeding with the viewport's address gives one node different hashes under different
    // viewports.
    path_hash_ = fnv_step(address, 0x811C9DC5u);
    path_.assign(1, path_hash_);

    const uint32_t before = uint32_t(placements_.size());
    // A viewport that is switched off or has no area isn't walked, yet it is recorded below with
    // no placements, so the indexes of the three lists stay in step.
    if (!(V[0] & 0x20) && vp.width > 0 && as_float(V[8]) != 0 && as_float(V[9]) != 0 && vp.height >= 1) follow(root, 0);

    Real3dScene::ViewportInfo info;
    info.priority = vp.priority;
    info.x = vp.x;
    info.y = vp.y;
    info.width = vp.width;
    info.height = vp.height;
    info.node_address = address;
    info.camera_matrix_number = int32_t(n);
    info.model_count = int32_t(placements_.size() - before);
    info.disabled = (V[0] >> 5) & 1;
    for (int k = 0; k < 4; ++k) info.words_29_32[k] = V[29 + k];
    info.word_33 = V[33];
    scene.viewports.push_back(vp);
    groups_.push_back({before, uint32_t(placements_.size()) - before});
    scene.viewport_infos.push_back(info);
    ++scene.counters.viewports_built;

    if (V[1] == 0x1000000) return;
    address = V[1];
  }
}

// Gathers the chain on node_stack_ and then visits it from the back: A, B, C are visited as C, B,
// A. The stack is shared with the nested calls, and entry marks where this chain's part begins.
void Real3dSceneBuilder::walk_chain(uint32_t address, uint32_t depth) {
  // The budget is charged for the first node here and for each later one when its next pointer is
  // taken. It bounds a chain that runs in a circle; the depth limit bounds nesting.
  if (depth > max_depth || ++node_budget_ > max_nodes) return;
  const size_t entry = node_stack_.size();
  uint32_t a = address & 0xFFFFFF;
  for (;;) {
    const uint32_t* N = device_->cull_span(a, 10);
    if (!N || !(N[0] & 3)) break;
    // A hidden node ends the chain, so the nodes after it are dropped as well.
    if ((N[0] & 0x300) == 0x300) {
      ++scene_->counters.nodes_hidden;
      break;
    }
    ++scene_->counters.nodes_visited;
    node_stack_.push_back(a);
    // Tested after the push, so this node is still visited and the chain merely stops behind it.
    if ((N[0] & 7) == 6 && !(N[0] & (1u << 28))) break;
    const uint32_t next = N[8] & 0x1FFFFFF;
    if ((N[8] & (1u << 24)) || next == 0 || ++node_budget_ > max_nodes) break;
    a = next;
  }
  while (node_stack_.size() > entry) {
    const uint32_t node = node_stack_.back();
    node_stack_.pop_back();
    visit(node, depth);
  }
}

void Real3dSceneBuilder::visit(uint32_t a, uint32_t depth) {
  const uint32_t* N = device_->cull_span(a, 10);
  if (!N) return;  // the chain walk read it just now
  // Twenty bits gathered from three words: 0x23000 is 1 << 17, 1 << 13 and 0x1000. It isn't among
  // the values restored at the end, so it holds for nodes visited later, even in the next build.
  if (N[0] & 4) colour_base_ = ((N[8] >> 25) << 17 | (N[7] >> 28) << 13 | (N[3] >> 19)) & 0xFFFFF;

  // What a node changes holds for its subtree alone. These copies are put back at the end, so a
  // return placed in between would leak this node's state into its siblings.
  const int32_t saved_tx = texture_x_, saved_ty = texture_y_, saved_page = texture_page_;
  const uint8_t saved_no_cull = no_cull_;
  const float saved_scale = scale_, saved_fade = fade_;
  const uint32_t saved_hash = path_hash_;
  const int32_t saved_tag = node_tag_;
  const Matrix saved_current = current_;

  if (tag_map_) {
    const auto it = tag_map_->find(a & 0xFFFFFF);
    if (it != tag_map_->end()) node_tag_ = int32_t(it->second);
  }
  path_hash_ = fnv_step(a, path_hash_);
  path_.push_back(path_hash_);

  // Replaces the inherited texture offset instead of adding to it; without bit 15 the parent's
  // stays.
  if (N[2] & 0x8000) {
    texture_x_ = int32_t(((N[2] >> 7) & 0x3F) * 32);
    texture_y_ = int32_t((N[2] & 0x1F) * 32);
    texture_page_ = int32_t((N[2] >> 14) & 1);
  }
  // The two lowest bits are flags and are masked off the float: 0x40000003 means a scale of 2 with
  // culling off. The scale replaces the parent's.
  if (N[1] & 1) scale_ = as_float(N[1] & ~3u);
  if (N[1] & 2) no_cull_ = 1;

  if (N[0] & 0x10) {
    float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, as_float(N[4]), as_float(N[5]), as_float(N[6]), 1};
    multiply(current_.m, t, current_.m);
  } else if (N[3] & 0xFFF) {
    multiply(current_.m, table_matrix(N[3] & 0xFFF).m, current_.m);
  }

  if (N[0] & 0x80) {
    // Billboard: keep the position and the axes' sizes, take the viewport's starting rotation.
    const float* c = current_.m;
    float rows[3][3];
    for (int r = 0; r < 3; ++r) {
      float v[3] = {c[0 * 4 + r], c[1 * 4 + r], c[2 * 4 + r]};
      const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      // An axis of length 0 stays 0 instead of turning into NaN.
      if (len != 0)
        for (float& x : v) x /= len;
      std::memcpy(rows[r], v, sizeof v);
    }
    float A[16] = {};
    // Multiplies the axes by their own unit directions, which leaves just their lengths on the
    // diagonal when they are at right angles: a rotated matrix of size 2 becomes 2 times identity.
    for (int k = 0; k < 3; ++k)
      for (int r = 0; r < 3; ++r)
        A[k * 4 + r] = c[0 * 4 + r] * rows[k][0] + c[1 * 4 + r] * rows[k][1] + c[2 * 4 + r] * rows[k][2];
    for (int r = 0; r < 4; ++r) A[12 + r] = c[12 + r];
    multiply(A, base_rotation_.m, current_.m);
  }

  const float x = current_.m[12], y = current_.m[13], z = current_.m[14];
  const float R = half_float(N[9] & 0xFFFF) * scale_;
  const float* P = planes_;
  // The node's origin and radius are tested against four planes. A NaN makes a comparison false,
  // so such a node doesn't count as outside.
  const bool outside =
      P[0] * z - P[1] * x > R || P[2] * z + P[3] * y > R || P[4] * z - P[5] * x > R || P[6] * z + P[7] * y > R;
  // 127 means the node has no LOD entry; other numbers pick eight words of the table.
  const uint32_t F = (N[3] >> 12) & 0x7F;
  const uint32_t G = F * 8;
  const uint32_t c = N[7] & 0x7FFFFFF;
  const bool lod_table = N[0] & 8;

  bool select = false;
  // Stands for a node as near as can be, so one that isn't culled by distance picks its most
  // detailed level.
  float H = FLT_MAX;
  if (!no_cull_) {
    if (F == 127) {
      if (outside)
        ++scene_->counters.nodes_culled;
      else if (lod_table)
        select = true;
      else
        follow(c, depth + 1);
    } else {
      const float dist = std::sqrt(x * x + y * y + z * z);
      // The size seen from the viewer: 2 at distance 8 gives 0.25. Distance 0 gives infinity, cut
      // to FLT_MAX below, and NaN becomes 0.
      H = scale_ * half_float(N[9] >> 16) / dist;
      if (!(H >= 0)) H = 0;
      if (H > FLT_MAX) H = FLT_MAX;
      if (outside)
        ++scene_->counters.nodes_culled;
      else if (!(lod_word(G + 6) <= H))
        ++scene_->counters.nodes_beyond_lod;
      else
        select = true;
    }
  } else if (F == 127 && !lod_table) {
    follow(c, depth + 1);
  } else {
    select = true;
  }

  if (select) {
    if (lod_table) {
      uint32_t i = 0;
      bool blending = false;
      // Takes the first of three levels whose threshold is met and whose child word has bit 24. If
      // none fits, i ends at 3 and the last child is drawn without a partner to blend with.
      for (; i < 3; ++i)
        if (lod_word(G + 2 * i) <= H && (device_->read_cull(c + i) & (1u << 24))) {
          blending = true;
          break;
        }
      // The share of the finer level: threshold 0.2, slope 10 and a size of 0.25 give 0.5, so both
      // levels are drawn at half the fade. Within 1/32 of either end the blend snaps to one level.
      float t = clamp01((H - lod_word(G + 2 * i)) * lod_word(G + 2 * i + 1));
      const float before = fade_;
      float first;
      if (t > 0.96875f) {
        blending = false;
        t = 1;
        first = fade_;
      } else if (t < 0.03125f) {
        t = 0;
        first = 0;
      } else {
        first = fade_ * t;
      }
      const bool chains = N[3] & (1u << 29);
      fade_ = first;
      draw_lod_child(device_->read_cull(c + i) & 0xFFFFFF, chains, depth + 1);
      if (blending) {
        // Needs the fade from before, since fade_ already holds the first level's share.
        fade_ = (1 - t) * before;
        draw_lod_child(device_->read_cull(c + i + 1) & 0xFFFFFF, chains, depth + 1);
      }
    } else {
      // A node without a table of children fades by the fourth pair, whose threshold also decided
      // above whether it is drawn.
      fade_ *= clamp01((H - lod_word(G + 6)) * lod_word(G + 7));
      follow(c, depth + 1);
    }
  }

  texture_x_ = saved_tx, texture_y_ = saved_ty, texture_page_ = saved_page;
  no_cull_ = saved_no_cull;
  scale_ = saved_scale, fade_ = saved_fade;
  path_hash_ = saved_hash;
  node_tag_ = saved_tag;
  current_ = saved_current;
  path_.pop_back();
}

void Real3dSceneBuilder::draw_lod_child(uint32_t word, bool chain, uint32_t depth) {
  if (chain)
    walk_chain(word, depth);
  else
    place(word);
}

// Bit 24 marks a model, bit 26 a list of chains and neither a single chain. Both together, or an
// address of 0, lead nowhere.
void Real3dSceneBuilder::follow(uint32_t child, uint32_t depth) {
  const uint32_t c24 = child & 0xFFFFFF;
  if (!c24) return;
  const bool model = child & (1u << 24), list = child & (1u << 26);
  if (model && list) return;
  if (model) return place(c24);
  if (!list) return walk_chain(c24, depth);
  if (!device_->cull_span(c24, 1)) return;
  for (uint32_t k = 0; k < max_list_words; ++k) {
    const uint32_t w = device_->read_cull(c24 + k);
    // A word with bit 24 is passed over, but its bit 25 still counts. That end mark is tested
    // after the walk, so the last word's own chain is included.
    if (!(w & (1u << 24))) walk_chain(w & 0xFFFFFF, depth + 1);
    if (w & (1u << 25)) break;
  }
}

void Real3dSceneBuilder::place(uint32_t m) {
  // A blend gives one side a fade of 0; dropping it here saves building polygons that would be
  // invisible.
  if (fade_ <= 0) {
    ++scene_->counters.models_faded_out;
    return;
  }
  // Addresses below 0x100000 lie in polygon RAM, those above in the VROM.
  if ((m & 0xF00000) == 0) ++scene_->counters.models_from_polygon_ram;
  Placement p;
  // The state is copied, because visit restores it long before the polygons are built from this
  // placement.
  p.matrix = current_;
  p.model_address = m;
  p.node_tag = node_tag_;
  p.path_hash = path_hash_;
  // Keeps the 24 hashes nearest the viewport and leaves the rest of the array 0. path_hash still
  // covers the full path when it is deeper than that.
  const size_t n = std::min<size_t>(path_.size(), 24);
  std::memset(p.path, 0, sizeof p.path);
  std::copy(path_.begin(), path_.begin() + ptrdiff_t(n), p.path);
  p.path_length = uint8_t(n);
  p.texture_x = texture_x_;
  p.texture_y = texture_y_;
  p.texture_page = texture_page_;
  p.colour_base = colour_base_;
  p.fade = fade_;
  p.scale = scale_;
  placements_.push_back(p);
  ++scene_->counters.models_placed;
}

}  // namespace m3
