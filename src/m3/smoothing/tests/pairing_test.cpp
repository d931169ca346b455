// The matcher's decisions on small hand-made pairs of scenes: when a pair can't be blended at all,
// which bodies pair, which placement kind each draw gets, the effect records, limbs, the guess's
// keys and path inheritance, values that aren't numbers, and the debug lines' shapes. The view is
// the identity, so world and eye space are one.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "m3/smoothing/frame_match.hpp"
#include "m3/smoothing/tests/motion_gen.hpp"

namespace m3 {
namespace {

// Stands in for a coordinate that isn't a number. Any ordered comparison with it is false, so the
// cases that use it show which way a limit check falls when the distance can't be computed.
const float nan_f = std::nanf("");

// The rotation is computed in double by the motion generator and rounded to float once at the end,
// so that angles a hundredth of a degree from a limit stay on their side of it. The three vectors
// of a Mat3 are its columns, the images of the x, y and z axes.
Mat3 turn(Vec3 axis, float degrees) {
  const motion::M3 m = motion::axis_angle({axis.x, axis.y, axis.z}, degrees * M_PI / 180);
  auto v = [](motion::V3 c) { return Vec3{float(c.x), float(c.y), float(c.z)}; };
  return {v(m.c[0]), v(m.c[1]), v(m.c[2])};
}
// Draws and bones lean, so that nothing but a sprite faces the camera.
const Mat3 kTilt = turn({1, 1, 0}, 30);

// Writes the placement as a 4x4 matrix, column after column: the three axes at 0, 4 and 8, the
// translation at 12 to 14 and the closing 1 at 15.
void store(const Affine& a, float m[16]) {
  const float v[16] = {a.r.x.x, a.r.x.y, a.r.x.z, 0, a.r.y.x, a.r.y.y, a.r.y.z, 0,
                       a.r.z.x, a.r.z.y, a.r.z.z, 0, a.t.x,   a.t.y,   a.t.z,   1};
  std::copy(v, v + 16, m);
}

// A scene with one viewport looking through the view placement, and the game's camera on it.
Real3dScene scene(Affine view = identity_affine(), Vec3 camera = {}) {
  Real3dScene s;
  s.camera_a.valid = 1;
  // Twelve different words, so a viewport matches this record only if every word sits in its right
  // place. They are not derived from the position below, so a case can move the camera without
  // losing the match, or break the match by flipping one bit without moving the camera.
  for (int k = 0; k < 12; ++k) s.camera_a.matrix_words[k] = 0x1000u + uint32_t(k);
  s.camera_a.floats[0] = camera.x, s.camera_a.floats[1] = camera.y, s.camera_a.floats[2] = camera.z;
  s.camera_a.area = 1;
  // Entry w names the camera word that a viewport's word w must equal. The viewport starts with
  // the camera's last three words and then holds the first nine with rows and columns exchanged:
  // word 0 is the camera's word 9 (0x1009), word 3 is word 0 and word 4 is word 3.
  static constexpr int camera_word_of[12] = {9, 10, 11, 0, 3, 6, 1, 4, 7, 2, 5, 8};
  Real3dScene::Viewport vp;
  vp.camera_matrix_index = 0;
  store(view, vp.camera_matrix);
  for (int w = 0; w < 12; ++w) vp.camera_matrix_words[w] = s.camera_a.matrix_words[camera_word_of[w]];
  vp.dir_z = 1;
  s.viewports.push_back(vp);
  // One info for the one viewport, which keeps the two lists the same length.
  s.viewport_infos.push_back({});
  return s;
}

// Adds a model of unit squares and returns its index in the scene. The vertices are stored already
// placed by world, which also serves as eye space here. Vertex 0 of the first square lies at the
// draw's origin and vertex 1 one unit along its x axis, and the blend tests read position and turn
// from these two.
size_t draw(Real3dScene& s, uint32_t address, const Affine& world, uint32_t object = 0, int quads = 1) {
  Real3dScene::ModelDraw d;
  d.model_address = address;
  store(world, d.matrix);
  d.object_value = object;
  // Taken before the loop below appends polygons, so it is the index of this draw's first one.
  d.first_polygon = uint32_t(s.polygons.size());
  d.polygon_count = uint32_t(quads);
  for (int q = 0; q < quads; ++q) {
    Real3dScene::Polygon p;
    p.first_vertex = int32_t(s.vertices.size());
    p.vertex_count = 4;
    s.polygons.push_back(p);
    for (int k = 0; k < 4; ++k) {
      // The bits of k give the corners (0,0), (1,0), (0,1) and (1,1). Further squares are stacked
      // 0.25 apart along the draw's own z axis, so two squares give eight different vertices.
      const Vec3 v = world * Vec3{float(k & 1), float(k >> 1), 0.25f * float(q)};
      s.vertices.push_back({v.x, v.y, v.z, 0, 0, 0, 0, 0, 1});
    }
  }
  s.models.push_back(d);
  return s.models.size() - 1;
}

// Without a rotation the draw leans by kTilt, so that it isn't taken for a camera-facing sprite.
Affine at(Vec3 p, const Mat3& r = kTilt) { return {r, p}; }

// A body standing at root: bone i one unit above bone i - 1, all turned as kTilt.
void body(Real3dScene& s, uint8_t id, Vec3 root, float nan_at_bone = -1) {
  BodyBones b;
  b.id = id;
  const Mat3& r = kTilt;
  for (int i = 0; i < kBones; ++i) {
    // Nine rotation floats, axis after axis, then the position. With a root at height 0, bone 3 is
    // at height 3, so a test puts a draw on a bone by giving it the bone's number as its y.
    const float m[12] = {r.x.x, r.x.y, r.x.z, r.y.x, r.y.y, r.y.z, r.z.x, r.z.y, r.z.z, root.x, root.y + float(i),
                         root.z};
    std::copy(m, m + 12, b.bones[i]);
    // Index 9 is the bone's x position. The default of -1 equals no bone index and leaves the body
    // whole.
    if (i == int(nan_at_bone)) b.bones[i][9] = nan_f;
  }
  s.body_list.push_back(b);
}

// A camera-facing sprite rolled by roll degrees on the view axis.
Affine sprite(Vec3 p, float roll) { return {roll_matrix(roll), p}; }

// The heading is in 65536ths of a full turn: 0x4000 is 16384 / 65536 * 360 = 90 degrees.
EffectRecord record(uint8_t slot, uint8_t kind, uint8_t left, Vec3 p, uint16_t heading = 0) {
  EffectRecord r;
  r.slot = slot, r.kind = kind, r.frames_left = left, r.heading = heading;
  r.x = p.x, r.y = p.y, r.z = p.z;
  return r;
}

// Returns whether the pair can be blended; the placements themselves are left in m. Switches
// default to all off, so a test names just the one it needs.
bool match(FrameMatch& m, const Real3dScene& a, const Real3dScene& b, SmoothSwitches sw = {}) {
  return match_frames(m, a, b, true, sw, stdout);
}

// Each case spoils one thing in a pair that would otherwise match, so the result can be put down
// to that change. The cases on either side of a limit, such as 1.0 and 1.01 for the camera's move,
// show that the limit itself still counts as near enough.
TEST(Pairing, WhenAPairCantBeBlendedAtAll) {
  const struct {
    const char* what;
    void (*change)(Real3dScene& a, Real3dScene& b);
    bool ready;
  } cases[] = {
      {"the same camera", [](Real3dScene&, Real3dScene&) {}, true},
      {"b's record A invalid though B would match",
       [](Real3dScene&, Real3dScene& b) {
         // The good record is copied to B before A is marked invalid. B's words would match the
         // viewport, yet the pair is refused: a match in B doesn't make up for an invalid A.
         b.camera_b = b.camera_a;
         b.camera_a.valid = 0;
       },
       false},
      {"b's record B matches when A doesn't",
       [](Real3dScene&, Real3dScene& b) {
         // Here A stays valid and differs from the viewport in a single bit of one word, so the
         // match has to come from B. The copy must come first, or B would carry the changed word
         // too.
         b.camera_b = b.camera_a;
         b.camera_a.matrix_words[3] ^= 1;
       },
       true},
      {"a has no camera of its viewports", [](Real3dScene& a, Real3dScene&) { a.camera_a.matrix_words[0] ^= 1; },
       false},
      {"a blank frame", [](Real3dScene& a, Real3dScene&) { a.blank = 1; }, false},
      {"another area", [](Real3dScene&, Real3dScene& b) { b.camera_a.area = 2; }, false},
      {"mode 640 against another mode", [](Real3dScene&, Real3dScene& b) { b.camera_a.mode = 640; }, false},
      {"mode 640 with other mode bytes",
       [](Real3dScene& a, Real3dScene& b) {
         // Both frames get the same mode, which leaves the mode byte as the one difference.
         a.camera_a.mode = b.camera_a.mode = 640;
         b.camera_a.mode_byte = 1;
       },
       false},
      {"the camera moved exactly 1.0", [](Real3dScene&, Real3dScene& b) { b.camera_a.floats[0] = 1.0f; }, true},
      {"the camera moved 1.01", [](Real3dScene&, Real3dScene& b) { b.camera_a.floats[0] = 1.01f; }, false},
      {"the camera's position is not a number", [](Real3dScene&, Real3dScene& b) { b.camera_a.floats[1] = nan_f; },
       false},
      {"the view turned 19.99 degrees",
       [](Real3dScene&, Real3dScene& b) {
         // Replaces the viewport's float matrix but not its words, so the viewport is still
         // matched to its camera and the angle alone decides. The view in a is the identity, which
         // makes the turn between the two exactly the angle given here.
         store(at({}, turn({0, 1, 0}, 19.99f)), b.viewports[0].camera_matrix);
       },
       true},
      {"the view turned 20.01 degrees",
       [](Real3dScene&, Real3dScene& b) {
         store(at({}, turn({0, 1, 0}, 20.01f)), b.viewports[0].camera_matrix);
       },
       false},
      {"a view that doesn't decompose only stays unpaired, and then nothing is paired",
       [](Real3dScene&, Real3dScene& b) { b.viewports[0].camera_matrix[0] = nan_f; }, false},
      {"no viewports in b", [](Real3dScene&, Real3dScene& b) { b.viewports.clear(); }, false},
  };
  for (const auto& c : cases) {
    Real3dScene a = scene(), b = scene();
    draw(a, 0x200001, at({0, 0, -10}));
    // The model moves by 0.5, well inside the reach for a partner, so the draws never are the
    // reason for a refusal.
    draw(b, 0x200001, at({0, 0.5f, -10}));
    c.change(a, b);
    FrameMatch m;
    EXPECT_EQ(match(m, a, b), c.ready) << c.what;
    // The lists are sized to b even when the pair is refused, so they can be indexed by b's
    // viewports and draws without asking first. With b's viewports cleared the expected size is 0.
    EXPECT_EQ(m.view_pairs.size(), b.viewports.size()) << c.what;
    EXPECT_EQ(m.model_links.size(), b.models.size()) << c.what;
  }
}

// The limit of 1.5 applies to the true distance, before the bonus. At 1.45 the same id is a
// candidate and its bonus outweighs the 0.15 by which the other is nearer; at 1.55 it is out,
// whatever the bonus.
TEST(Pairing, BodiesPairByTheirRootsWithABonusForTheSameId) {
  const struct {
    const char* what;
    std::vector<std::pair<uint8_t, float>> a_bodies;  // id, x of the root
    std::vector<std::pair<uint8_t, float>> b_bodies;
    std::vector<std::pair<uint8_t, int>> want;  // b id -> a id (-1 none)
  } cases[] = {
      {"the same id 1.45 away beats another 1.3 away", {{5, 1.45f}, {6, 1.3f}}, {{5, 0}}, {{5, 5}}},
      {"the same id 1.55 away is no candidate", {{5, 1.55f}, {6, 1.3f}}, {{5, 0}}, {{5, 6}}},
      {"nothing within 1.5", {{5, 1.6f}}, {{5, 0}}, {{5, -1}}},
      {"two b bodies nearest one a body: the nearer takes it, the other its next",
       {{1, 0}, {2, 1.2f}},
       {{3, 0.3f}, {4, 0.1f}},
       {{4, 1}, {3, 2}}},
      {"the other stays unpaired without another candidate", {{1, 0}}, {{3, 0.3f}, {4, 0.1f}}, {{4, 1}, {3, -1}}},
  };
  for (const auto& c : cases) {
    Real3dScene a = scene(), b = scene();
    for (auto [id, x] : c.a_bodies) body(a, id, {x, 0, 0});
    for (auto [id, x] : c.b_bodies) body(b, id, {x, 0, 0});
    BodyMap map;
    // Called directly, without match_frames, so cameras and draws play no part. In the fourth case
    // b4 is 0.1 from a1 and b3 is 0.3 from it. b4 takes a1 though b3 is listed first, and b3 gets
    // a2, 0.9 away: the nearness decides, not the order of the list.
    pair_bodies(a, b, map);
    for (auto [id, want] : c.want) EXPECT_EQ(map[id], want) << c.what << ": b" << int(id);
  }
}

// One pair of scenes and the placement expected for one draw of b. build adds to two empty scenes
// whose cameras and views agree, so that nothing but the draws, bodies and records it adds can
// matter.
struct DrawCase {
  const char* what;
  void (*build)(Real3dScene& a, Real3dScene& b);
  size_t draw;  // b's draw to check
  Placement want;
  SmoothSwitches switches = {};
};

// A failed ASSERT leaves this function but not the caller's loop, so the remaining cases still
// run.
void check(const DrawCase& c) {
  Real3dScene a = scene(), b = scene();
  c.build(a, b);
  FrameMatch m;
  ASSERT_TRUE(match(m, a, b, c.switches)) << c.what;
  ASSERT_LT(c.draw, m.model_links.size()) << c.what;
  EXPECT_EQ(int(m.model_links[c.draw].placement), int(c.want)) << c.what;
  // Whatever the kind, the blend adds nothing that isn't a number.
  Real3dScene out;
  // Halfway is where a bad partner or transform would show, as both frames contribute to the
  // picture.
  blend_frames(m, 0.5f, out);
  // The blended picture keeps b's vertex order, so a vertex's offset from the start of
  // out.vertices also finds b's original. Vertices that b itself has as NaN are passed over, since
  // the blend can't be blamed for them.
  for (const auto& v : out.vertices)
    if (!std::isnan(b.vertices[size_t(&v - out.vertices.data())].x)) EXPECT_TRUE(std::isfinite(v.x)) << c.what;
}

// Limits come as pairs of cases just inside and just outside, and in several cases one added item
// changes the outcome of an earlier case. A case that falls through every other kind ends as
// as_view, where the draw follows the camera alone.
TEST(Pairing, EachDrawGetsItsPlacementKind) {
  const DrawCase cases[] = {
      {"a model that moved blends",
       [](Real3dScene& a, Real3dScene& b) {
         draw(a, 0x200001, at({0, 0, -10}));
         draw(b, 0x200001, at({0.5f, 0, -10}));
       },
       0, Placement::blend},
      {"a model that did not move stays with the view",
       [](Real3dScene& a, Real3dScene& b) {
         draw(a, 0x200001, at({0, 0, -10}));
         draw(b, 0x200001, at({0, 0, -10}));
       },
       0, Placement::as_view},
      {"twins drawn at one place are ambiguous",
       [](Real3dScene& a, Real3dScene& b) {
         // Two draws of one model at the same spot leave nothing to tell which of them became
         // which, so neither is taken as a partner, although both are just 0.5 away.
         draw(a, 0x200001, at({0, 0, -10}));
         draw(a, 0x200001, at({0, 0, -10}));
         draw(b, 0x200001, at({0.5f, 0, -10}));
         draw(b, 0x200001, at({0.5f, 0, -10}));
       },
       1, Placement::as_view},
      {"a partner exactly 3.0 away is taken",
       [](Real3dScene& a, Real3dScene& b) {
         // The reach includes its end: 3.0 is taken here, and the next case is refused at 3.01.
         draw(a, 0x200001, at({0, 0, -10}));
         draw(b, 0x200001, at({3, 0, -10}));
       },
       0, Placement::blend},
      {"at 3.01 it is too far",
       [](Real3dScene& a, Real3dScene& b) {
         draw(a, 0x200001, at({0, 0, -10}));
         draw(b, 0x200001, at({3.01f, 0, -10}));
       },
       0, Placement::as_view},
      {"too far by address, a draw with an object value finds its partner by the value",
       [](Real3dScene& a, Real3dScene& b) {
         // The draw with the same address is 3.01 away, just out of reach. The one with the object
         // value 42 has another address but is 3.5 - 3.01 = 0.49 away, and becomes the partner.
         draw(a, 0x200001, at({0, 0, -10}));
         draw(a, 0x200777, at({3.5f, 0, -10}), 42);
         draw(b, 0x200001, at({3.01f, 0, -10}), 42);
       },
       0, Placement::blend},
      {"a turn of 119.99 degrees blends",
       [](Real3dScene& a, Real3dScene& b) {
         draw(a, 0x200001, at({0, 0, -10}));
         // The extra turn is multiplied on the right of the tilt that a also has, so the angle
         // between the two draws is exactly the 119.99 degrees given, whatever the tilt.
         draw(b, 0x200001, at({0.5f, 0, -10}, kTilt * turn({1, 0, 0}, 119.99f)));
       },
       0, Placement::blend},
      {"a turn of 120.01 degrees does not",
       [](Real3dScene& a, Real3dScene& b) {
         draw(a, 0x200001, at({0, 0, -10}));
         draw(b, 0x200001, at({0.5f, 0, -10}, kTilt * turn({1, 0, 0}, 120.01f)));
       },
       0, Placement::as_view},
      {"a partner whose position is not a number is none",
       [](Real3dScene& a, Real3dScene& b) {
         draw(a, 0x200001, at({nan_f, 0, -10}));
         draw(b, 0x200001, at({0.5f, 0, -10}));
       },
       0, Placement::as_view},
      {"near a body put down, a moved model stays with the view",
       [](Real3dScene& a, Real3dScene& b) {
         draw(a, 0x200001, at({0, 0, -10}));
         draw(b, 0x200001, at({0.5f, 0, -10}));
         // The draws are those of the first case, which blends. The put-down body is about 1.12
         // from b's draw (0.5 across, 1 in depth), and that alone keeps the draw from being
         // blended.
         b.bodies_put_down.push_back({0, 0, -11});
       },
       0, Placement::as_view},
      {"a model on a paired body's bone rides it",
       [](Real3dScene& a, Real3dScene& b) {
         // Both draws sit 0.1 beside bone 3 of their body, and the body moves by 0.4. The draw
         // keeps its place relative to the bone, so riding the bone carries it over the whole
         // motion.
         body(a, 4, {0, 0, -10});
         body(b, 4, {0.4f, 0, -10});
         draw(a, 0x100004, at({0.1f, 3, -10}));
         draw(b, 0x100004, at({0.5f, 3, -10}));
       },
       0, Placement::on_bone},
      {"an upright model too far from its partner slides with the nearest bone",
       [](Real3dScene& a, Real3dScene& b) {
         body(a, 4, {0, 0, -10});
         body(b, 4, {0.4f, 0, -10});
         draw(a, 0x200001, at({-5, 0, -10}));
         // The partner by address is over 6 away, so it can't be used. Turned about y alone, the
         // model stands upright. The nearest bone is bone 0 at (0.4, 0, -10), about 0.81 away,
         // against 1.12 for bone 1.
         draw(b, 0x200001, at({1, 0.2f, -10.5f}, turn({0, 1, 0}, 30)));
       },
       0, Placement::slide},
      {"a camera-facing sprite without a record moves along its position",
       [](Real3dScene& a, Real3dScene& b) {
         // A roll about the view axis leaves the draw's z axis pointing along the view, which
         // marks it as a sprite. The next case has the same two draws and differs in the switch
         // alone.
         draw(a, 0x200001, sprite({0, 0, -10}, 0));
         draw(b, 0x200001, sprite({0.5f, 0, -10}, 0));
       },
       0, Placement::effect},
      {"with billboards off the sprite pairs like any model",
       [](Real3dScene& a, Real3dScene& b) {
         draw(a, 0x200001, sprite({0, 0, -10}, 0));
         draw(b, 0x200001, sprite({0.5f, 0, -10}, 0));
       },
       0, Placement::blend, SmoothSwitches{.no_billboards = true}},
      {"a limb whose body has no pair follows the nearest draw with the same axes",
       [](Real3dScene& a, Real3dScene& b) {
         draw(a, 0x200001, at({0, 0, -10}));
         // No scene here has a body, so the limb at 0.9 has no bone to ride. The draw at 0.6 is
         // nearer but turned by 10 degrees, and the one at 0.5 shares the limb's axes.
         draw(b, 0x200001, at({0.5f, 0, -10}));
         draw(b, 0x200002, at({0.6f, 0, -10}, kTilt * turn({0, 0, 1}, 10)));  // nearer, other axes
         draw(b, 0x000010, at({0.9f, 0, -10}));
       },
       2, Placement::like_model},
  };
  for (const auto& c : cases) check(c);
}

// Frame a has no draws at all, so every choice here is made among b's own draws. The test above
// checks the placement kind, this one which draw was chosen.
TEST(Pairing, TheLimbFollowsTheDrawWithTheSameAxesFirst) {
  Real3dScene a = scene(), b = scene();
  draw(b, 0x200001, at({0.5f, 0, -10}));
  draw(b, 0x200002, at({0.6f, 0, -10}, kTilt * turn({0, 0, 1}, 10)));
  draw(b, 0x000010, at({0.9f, 0, -10}));
  draw(b, 0x000011, at({0.65f, 0, -10}, kTilt * turn({0, 1, 0}, 50)));  // no same axes: the nearest of all
  draw(b, 0x000012, at({5, 0, -10}));                                   // nothing within 1.0
  FrameMatch m;
  ASSERT_TRUE(match(m, a, b));
  // Draw 0 is 0.4 away with the same axes and wins over draw 1, which is 0.3 away.
  EXPECT_EQ(m.model_links[2].other_model, 0u);
  EXPECT_EQ(m.model_links[3].placement, Placement::like_model);
  // Turned by 50 degrees, this limb shares no draw's axes, so distance alone decides: draw 1 is
  // 0.05 away and draw 0 is 0.15.
  EXPECT_EQ(m.model_links[3].other_model, 1u);
  // The nearest draw is the limb at 0.9, which is 4.1 away, so the limb keeps to the view.
  EXPECT_EQ(m.model_links[4].placement, Placement::as_view);
}

// An effect with 6 frames left in b had 7 left one frame earlier, so a's record with 7 is its
// past. The decoy with the same count as b's lies 7.5 away, out of reach. The sprites stand
// exactly on their records, which ties each draw to its effect.
TEST(Pairing, AnEffectCountingDownPairsWithTheRecordOneFrameOlder) {
  Real3dScene a = scene(), b = scene();
  a.effects.push_back(record(2, 9, 7, {1, 0, -10}, 0x4000));
  a.effects.push_back(record(2, 9, 6, {9, 0, -10}));  // the same count as b's, farther than 3.0
  b.effects.push_back(record(2, 9, 6, {1.5f, 0, -10}, 0x4100));
  draw(a, 0x200001, sprite({1, 0, -10}, 4));
  draw(b, 0x200001, sprite({1.5f, 0, -10}, 10));
  FrameMatch m;
  ASSERT_TRUE(match(m, a, b));
  const ModelLink& l = m.model_links[0];
  ASSERT_EQ(l.placement, Placement::effect);
  EXPECT_TRUE(l.anchored);
  EXPECT_FLOAT_EQ(l.a_position.x, 1.0f);
  EXPECT_FLOAT_EQ(l.b_position.x, 1.5f);
  // 0x4000 is a quarter of 65536, so a quarter turn. b's 0x4100 is 91.406 degrees, and the spin
  // step comes to (10 - 91.406) - (4 - 90) = 4.594.
  EXPECT_FLOAT_EQ(l.a_heading, 90.0f);
  // Spins: the roll less the heading against the camera; b's 10 - 91.4, a's 4 - 90.
  EXPECT_NEAR(l.spin_step, wrap_degrees((10 - 0x4100 * 360.0f / 65536) - (4 - 90.0f)), 1e-3);
}

// All headings are 0, so a spin is simply the sprite's roll. The right record gives a step of 10 -
// 4 = 6; slot 3's would give 10 - 50 = -40.
TEST(Pairing, FramesLeft255LooksUpItsOwnRecordNotTheNextSlots) {
  // Packed into one byte, (slot 2, 255 + 1) would be (slot 3, 0), whose spin is 50.
  Real3dScene a = scene(), b = scene();
  a.effects.push_back(record(2, 1, 255, {0, 0, -10}));
  a.effects.push_back(record(3, 1, 0, {5, 0, -10}));
  draw(a, 0x200001, sprite({0, 0, -10}, 4));
  draw(a, 0x200002, sprite({5, 0, -10}, 50));
  b.effects.push_back(record(2, 1, 255, {0.2f, 0, -10}));
  draw(b, 0x200001, sprite({0.2f, 0, -10}, 10));
  FrameMatch m;
  ASSERT_TRUE(match(m, a, b));
  EXPECT_TRUE(m.model_links[0].anchored);
  EXPECT_NEAR(m.model_links[0].spin_step, 6.0f, 1e-3);
}

// The limb rides its bone in all three cases; what varies is whether its vertices also move
// relative to the bone. Two squares of four vertices give the 8 offsets. They are kept for the
// whole draw or not at all: one bad vertex in a drops the other seven too.
TEST(Pairing, LimbsOnABoneCarryTheirVertexMotionOnlyWhenTheLayoutsAgree) {
  const struct {
    const char* what;
    int a_quads, b_quads;
    bool nan_vertex;
    size_t offsets;
  } cases[] = {
      {"the same layout", 2, 2, false, 8},
      {"another polygon count", 3, 2, false, 0},
      {"a vertex that isn't a number", 2, 2, true, 0},
  };
  for (const auto& c : cases) {
    Real3dScene a = scene(), b = scene();
    body(a, 4, {0, 0, -10});
    body(b, 4, {0.4f, 0, -10});
    draw(a, 0x000020, at({0.1f, 3, -10}), 0, c.a_quads);
    draw(b, 0x000020, at({0.5f, 3, -10}), 0, c.b_quads);
    if (c.nan_vertex) a.vertices[1].y = nan_f;
    FrameMatch m;
    ASSERT_TRUE(match(m, a, b));
    EXPECT_EQ(m.model_links[0].placement, Placement::on_bone) << c.what;
    EXPECT_EQ(m.model_links[0].vertex_offsets.size(), c.offsets) << c.what;
  }
}

TEST(Pairing, ABodyWithABoneThatIsNotANumberGoesUnpaired) {
  Real3dScene a = scene(), b = scene();
  body(a, 4, {0, 0, -10});
  // The bad bone is bone 7 while the draws sit on bone 3, whose numbers are good. The body is
  // refused as a whole, yet the frames still match and the draw gets another placement.
  body(b, 4, {0.4f, 0, -10}, 7);
  draw(a, 0x100004, at({0.1f, 3, -10}));
  draw(b, 0x100004, at({0.5f, 3, -10}));
  FrameMatch m;
  ASSERT_TRUE(match(m, a, b));
  EXPECT_TRUE(m.body_pairs.empty());
  EXPECT_NE(m.model_links[0].placement, Placement::on_bone);
}

TEST(Pairing, ABoneTurningMoreThan90DegreesSnapsToBButStillMoves) {
  Real3dScene a = scene(), b = scene();
  body(a, 4, {0, 0, -10});
  body(b, 4, {0.4f, 0, -10});
  // Bone 19 of b turned 150 degrees about its own y.
  const Mat3 r = kTilt * turn({0, 1, 0}, 150);
  const float m19[9] = {r.x.x, r.x.y, r.x.z, r.y.x, r.y.y, r.y.z, r.z.x, r.z.y, r.z.z};
  // Copies the nine rotation floats and leaves the position behind them alone, so bone 19 turns in
  // place. The draw in b gets the same rotation, which keeps it fixed to the bone.
  std::copy(m19, m19 + 9, b.body_list[0].bones[19]);
  draw(a, 0x100004, at({0.1f, 19, -10}));
  draw(b, 0x100004, at({0.5f, 19, -10}, r));
  FrameMatch m;
  ASSERT_TRUE(match(m, a, b));
  ASSERT_EQ(m.model_links[0].placement, Placement::on_bone);
  Real3dScene out;
  blend_frames(m, 0.5f, out);
  // Turned as b, moved half way: vertex 0 sits at the draw's origin.
  EXPECT_NEAR(out.vertices[0].x, 0.3f, 1e-4);
  // Past 90 degrees the turn isn't shared out between the frames, so the edge from vertex 0 to
  // vertex 1 must already lie along b's x axis. The position is still blended: 0.1 and 0.5 give
  // the 0.3 checked above.
  const Vec3 bx = r * Vec3{1, 0, 0};
  EXPECT_NEAR(out.vertices[1].x - out.vertices[0].x, bx.x, 1e-4);
  EXPECT_NEAR(out.vertices[1].z - out.vertices[0].z, bx.z, 1e-4);
}

// This guess works from draws alone, without bodies or effects. Each case gives the vertex
// positions halfway and whether a picture between was made.
TEST(Guess, PairsDrawsByKeyAndNearestAndInheritsThroughThePath) {
  const struct {
    const char* what;
    void (*build)(Real3dScene& a, Real3dScene& b);
    bool made;
    std::vector<float> x;  // vertex 0's x of each b draw at t = 0.5
  } cases[] = {
      {"a pair by its exact key",
       [](Real3dScene& a, Real3dScene& b) {
         draw(a, 0x200001, at({0, 0, -10}));
         draw(b, 0x200001, at({1, 0, -10}));
       },
       true,
       {0.5f}},
      {"twins with one key make it unusable: each b draw takes its nearest",
       [](Real3dScene& a, Real3dScene& b) {
         // b's draws are listed in the opposite order to a's, so pairing by order would give 2.5
         // for both. By distance 5 goes with 4 and 1 with 0, which gives 4.5 and 0.5.
         draw(a, 0x200001, at({0, 0, -10}));
         draw(a, 0x200001, at({4, 0, -10}));
         draw(b, 0x200001, at({5, 0, -10}));
         draw(b, 0x200001, at({1, 0, -10}));
       },
       true,
       {4.5f, 0.5f}},
      {"a jump over three quarters of the distance from the eye is not blended",
       [](Real3dScene& a, Real3dScene& b) {
         draw(a, 0x200001, at({0, 0, -10}));
         // The second model jumps 7 units in depth to a place 9 from the eye, and three quarters
         // of 9 is 6.75.
         draw(a, 0x200002, at({0, 0, -2}));
         draw(b, 0x200001, at({1, 0, -10}));
         draw(b, 0x200002, at({0, 0, -9}));
       },
       true,
       {0.5f, 0}},
      {"fewer than half corrected: no picture between",
       [](Real3dScene& a, Real3dScene& b) {
         draw(a, 0x200001, at({0, 0, -10}));
         draw(b, 0x200001, at({1, 0, -10}));
         // The last two draws have no model in a to pair with, so one draw of three is corrected.
         // The expected positions are b's own: out is filled with b even when the guess returns
         // false.
         draw(b, 0x200005, at({3, 0, -10}));
         draw(b, 0x200006, at({6, 0, -10}));
       },
       false,
       {1, 3, 6}},
      {"a new model below a corrected draw moves with it",
       [](Real3dScene& a, Real3dScene& b) {
         draw(a, 0x200001, at({0, 0, -10}));
         draw(b, 0x200001, at({1, 0, -10}));
         // This model is new in b and has no partner. Its path 0x10, 0x20, 0x30 continues the path
         // of the first draw, so it takes over that draw's correction of -0.5 and lands at 2.5
         // instead of 3.
         draw(b, 0x200009, at({3, 0, -10}));
         for (Real3dScene::ModelDraw* d : {&a.models[0], &b.models[0], &b.models[1]}) {
           d->path[0] = 0x10, d->path[1] = 0x20, d->path_length = 2;
         }
         b.models[1].path[2] = 0x30, b.models[1].path_length = 3;
       },
       true,
       {0.5f, 2.5f}},
  };
  for (const auto& c : cases) {
    Real3dScene a = scene(), b = scene(), out;
    c.build(a, b);
    // Done after build, when the draws exist. With the address as the hash, draws of one model
    // share a key and different models don't.
    for (auto* s : {&a, &b})
      for (auto& d : s->models) d.path_hash = d.model_address;
    EXPECT_EQ(guess_between_frames(a, b, 0.5f, out), c.made) << c.what;
    // Goes from b's draw through its first polygon to vertex 0 in the output, which works because
    // out keeps b's polygon and vertex order.
    for (size_t j = 0; j < c.x.size(); ++j)
      EXPECT_NEAR(out.vertices[size_t(out.polygons[b.models[j].first_polygon].first_vertex)].x, c.x[j], 1e-5)
          << c.what << ": draw " << j;
  }
}

// Only the turn snaps. Below the limit the x axis is expected half way round, above it at b's full
// turn, while the origin is at 0.5 in both.
TEST(Guess, ATurnOverNinetyDegreesSnapsToB) {
  for (const float degrees : {89.99f, 90.01f}) {
    Real3dScene a = scene(), b = scene(), out;
    draw(a, 0x200001, at({0, 0, -10}));
    draw(b, 0x200001, at({1, 0, -10}, kTilt * turn({0, 0, 1}, degrees)));
    draw(a, 0x200002, at({5, 0, -10}));
    draw(b, 0x200002, at({5, 0, -10}));
    ASSERT_TRUE(guess_between_frames(a, b, 0.5f, out));
    // Vertex 1 lies one unit along the draw's x axis: half way round, or already b's.
    const Vec3 x{out.vertices[1].x - out.vertices[0].x, out.vertices[1].y - out.vertices[0].y,
                 out.vertices[1].z - out.vertices[0].z};
    const Vec3 want =
        (degrees < 90 ? kTilt * turn({0, 0, 1}, degrees / 2) : kTilt * turn({0, 0, 1}, degrees)) * Vec3{1, 0, 0};
    EXPECT_LT(distance(x, want), 1e-3f) << degrees;
    EXPECT_NEAR(out.vertices[0].x, 0.5f, 1e-4) << degrees;
  }
}

// Runs the match with its log going to a temporary file and returns what was written. Whether the
// frames matched is not looked at, so a test sees just the text.
std::string run_logged(const Real3dScene& a, const Real3dScene& b, SmoothSwitches sw) {
  std::FILE* f = std::tmpfile();
  FrameMatch m;
  match_frames(m, a, b, true, sw, f);
  // The file is written and then read through one stream, and C requires a flush or a
  // repositioning between the two.
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

// All cases share one pair of scenes and switch on a different debug output each. The patterns are
// searched for anywhere in the log, so other lines may stand around them, while the dots and
// brackets they escape must match literally.
TEST(Pairing, DebugLinesHaveTheirShapes) {
  Real3dScene a = scene(), b = scene();
  body(a, 4, {0, 0, -10});
  body(b, 4, {0.4f, 0, -10});
  draw(a, 0x100004, at({0.1f, 3, -10}));
  draw(b, 0x100004, at({0.5f, 3, -10}));
  // The draw is 0.1 from bone 10 and the put-down body lies exactly on it, so it is reported as
  // near a bone but not tied to it.
  draw(b, 0x100005, at({0.5f, 10, -10}));  // on a bone, but the body put down keeps it loose
  // A sprite far from the body, in scenes without any records, brings out the line for an effect
  // that wasn't found.
  draw(b, 0x200001, sprite({30, 0, -10}, 0));
  b.bodies_put_down.push_back({0.5f, 10, -10});
  const struct {
    const char* what;
    SmoothSwitches sw;
    const char* pattern;
  } cases[] = {
      {"bodies",
       {.interp_bodies = true},
       R"(bodies paired: b4 \(0\.40 0\.00 -10\.00\) <- a4 \(0\.40 away, the root turned 0, bone 0 the most 0\);\n)"},
      {"turns", {.interp_turns = true}, R"( turn body 4 bone 0 0; \(turns of a pair\)\n)"},
      {"a model",
       {.interp_debug = true},
       R"(  model 0 at 100004: at 0\.50 3\.00 -10\.00, b's key 4/3, tied, a's 0\.40 away \(key 4/3\), next 1000000015047466219876688855040\.00; drawn as 4\n)"},
      {"an effect without a record", {.interp_debug = true}, R"(  effect not found: no records\n)"},
      {"loose limbs",
       {.interp_loose = true},
       R"(loose limbs, pair \d+: body 4 bone 10: not tied, near a body put down \(kind 0, 1000000015047466219876688855040\.00 away\);\n)"},
  };
  for (const auto& c : cases) {
    const std::string text = run_logged(a, b, c.sw);
    EXPECT_TRUE(std::regex_search(text, std::regex(c.pattern))) << c.what << ":\n" << text;
  }
}

TEST(Pairing, EffectDebugLinesHaveTheirShapes) {
  Real3dScene a = scene(), b = scene();
  a.effects.push_back(record(2, 9, 7, {1, 0, -10}, 0x4000));
  b.effects.push_back(record(2, 9, 6, {1.5f, 0, -10}, 0x4100));
  draw(a, 0x200001, sprite({1, 0, -10}, 4));
  draw(b, 0x200001, sprite({1.5f, 0, -10}, 10));
  // The numbers follow from the scenes: the records are 0.5 apart, the headings 91.406 - 90 =
  // 1.406, and the spin step is 6 - 1.406 = 4.594, which the check line rounds to 4.59. Digits
  // that depend on rounding are left open in the pattern.
  const std::string text = run_logged(a, b, {.interp_debug = true});
  EXPECT_TRUE(std::regex_search(
      text,
      std::regex(
          R"(  effect check: kind 9, rebuilt for a \d+\.\d{5} from where a drew it \(record 2 left 6, this read; a's )"
          R"(record left 7; roll b 10\.00, a 4\.00; spin step 4\.59; anchor \d+\.\d{4}, offset 0\.0000\)\n)"
          R"(  effect found: record 2 kind 9 left 6 \(this read\), moved 0\.5000, heading step 1\.406, spin step 4\.594\n)")))
      << text;
  // Without a's record the found line says so.
  a.effects.clear();
  // The draws are unchanged and just a's record is gone. The effect is still found through b's
  // record, but with nothing to compare it to every step is 0.
  const std::string alone = run_logged(a, b, {.interp_debug = true});
  EXPECT_TRUE(std::regex_search(
      alone,
      std::regex(
          R"(effect found: record 2 kind 9 left 6 \(this read\), moved 0\.0000, heading step 0\.000, spin step 0\.000 \(as b\) \(a drew none\) \(no record in a\)\n)")))
      << alone;
}

TEST(Pairing, SwitchesAreReadFromTheEnvironmentOnce) {
  // In this style the test runs again in a freshly started process, so the switches can't have
  // been read already by an earlier test, which would hide the variables set here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv("QUARREND_INTERP_LOOSE", "", 1);
  ::setenv("QUARREND_SMOOTH_NO_BILLBOARDS", "0", 1);
  // The exit code carries the switches as bits: 1 for loose and 2 for no billboards make the
  // expected 3. A variable set to "0" counts as on, so being set is what matters. The turns
  // variable is set after the first call; if it were read again, bit 4 would make the code 19.
  EXPECT_EXIT(
      {
        const SmoothSwitches& s = smooth_switches();
        const int bits = s.interp_loose | s.no_billboards << 1 | s.interp_debug << 2 | s.interp_turns << 3;
        ::setenv("QUARREND_INTERP_TURNS", "1", 1);
        const int again = smooth_switches().interp_turns;
        std::exit(bits | again << 4);
      },
      testing::ExitedWithCode(3), "");
  ::unsetenv("QUARREND_INTERP_LOOSE");
  ::unsetenv("QUARREND_SMOOTH_NO_BILLBOARDS");
}

}  // namespace
}  // namespace m3
