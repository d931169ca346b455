// The second half of the matcher: a placement kind for every model draw of frame b on a paired
// viewport. Draws carry no identity from frame to frame, so a partner in frame a comes from the
// body bone a draw sits on, its model address, its object value or its position; camera-facing
// sprites are tied to the game's effect records, and limb models (whose model lies in polygon
// memory) to their bone and vertex layout. Whatever can't be paired safely moves with the camera.
#include <cstring>

#include "m3/smoothing/match_tables.hpp"

namespace m3 {
namespace {

// Stands for "no candidate yet" as a distance. It is finite, so 2 * d + 0.01 can still be compared
// with it, and a lone candidate counts as far ahead of a second one.
constexpr float kFar = 1e30f;

// Tests bits 20 to 23 of the address alone: 0x012345 passes, 0x112345 does not.
bool is_limb(const Real3dScene::ModelDraw& d) { return (d.model_address & 0xF00000) == 0; }
uint32_t address24(const Real3dScene::ModelDraw& d) { return d.model_address & 0xFFFFFF; }
float heading_degrees(uint16_t units) { return float(units) * 360.0f / 65536.0f; }
Vec3 record_position(const EffectRecord& r) { return {r.x, r.y, r.z}; }

// The z column must point straight along the view axis and the x and y columns must have no depth,
// which leaves a turn within the screen plane. Each limit is relative to its column's length, so
// the draw's size doesn't matter; a zero-length column fails.
bool is_billboard(const Real3dScene::ModelDraw& d) {
  const Affine m = affine_from_4x4(d.matrix);
  const float lz = length(m.r.z), lx = length(m.r.x), ly = length(m.r.y);
  return lz > 1e-12f && std::fabs(m.r.z.x) < 0.001f * lz && std::fabs(m.r.z.y) < 0.001f * lz && lx > 1e-12f &&
         std::fabs(m.r.x.z) < 0.001f * lx && ly > 1e-12f && std::fabs(m.r.y.z) < 0.001f * ly;
}

// Whether each of the nine elements differs from the bone's by less than the limit.
bool rotation_close(const Mat3& a, const float* bone, float limit) {
  const float r[9] = {a.x.x, a.x.y, a.x.z, a.y.x, a.y.y, a.y.z, a.z.x, a.z.y, a.z.z};
  // The negated comparison makes a NaN element fail, which a plain >= test would let through.
  // rotation_within relies on the same form.
  for (int i = 0; i < 9; ++i)
    if (!(std::fabs(r[i] - bone[i]) < limit)) return false;
  return true;
}

// Whether each of the nine elements differs by at most the limit.
bool rotation_within(const Mat3& a, const Mat3& b, float limit) {
  const float ra[9] = {a.x.x, a.x.y, a.x.z, a.y.x, a.y.y, a.y.z, a.z.x, a.z.y, a.z.z};
  const float rb[9] = {b.x.x, b.x.y, b.x.z, b.y.x, b.y.y, b.y.z, b.z.x, b.z.y, b.z.z};
  for (int i = 0; i < 9; ++i)
    if (!(std::fabs(ra[i] - rb[i]) <= limit)) return false;
  return true;
}

// Positions are world space, with a reach of 2.5 around each entry. The pairing rules use it to
// refuse movement near such a body, and pass a's position too, tested against b's list.
bool near_body_put_down(const Real3dScene& b, Vec3 p) {
  for (const PutDown& q : b.bodies_put_down)
    if (distance(p, {q.x, q.y, q.z}) < 2.5f) return true;
  return false;
}

// The nearest candidate and the distance of the runner-up. next stays at kFar when the key has
// fewer than two entries.
struct Nearest {
  int32_t index = -1;  // a's draw
  float d = kFar, next = kFar;
};

Nearest nearest_two(const KeyedList& list, uint64_t key, const std::vector<Affine>& world, Vec3 p) {
  Nearest n;
  auto [first, last] = list.find(key);
  for (auto* e = first; e != last; ++e) {
    const float d = distance(world[e->order].t, p);
    // On a tie the earlier draw stays nearest and the equal distance goes into next, so the caller
    // sees the pair as ambiguous.
    if (d < n.d) {
      n.next = n.d;
      n.d = d;
      n.index = int32_t(e->order);
    } else if (d < n.next) {
      n.next = d;
    }
  }
  return n;
}

// Entries of one key are sorted by draw order, so this is a's earliest draw with the key, or -1.
// The count lets a caller insist on a unique one.
int32_t first_of(const KeyedList& list, uint64_t key, uint32_t* count = nullptr) {
  auto [first, last] = list.find(key);
  if (count) *count = uint32_t(last - first);
  return first == last ? -1 : int32_t(first->order);
}

// Translates a key of b into a's numbering: the body id goes through the map and the bone number
// is kept. A body without a partner in a gives kNoKey.
int64_t key_in_a(int64_t key, const BodyMap& map) {
  if (key == kNoKey || map[key_body(key)] < 0) return kNoKey;
  return bone_key(uint32_t(map[key_body(key)]), key_bone(key));
}

// The record points into one of the scene's effect vectors, so a hit is good only while those
// vectors stay unchanged. pulled is the record's position moved toward the eye by its kind_offset,
// and spin is the part of the roll that heading and camera don't account for.
struct EffectHit {
  const EffectRecord* record = nullptr;
  int list = 0;  // 0 this read, 1 the read before
  Vec3 pulled;
  float spin = 0;
  float roll = 0;
};

float camera_heading(const Affine& v) { return std::atan2(-v.r.x.z, -v.r.z.z) * kDegreesPerRadian; }

EffectHit find_effect_record(const std::vector<EffectRecord>& first, const std::vector<EffectRecord>& second,
                             const Real3dScene::ModelDraw& draw, const Affine& w, const Affine& v, Vec3 eye) {
  EffectHit hit;
  // For a camera-facing draw the x column lies in the screen plane, so its angle there is the
  // whole roll.
  hit.roll = std::atan2(draw.matrix[1], draw.matrix[0]) * kDegreesPerRadian;
  const float h = camera_heading(v);
  const float rad = hit.roll / kDegreesPerRadian;
  const float cr = std::cos(rad), sr = std::sin(rad);
  float best = kFar;
  for (int li = 0; li < 2; ++li) {
    for (const EffectRecord& r : li == 0 ? first : second) {
      const Vec3 pulled = step_toward(record_position(r), r.kind_offset, eye);
      // Only records whose pulled position is within 1.0 in world space compete; this also bounds
      // the vertical offset that the error below leaves out.
      if (!(distance(pulled, w.t) < 1.0f)) continue;
      const Vec3 d = v.r * (w.t - pulled);
      // The error counts the offset along the sprite's own x axis plus the depth. An offset along
      // the sprite's own y axis costs nothing, so a picture raised above its record still matches
      // it.
      const float error = std::fabs(cr * d.x + sr * d.y) + std::fabs(d.z);
      // Strictly less, so on equal errors the earlier record wins, and this read wins over the
      // read before.
      if (error < best) {
        best = error;
        hit.record = &r;
        hit.list = li;
        hit.pulled = pulled;
      }
    }
  }
  // Takes out the roll that the record's heading gives under this camera. With roll 10, heading 90
  // and camera heading 30 it is 10 - 240 = -230, which wraps to 130.
  if (hit.record) hit.spin = wrap_degrees(hit.roll - (heading_degrees(hit.record->heading) - h + 180.0f));
  return hit;
}

// Changes the link only on success, so a caller can go on to another rule after false. The key is
// one of b's, since body_index is looked up by b's body id.
bool link_to_bone(FrameMatch& match, ModelLink& link, int64_t key) {
  if (key == kNoKey) return false;
  const int32_t pair = match.body_index[key_body(key)];
  if (pair < 0) return false;
  link.placement = Placement::on_bone;
  link.body_pair = uint32_t(pair);
  link.bone = key_bone(key);
  return true;
}

const BodyBones* first_body(const std::vector<BodyBones>& list, uint32_t id) {
  for (const BodyBones& b : list)
    if (b.id == id) return &b;
  return nullptr;
}

// Holds references only, so the scenes, map and tables must outlive it. prepare fills the tables
// of a that the other methods search and has to run first; model and effect then take one draw of
// b each, and limbs takes the collected rest.
struct Pass {
  FrameMatch& match;
  const Real3dScene& a;
  const Real3dScene& b;
  const BodyMap& bodies;
  MatchTables& t;
  const SmoothSwitches& sw;
  std::FILE* log;

  void prepare();
  void model(size_t j, const Affine& wb);
  void effect(size_t j, const Affine& wb, const ViewPair& vp);
  void limbs();
  void blend_rule(ModelLink& link, const Affine& wb, int32_t partner, float d);
  void slide_rule(ModelLink& link, const Affine& wb);
};

void Pass::prepare() {
  // a_view_ok holds the first half's candidates (the viewports showing a's camera); those whose
  // view doesn't invert drop out.
  t.a_inverse_views.resize(a.viewports.size());
  // Every later use of an inverse view is guarded by a_view_ok, so a slot whose inversion failed
  // is never read.
  for (size_t k = 0; k < a.viewports.size(); ++k)
    if (t.a_view_ok[k] && !invert_affine(affine_from_4x4(a.viewports[k].camera_matrix), t.a_inverse_views[k]))
      t.a_view_ok[k] = 0;
  for (KeyedList* l : {&t.model_address, &t.object_value, &t.model_key, &t.bone_key, &t.body_and_model, &t.effect_spin,
                       &t.effect_observation, &t.limbs})
    l->clear();
  t.observations.clear();
  // Resizing keeps old values, so the entry of a skipped draw may date from an earlier pair. That
  // does no harm because a draw enters the lists only after its own a_world entry is written; the
  // same holds for spins.
  t.a_world.resize(a.models.size());
  t.a_in.assign(a.models.size(), 0);
  t.spins.resize(a.models.size());
  for (size_t i = 0; i < a.models.size(); ++i) {
    const auto& d = a.models[i];
    if (d.viewport >= a.viewports.size() || !t.a_view_ok[d.viewport]) continue;
    t.a_in[i] = 1;
    const Affine w = compose(t.a_inverse_views[d.viewport], affine_from_4x4(d.matrix));
    t.a_world[i] = w;
    const uint32_t order = uint32_t(i);
    // Camera-facing draws, limb models too, are tied to the effect record they show.
    if (is_billboard(d)) {
      const Affine view = affine_from_4x4(a.viewports[d.viewport].camera_matrix);
      const Vec3 eye = t.a_inverse_views[d.viewport].t;
      const EffectHit hit = find_effect_record(a.effects, a.effects_before, d, w, view, eye);
      if (hit.record) {
        // Slot and frames left together name one moment of one effect, which lets b ask for the
        // record as it was a frame earlier.
        const uint64_t key2 = effect_key(hit.record->slot, hit.record->frames_left);
        t.spins[i] = hit.spin;
        t.effect_spin.add(key2, order);
        EffectObservation o;
        o.drawn = {d.matrix[12], d.matrix[13], d.matrix[14]};
        o.eye = eye;
        o.view = view;
        o.roll = hit.roll;
        o.anchor = view * hit.pulled;
        // Turning the offset back by the roll gives a value independent of how the sprite was
        // turned, so effect() can compare it with b's offset.
        o.turned_back = roll_matrix(-hit.roll) * (o.drawn - o.anchor);
        // This list stores the observation's number, not the draw index as effect_spin does, so it
        // must be taken before the push.
        t.effect_observation.add(key2, uint32_t(t.observations.size()));
        t.observations.push_back(o);
      }
    }
    // Limbs go into their own list by bone and skip the tables below, so an ordinary model of b
    // can't be paired with a limb of a.
    if (is_limb(d)) {
      const int64_t key = find_bone_key(a, w, false);
      if (key != kNoKey) t.limbs.add(uint64_t(key), order);
      continue;
    }
    t.model_address.add(d.model_address, order);
    if (d.object_value != 0) t.object_value.add(d.object_value, order);
    const int64_t key = find_bone_key(a, w, false);
    if (key != kNoKey) {
      // The address is or-ed into the low 24 bits, so a bone key must leave those bits clear or
      // different pairs would run together. The body key two lines down keeps them free by
      // shifting the body by 40.
      t.model_key.add(uint64_t(key) | address24(d), order);
      t.bone_key.add(uint64_t(key), order);
      t.body_and_model.add((uint64_t(key_body(key)) << 40) | address24(d), order);
    }
  }
  // find() is a binary search, so no lookup may come before this sort. It also puts equal keys in
  // draw order, which first_of and the counting in limbs() rely on.
  for (KeyedList* l : {&t.model_address, &t.object_value, &t.model_key, &t.bone_key, &t.body_and_model, &t.effect_spin,
                       &t.effect_observation, &t.limbs})
    l->sort();
}

// Lets a draw move between a's and b's world placement. Both must decompose with the same
// handedness and lie at most 120 degrees apart, since a wider turn has no clear direction.
// Placement is set last: after an early return a_world and b_world may be half filled, but the
// link keeps its former placement.
void Pass::blend_rule(ModelLink& link, const Affine& wb, int32_t partner, float d) {
  const Affine& wa = t.a_world[size_t(partner)];
  if (d <= 0.01f && rotation_within(wa.r, wb.r, 1e-5f)) return;  // did not move
  if (near_body_put_down(b, wb.t) || near_body_put_down(b, wa.t)) return;
  if (!decompose(wa, link.a_world) || !decompose(wb, link.b_world) || link.a_world.mirror != link.b_world.mirror ||
      !(turn_between(link.a_world.rotation, link.b_world.rotation) <= 120.0f) ||
      !invert_affine(wb, link.b_inverse_world))
    return;
  link.placement = Placement::blend;
  link.a_position = wa.t;
  link.b_position = wb.t;
}

// The fallback for an upright draw without a usable partner: it borrows the horizontal movement of
// the nearest bone of b. It needs that bone's body to exist in a as well.
void Pass::slide_rule(ModelLink& link, const Affine& wb) {
  if (near_body_put_down(b, wb.t)) return;
  const float ly = length(wb.r.y);
  // Accepts a y axis within about 8 degrees of vertical, pointing up or down. A leaning draw would
  // look wrong if it only slid.
  if (!(ly > 1e-12f) || !(std::fabs(wb.r.y.y / ly) >= 0.99f)) return;
  const BodyBones* body = nullptr;
  int bone = 0;
  float best = 1.5f;
  for (const BodyBones& bb : b.body_list)
    for (int i = 0; i < kBones; ++i) {
      // Elements 9 and 11 are the bone's x and z. Height is ignored, so a draw on the ground can
      // follow a bone well above it, if it is within 1.5 sideways.
      const float h = std::hypot(bb.bones[i][9] - wb.t.x, bb.bones[i][11] - wb.t.z);
      if (h < best) best = h, body = &bb, bone = i;
    }
  if (!body || bodies[body->id] < 0) return;
  const BodyBones* ab = first_body(a.body_list, uint32_t(bodies[body->id]));
  if (!ab) return;
  // The step runs from b back to a: a bone at x 5.0 in a and 5.4 in b gives -0.4. Height stays as
  // b has it.
  const Vec3 s{ab->bones[bone][9] - body->bones[bone][9], 0, ab->bones[bone][11] - body->bones[bone][11]};
  if (!is_finite(s)) return;
  link.placement = Placement::slide;
  link.slide = s;
}

// Looks for a partner in a from the surest evidence to the weakest, then picks a rule: ride the
// bone, blend between the two placements, or slide with a nearby bone. At most one rule sets the
// placement.
void Pass::model(size_t j, const Affine& wb) {
  const auto& draw = b.models[j];
  ModelLink& link = match.model_links[j];
  const Vec3 pb = wb.t;
  const int64_t kb = find_bone_key(b, wb, false);
  const int64_t ka = key_in_a(kb, bodies);
  int32_t partner = -1;
  float d = kFar, next = kFar;
  bool tied = false;
  if (ka != kNoKey) {
    // Tries the same model on the same bone, then the same model anywhere on the body if a drew it
    // there exactly once, then a's first draw on that bone whatever its model.
    partner = first_of(t.model_key, uint64_t(ka) | address24(draw));
    if (partner < 0) {
      uint32_t count = 0;
      const int32_t p = first_of(t.body_and_model, (uint64_t(key_body(ka)) << 40) | address24(draw), &count);
      if (count == 1) partner = p;
    }
    if (partner < 0) partner = first_of(t.bone_key, uint64_t(ka));
    if (partner >= 0) {
      // next stays at kFar for a tied partner, so it can't be called ambiguous below; the key has
      // already settled which draw it is.
      tied = true;
      d = distance(t.a_world[size_t(partner)].t, pb);
    }
  }
  if (partner < 0) {
    const Nearest by_address = nearest_two(t.model_address, draw.model_address, t.a_world, pb);
    // An address match within 3.0 is taken at once. Otherwise a nonzero object value decides, and
    // a distant address match is kept only when there is no object value; being too far, it can't
    // be blended.
    if (by_address.index >= 0 && by_address.d <= 3.0f) {
      partner = by_address.index, d = by_address.d, next = by_address.next;
    } else if (draw.object_value != 0) {
      const Nearest by_value = nearest_two(t.object_value, draw.object_value, t.a_world, pb);
      partner = by_value.index, d = by_value.d, next = by_value.next;
    } else if (by_address.index >= 0) {
      partner = by_address.index, d = by_address.d, next = by_address.next;
    }
  }
  // The negated test also treats a NaN distance as too far.
  const bool too_far = partner < 0 || !(d <= 3.0f);
  // The nearest must be about twice as near as the runner-up. With d 1.0, next 2.0 is ambiguous
  // (2.01 > 2.0) and next 2.5 is not. The 0.01 also catches two candidates at distance zero.
  const bool ambiguous = d <= 3.0f && 2 * d + 0.01f > next;
  const bool pa_near = partner >= 0 && near_body_put_down(b, t.a_world[size_t(partner)].t);
  const bool pb_near = near_body_put_down(b, pb);

  // The second search looks at the first body list alone, so an untied draw may ride a bone only
  // if its key came from there and not from the second list.
  bool bone_rule = tied || (kb != kNoKey && find_bone_key(b, wb, true) == kb);
  bool done = false;
  // A draw near a body put down, in b or at its partner's place in a, doesn't ride the bone. The
  // link is tried last because it changes the link.
  if (bone_rule && !pb_near && (partner < 0 || !pa_near) && link_to_bone(match, link, kb)) done = true;
  if (!done) {
    if (!ambiguous && !too_far)
      blend_rule(link, wb, partner, d);
    else
      slide_rule(link, wb);
  }

  if (sw.interp_debug) {
    const int64_t partner_key = partner >= 0 ? find_bone_key(a, t.a_world[size_t(partner)], false) : kNoKey;
    const bool show = partner >= 0 ? (partner_key != kNoKey || kb != kNoKey) : kb != kNoKey;
    if (show)
      std::fprintf(log,
                   "  model %zu at %06x: at %.2f %.2f %.2f, b's key %d/%d, %s, a's %.2f away (key %d/%d), next %.2f; "
                   "drawn as %d\n",
                   j, address24(draw), pb.x, pb.y, pb.z, kb == kNoKey ? -1 : int(key_body(kb)),
                   kb == kNoKey ? -1 : int(key_bone(kb)), tied ? "tied" : "not tied", d,
                   partner_key == kNoKey ? -1 : int(key_body(partner_key)),
                   partner_key == kNoKey ? -1 : int(key_bone(partner_key)), next, int(link.placement));
  }
  if (sw.interp_loose && kb != kNoKey && match.body_index[key_body(kb)] >= 0 && link.placement != Placement::on_bone) {
    char text[160];
    std::snprintf(text, sizeof text, " body %d bone %d: %s%s (kind %d, %.2f away);", int(key_body(kb)),
                  int(key_bone(kb)), tied ? "tied" : "not tied", pb_near || pa_near ? ", near a body put down" : "",
                  int(link.placement), d);
    t.loose += text;
  }
}

// Fills the link for a camera-facing draw. With a record it stores positions, headings and spin so
// the sprite can be rebuilt around its anchor; without one it can only move between two plain
// positions.
void Pass::effect(size_t j, const Affine& wb, const ViewPair& vp) {
  const auto& draw = b.models[j];
  ModelLink& link = match.model_links[j];
  const Vec3 pb = wb.t;
  link.placement = Placement::effect;
  // Equal positions mean no movement, which is what remains when no partner is found below.
  link.a_position = link.b_position = pb;
  link.anchored = false;
  const EffectHit rec = find_effect_record(b.effects, b.effects_before, draw, wb, vp.b_view_matrix, vp.b_view.eye);
  if (!rec.record) {
    Nearest n = nearest_two(t.model_address, draw.model_address, t.a_world, pb);
    if ((n.index < 0 || !(n.d <= 3.0f)) && draw.object_value != 0)
      n = nearest_two(t.object_value, draw.object_value, t.a_world, pb);
    // The same limits as in model(): within 3.0 and clearly nearer than the runner-up, with
    // neither end near a body put down.
    if (n.index >= 0 && n.d <= 3.0f && 2 * n.d + 0.01f <= n.next && !near_body_put_down(b, pb) &&
        !near_body_put_down(b, t.a_world[size_t(n.index)].t))
      link.a_position = t.a_world[size_t(n.index)].t;
    if (sw.interp_debug) {
      const EffectRecord* nearest = nullptr;
      float best = kFar;
      for (int li = 0; li < 2; ++li)
        for (const EffectRecord& r : li == 0 ? b.effects : b.effects_before) {
          const float dd = distance(step_toward(record_position(r), r.kind_offset, vp.b_view.eye), pb);
          if (dd < best) best = dd, nearest = &r;
        }
      if (nearest)
        std::fprintf(log, "  effect not found: nearest record %u kind %u left %u, %.3f away\n", nearest->slot,
                     nearest->kind, nearest->frames_left, best);
      else
        std::fprintf(log, "  effect not found: no records\n");
    }
    return;
  }
  const EffectRecord& r = *rec.record;
  link.anchored = true;
  link.pull = r.kind_offset;
  // Starts with a equal to b, so an effect without a record in a stays at b's position and
  // heading.
  link.a_position = link.b_position = record_position(r);
  link.a_heading = link.b_heading = heading_degrees(r.heading);
  link.anchor = vp.b_view_matrix * rec.pulled;

  const uint32_t left = r.frames_left;
  // frames_left counts down, so the frame before shows one more: for 12 the key with 13 is tried
  // first, then 12 for a record that did not advance. spin_key keeps whichever was used, because
  // the observations are looked up by it later.
  uint64_t spin_key = effect_key(r.slot, left + 1);
  int32_t spin_draw = -1;
  auto [f1, l1] = t.effect_spin.find(spin_key);
  if (f1 != l1) {
    // The last entry of the run is the sprite a drew last for this record.
    spin_draw = int32_t((l1 - 1)->order);
  } else {
    spin_key = effect_key(r.slot, left);
    auto [f2, l2] = t.effect_spin.find(spin_key);
    if (f2 != l2) spin_draw = int32_t((l2 - 1)->order);
  }
  const EffectRecord* ar = nullptr;
  // Both lists are searched for left + 1 before either is searched for left. Kind and a distance
  // of at most 3.0 are checked as well, because a slot number alone could belong to another
  // effect.
  for (uint32_t want : {left + 1, left}) {
    for (int li = 0; li < 2 && !ar; ++li)
      for (const EffectRecord& e : li == 0 ? a.effects : a.effects_before)
        if (e.slot == r.slot && e.kind == r.kind && e.frames_left == want &&
            distance(record_position(e), record_position(r)) <= 3.0f) {
          ar = &e;
          break;
        }
    if (ar) break;
  }
  if (ar) {
    link.a_position = record_position(*ar);
    link.a_heading = heading_degrees(ar->heading);
  }
  const EffectObservation* chosen = nullptr;
  const Vec3 b_drawn{draw.matrix[12], draw.matrix[13], draw.matrix[14]};
  // b's offset with its roll taken out, in the same form as turned_back, so the two can be
  // subtracted.
  const Vec3 b_turned = roll_matrix(-rec.roll) * (b_drawn - link.anchor);
  float a_spin = 0;
  if (ar && spin_draw >= 0) {
    a_spin = t.spins[size_t(spin_draw)];
    // The step is the short way round: a spin of 175 in b and -175 in a gives 350, which wraps to
    // -10.
    link.spin_step = wrap_degrees(rec.spin - a_spin);
    float best = kFar;
    auto [fo, lo] = t.effect_observation.find(spin_key);
    // One record can be drawn by several sprites, so the observation whose unturned offset is
    // closest to b's is taken as the same one.
    for (auto* e = fo; e != lo; ++e) {
      const EffectObservation& o = t.observations[e->order];
      const float dd = distance(o.turned_back, b_turned);
      if (dd < best) best = dd, chosen = &o;
    }
    // The difference is turned into b's roll. With a at 0.5 and b at 0.3 along x and a roll of 90
    // degrees, the correction is 0.2 along y.
    if (chosen) link.rebuilt_offset = roll_matrix(rec.roll) * (chosen->turned_back - b_turned);
    // One bad number would carry into the rebuilt position, so both corrections are dropped
    // together.
    if (!is_finite(link.rebuilt_offset) || !std::isfinite(link.spin_step)) {
      link.rebuilt_offset = {};
      link.spin_step = 0;
    }
  }
  if (sw.interp_debug) {
    const char* list = rec.list == 0 ? "this read" : "the read before";
    // chosen is set only where ar was found, which makes ar->frames_left valid here. The block
    // rebuilds a's sprite from the link and reports how far it lands from where a drew it.
    if (chosen) {
      const Vec3 a_pulled = step_toward(link.a_position, link.pull, chosen->eye);
      const Vec3 a_anchor = chosen->view * a_pulled;
      const Vec3 rebuilt = a_anchor + roll_matrix(wrap_degrees(chosen->roll - rec.roll)) *
                                          ((b_drawn - link.anchor) + link.rebuilt_offset);
      std::fprintf(log,
                   "  effect check: kind %u, rebuilt for a %.5f from where a drew it (record %u left %u, %s; a's "
                   "record left %u; roll b %.2f, a %.2f; spin step %.2f; anchor %.4f, offset %.4f)\n",
                   r.kind, distance(rebuilt, chosen->drawn), r.slot, r.frames_left, list, ar->frames_left, rec.roll,
                   chosen->roll, link.spin_step, distance(a_anchor, chosen->drawn), length(b_drawn - link.anchor));
    }
    const bool as_b =
        distance(link.a_position, link.b_position) == 0 && link.a_heading == link.b_heading && link.spin_step == 0;
    std::fprintf(
        log, "  effect found: record %u kind %u left %u (%s), moved %.4f, heading step %.3f, spin step %.3f%s%s%s\n",
        r.slot, r.kind, r.frames_left, list, distance(link.a_position, link.b_position),
        wrap_degrees(link.b_heading - link.a_heading), link.spin_step, as_b ? " (as b)" : "",
        spin_draw < 0 ? " (a drew none)" : "", ar ? "" : " (no record in a)");
  }
}

// Places each limb on its bone or, failing that, with a nearby ordinary model, then tries to add
// offsets that bend b's vertices into a's shape. A later failure leaves the placement standing and
// just goes without new offsets.
void Pass::limbs() {
  t.limb_counts.clear();
  for (uint32_t j : t.b_limbs) {
    const auto& draw = b.models[j];
    ModelLink& link = match.model_links[j];
    const ViewPair& vp = match.view_pairs[draw.viewport];
    const Affine wb = compose(vp.b_inverse_view, affine_from_4x4(draw.matrix));
    const int64_t kb = find_bone_key(b, wb, false);
    if (!near_body_put_down(b, wb.t) && link_to_bone(match, link, kb)) {
      // rides its bone
    } else {
      const Vec3 tb{draw.matrix[12], draw.matrix[13], draw.matrix[14]};
      int32_t found = -1;
      // The first pass wants a model in the same viewport with a bit-for-bit equal rotation; the
      // second takes any ordinary model there. Both need one less than 1.0 away in eye space.
      for (int pass = 0; pass < 2 && found < 0; ++pass) {
        float best = 1.0f;
        for (size_t i = 0; i < b.models.size(); ++i) {
          const auto& o = b.models[i];
          if (o.viewport != draw.viewport || is_limb(o)) continue;
          if (pass == 0 && (std::memcmp(o.matrix, draw.matrix, 3 * sizeof(float)) != 0 ||
                            std::memcmp(o.matrix + 4, draw.matrix + 4, 3 * sizeof(float)) != 0 ||
                            std::memcmp(o.matrix + 8, draw.matrix + 8, 3 * sizeof(float)) != 0))
            continue;
          const float dd = distance({o.matrix[12], o.matrix[13], o.matrix[14]}, tb);
          if (dd < best) best = dd, found = int32_t(i);
        }
      }
      if (found < 0) continue;
      link.placement = Placement::like_model;
      link.other_model = uint32_t(found);
    }
    if (kb == kNoKey) continue;
    uint32_t n = 0;
    bool seen = false;
    for (auto& [key, count] : t.limb_counts)
      if (key == kb) {
        // n is how many limbs with this key were counted before, so the third one gets 2 and is
        // paired with a's third limb on the matching bone. a must have more than n entries there.
        n = count++;
        seen = true;
        break;
      }
    if (!seen) t.limb_counts.push_back({kb, 1});
    const int64_t ka = key_in_a(kb, bodies);
    if (ka == kNoKey) continue;
    auto [first, last] = t.limbs.find(uint64_t(ka));
    if (uint32_t(last - first) <= n) continue;
    const auto& ad = a.models[first[n].order];
    // The ends of the ranges are added as size_t, so that a large first index can't wrap round in
    // 32 bits and pass the check.
    if (ad.polygon_count != draw.polygon_count || size_t(ad.first_polygon) + ad.polygon_count > a.polygons.size() ||
        size_t(draw.first_polygon) + draw.polygon_count > b.polygons.size())
      continue;
    // Checks the layout and vertex range of each polygon before a vertex is read. Offsets make
    // sense only if vertex k of a polygon is the same corner in both frames.
    bool same = true;
    for (uint32_t p = 0; p < draw.polygon_count && same; ++p) {
      const auto& pa = a.polygons[ad.first_polygon + p];
      const auto& pb = b.polygons[draw.first_polygon + p];
      same = pa.vertex_count == pb.vertex_count && pa.first_vertex >= 0 && pb.first_vertex >= 0 &&
             size_t(pa.first_vertex) + pa.vertex_count <= a.vertices.size() &&
             size_t(pb.first_vertex) + pb.vertex_count <= b.vertices.size();
    }
    const Affine am = affine_from_4x4(ad.matrix), bm = affine_from_4x4(draw.matrix);
    Mat3 ainv;
    if (!same || !invert3(am.r, ainv)) continue;
    link.vertex_offsets.clear();
    bool finite = true;
    for (uint32_t p = 0; p < draw.polygon_count; ++p) {
      const auto& pa = a.polygons[ad.first_polygon + p];
      const auto& pb = b.polygons[draw.first_polygon + p];
      for (uint32_t k = 0; k < pb.vertex_count; ++k) {
        const auto& va = a.vertices[size_t(pa.first_vertex) + k];
        const auto& vb = b.vertices[size_t(pb.first_vertex) + k];
        // Limb vertices are stored already placed, so a's vertex is taken out of a's placement,
        // put into b's, and compared with b's vertex. A limb that moved without bending gives
        // offsets near zero.
        const Vec3 o = bm.r * (ainv * (Vec3{va.x, va.y, va.z} - am.t)) + bm.t - Vec3{vb.x, vb.y, vb.z};
        finite = finite && is_finite(o);
        // One offset per polygon corner in drawing order, so a vertex shared by two polygons
        // appears twice and a reader must walk the polygons in the same order.
        link.vertex_offsets.push_back(o);
      }
    }
    // An offset from a vertex that isn't a number would spread to the blended picture.
    if (!finite) link.vertex_offsets.clear();
  }
}

}  // namespace

// Finds the bone a placement sits on: nearly the same rotation, then the nearest position less
// than 1.0 away. The scale is removed first, so a scaled model still matches; a mirrored one gets
// kNoKey because the rebuilt rotation would not be its own.
int64_t find_bone_key(const Real3dScene& f, const Affine& w, bool first_only) {
  Decomposition d;
  if (!decompose(w, d) || d.mirror) return kNoKey;
  const Mat3 r = quat_to_matrix(d.rotation);
  // The second list is consulted only if the first gives no key, so a nearer bone in the second
  // never displaces one in the first.
  for (int li = 0; li < (first_only ? 1 : 2); ++li) {
    float best = 1.0f;
    int64_t key = kNoKey;
    for (const BodyBones& body : li == 0 ? f.body_list : f.second_body_list)
      for (int i = 0; i < kBones; ++i) {
        if (!rotation_close(r, body.bones[i], 0.001f)) continue;
        const float dd = distance({body.bones[i][9], body.bones[i][10], body.bones[i][11]}, w.t);
        if (dd < best) best = dd, key = bone_key(body.id, uint32_t(i));
      }
    if (key != kNoKey) return key;
  }
  return kNoKey;
}

// Order matters: a's tables and the body pairs come before the draws of b, and limbs come last,
// once b_limbs is complete. By the draw loop model_links must have an entry for every draw of b on
// a paired viewport, since it is indexed without a check.
bool match_models(FrameMatch& match, const BodyMap& bodies, const SmoothSwitches& sw, std::FILE* log) {
  MatchTables& t = *match.tables;
  Pass pass{match, *match.a, *match.b, bodies, t, sw, log};
  pass.prepare();
  build_body_pairs(match, bodies, sw, log);
  const Real3dScene& b = *match.b;
  t.b_limbs.clear();
  t.loose.clear();
  for (size_t j = 0; j < b.models.size(); ++j) {
    const auto& draw = b.models[j];
    if (draw.viewport >= match.view_pairs.size() || !match.view_pairs[draw.viewport].paired) continue;
    // Tested before the billboard check, so a camera-facing limb of b goes to limbs() and not to
    // effect().
    if (is_limb(draw)) {
      t.b_limbs.push_back(uint32_t(j));
      continue;
    }
    const ViewPair& vp = match.view_pairs[draw.viewport];
    const Affine wb = compose(vp.b_inverse_view, affine_from_4x4(draw.matrix));
    // With no_billboards set, camera-facing draws are paired like ordinary models.
    if (is_billboard(draw) && !sw.no_billboards)
      pass.effect(j, wb, vp);
    else
      pass.model(j, wb);
  }
  pass.limbs();
  ++t.pairs_done;
  if (sw.interp_loose && !t.loose.empty())
    std::fprintf(log, "loose limbs, pair %llu:%s\n", static_cast<unsigned long long>(t.pairs_done), t.loose.c_str());
  return true;
}

}  // namespace m3
