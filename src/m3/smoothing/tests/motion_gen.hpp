// Scenes of motion known in closed form, at any time tau (in frames): a camera turning at a constant
// rate about a fixed axis while its eye moves on a line; still scenery; models turning and sliding
// the same way; bodies whose bones each turn at a constant rate about their own axis, with models on
// their bones; limb models on bones whose vertices move linearly; and limb models that follow a
// moving model. A turn about a fixed axis is exactly what slerp gives and a line exactly what lerp
// gives, so the in-between scene of the pair (tau 0, 1) at t must equal the scene at tau = t.
//
// The tests, the smoothing benchmark and qdev smooth-demo share it; everything is computed in double
// and stored as the scenes' floats.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "m3/real3d/scene.hpp"

namespace m3::motion {

struct V3 {
  double x = 0, y = 0, z = 0;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 unit(V3 a) { return a * (1.0 / std::sqrt(dot(a, a))); }

struct M3 {
  V3 c[3];  // columns
  V3 operator*(V3 v) const { return c[0] * v.x + c[1] * v.y + c[2] * v.z; }
  M3 operator*(const M3& o) const { return {{*this * o.c[0], *this * o.c[1], *this * o.c[2]}}; }
  M3 transposed() const { return {{{c[0].x, c[1].x, c[2].x}, {c[0].y, c[1].y, c[2].y}, {c[0].z, c[1].z, c[2].z}}}; }
};

struct Pose {
  M3 r;
  V3 t;
  Pose operator*(const Pose& o) const { return {r * o.r, r * o.t + t}; }
  V3 operator*(V3 p) const { return r * p + t; }
};

inline M3 axis_angle(V3 axis, double rad) {
  const V3 a = unit(axis);
  const double c = std::cos(rad), s = std::sin(rad), k = 1 - c;
  return {{{c + a.x * a.x * k, a.y * a.x * k + a.z * s, a.z * a.x * k - a.y * s},
           {a.x * a.y * k - a.z * s, c + a.y * a.y * k, a.z * a.y * k + a.x * s},
           {a.x * a.z * k + a.y * s, a.y * a.z * k - a.x * s, c + a.z * a.z * k}}};
}
inline M3 scaled(const M3& m, V3 s) { return {{m.c[0] * s.x, m.c[1] * s.y, m.c[2] * s.z}}; }

// A constant turn about a fixed axis after a start rotation, and a line.
struct Motion {
  M3 start;
  V3 axis{0, 1, 0};
  double rate = 0;  // radians a frame
  V3 p0, v;
  V3 scale{1, 1, 1};
  Pose at(double tau) const { return {scaled(axis_angle(axis, rate * tau) * start, scale), p0 + v * tau}; }
};

struct MotionConfig {
  uint32_t seed = 1;
  int viewports = 2;
  int scenery = 24;
  int movers = 24;
  int bodies = 4;
  int bone_models = 20;        // per body, one on each of its first bones
  int limbs = 4;               // per body, limb models on bones with moving vertices
  int followers = 4;           // limb models following a mover
  int quads = 4;               // per model
  int limb_quads = 0;          // per limb model, when not 0
  int effects = 0;             // camera-facing sprites on effect records
  bool second_bodies = false;  // the bodies again in the second body list
  bool camera_still = false;
  bool camera_turns = true;
};

inline constexpr int8_t gen_bone_parents[20] = {-1, 0, 1, 1, 3, 4, 5, 1, 7, 8, 9, 0, 11, 12, 13, 14, 11, 16, 17, 18};

class MotionScene {
 public:
  explicit MotionScene(const MotionConfig& c) : c_(c) {
    std::mt19937 g(c.seed);
    auto u = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); };
    auto dir = [&] { return unit(V3{u(-1, 1), u(-1, 1), u(-1, 1)} + V3{1e-3, 0, 0}); };
    auto rot = [&] { return axis_angle(dir(), u(-M_PI, M_PI)); };
    camera_.start = rot();
    camera_.axis = dir();
    camera_.rate = c.camera_still || !c.camera_turns ? 0 : u(0.01, 0.05);
    camera_.p0 = {u(-5, 5), u(1, 3), u(-5, 5)};
    camera_.v = c.camera_still ? V3{} : V3{u(-0.3, 0.3), u(-0.1, 0.1), u(-0.3, 0.3)};
    // Things stand on a grid 12 apart, so that nothing is near anything else by chance.
    int cell = 0;
    auto place = [&] {
      const int i = cell++;
      return V3{(i % 12 - 6) * 12.0 + u(-1, 1), u(-2, 2), (i / 12 - 6) * 12.0 + u(-1, 1)};
    };
    auto quads = [&](std::vector<V3>& corners, std::vector<V3>& normals) {
      for (int q = 0; q < c.quads; ++q)
        for (int k = 0; k < 4; ++k) {
          corners.push_back({u(-1, 1), u(-1, 1), u(-1, 1)});
          normals.push_back(dir());
        }
    };
    for (int i = 0; i < c.scenery; ++i) {
      Thing t;
      t.kind = Thing::still;
      t.address = 0x300000 + uint32_t(i);
      t.motion.start = rot();
      t.motion.p0 = place();
      t.motion.scale = {u(0.5, 3), u(0.5, 3), u(0.5, 3)};
      quads(t.corners, t.normals);
      things_.push_back(t);
    }
    for (int i = 0; i < c.movers; ++i) {
      Thing t;
      t.kind = Thing::mover;
      t.address = 0x200000 + uint32_t(i);
      t.motion.start = rot();
      t.motion.axis = dir();
      t.motion.rate = u(0.05, 0.8);
      t.motion.p0 = place();
      t.motion.v = dir() * u(0.1, 0.9);
      t.motion.scale = {u(0.5, 3), u(0.5, 3), u(0.5, 3)};
      if (i % 3 == 0) t.motion.scale.x = -t.motion.scale.x;  // mirrored
      quads(t.corners, t.normals);
      things_.push_back(t);
      const int mover = int(things_.size()) - 1;
      if (i < c.followers) {
        Thing f;
        f.kind = Thing::follower;
        f.address = 0x000100 + uint32_t(i);
        f.parent = mover;
        quads(f.corners, f.normals);
        things_.push_back(f);
      }
    }
    for (int b = 0; b < c.bodies; ++b) {
      Body body;
      body.id = uint8_t(3 + b * 2);
      body.root.start = rot();
      body.root.axis = dir();
      body.root.rate = u(0.02, 0.2);
      body.root.p0 = place();
      body.root.v = dir() * u(0.05, 0.4);
      for (int i = 1; i < 20; ++i) {
        body.local[i].start = rot();
        body.local[i].axis = dir();
        body.local[i].rate = u(0.02, 0.5);
        body.local[i].p0 = dir() * u(0.8, 1.6);
      }
      bodies_.push_back(body);
      for (int i = 0; i < c.bone_models && i < 20; ++i) {
        Thing t;
        t.kind = Thing::on_bone;
        t.address = 0x100000 + uint32_t(b * 32 + i);
        t.body = b, t.bone = i;
        t.offset = dir() * u(0.05, 0.3);
        quads(t.corners, t.normals);
        things_.push_back(t);
      }
      for (int i = 0; i < c.limbs; ++i) {
        Thing t;
        t.kind = Thing::limb;
        t.address = 0x000800 + uint32_t(b * 32 + i);
        t.body = b, t.bone = 19 - i;
        t.offset = dir() * u(0.05, 0.3);
        if (c.limb_quads) {
          for (int q = 0; q < c.limb_quads; ++q)
            for (int k = 0; k < 4; ++k) {
              t.corners.push_back({u(-1, 1), u(-1, 1), u(-1, 1)});
              t.normals.push_back(dir());
            }
        } else {
          quads(t.corners, t.normals);
        }
        for (size_t k = 0; k < t.corners.size(); ++k) t.drift.push_back(dir() * u(0.0, 0.2));
        things_.push_back(t);
      }
    }
    for (int i = 0; i < c.effects; ++i) {
      Thing t;
      t.kind = Thing::sprite;
      t.address = 0x400000 + uint32_t(i);
      t.motion.p0 = place();
      t.motion.v = dir() * u(0.1, 0.5);
      t.roll = u(-3, 3);
      quads(t.corners, t.normals);
      things_.push_back(t);
    }
    light_ = dir();
  }

  // The largest distance of anything from the origin: the scene's size.
  double size() const { return 100.0; }
  size_t draws() const { return things_.size() * size_t(c_.viewports > 1 ? 1 : 1); }

  void make(double tau, Real3dScene& s) const {
    s.clear();
    const Pose cam = camera_.at(tau);
    const M3 vr = cam.r.transposed();
    const Pose view{vr, (vr * cam.t) * -1.0};
    s.camera_a.valid = 1;
    float view12[12];
    for (int k = 0; k < 3; ++k) {
      view12[k * 3 + 0] = float(view.r.c[k].x);
      view12[k * 3 + 1] = float(view.r.c[k].y);
      view12[k * 3 + 2] = float(view.r.c[k].z);
    }
    view12[9] = float(view.t.x), view12[10] = float(view.t.y), view12[11] = float(view.t.z);
    for (int k = 0; k < 12; ++k) s.camera_a.matrix_words[k] = std::bit_cast<uint32_t>(view12[k]) ^ uint32_t(k);
    s.camera_a.floats[0] = float(cam.t.x), s.camera_a.floats[1] = float(cam.t.y), s.camera_a.floats[2] = float(cam.t.z);
    s.camera_a.height_reference = 1.5f;
    s.camera_a.area = 7;
    s.camera_b = s.camera_a;
    static constexpr int camera_word_of[12] = {9, 10, 11, 0, 3, 6, 1, 4, 7, 2, 5, 8};
    for (int k = 0; k < c_.viewports; ++k) {
      Real3dScene::Viewport vp;
      vp.camera_matrix_index = 0;
      store4x4(view, vp.camera_matrix);
      for (int w = 0; w < 12; ++w) vp.camera_matrix_words[w] = s.camera_a.matrix_words[camera_word_of[w]];
      const V3 l = view.r * light_;
      vp.dir_x = float(l.x), vp.dir_y = float(l.y), vp.dir_z = float(l.z);
      s.viewports.push_back(vp);
      Real3dScene::ViewportInfo info;
      info.node_address = 0x40000 + uint32_t(k) * 0x40;
      s.viewport_infos.push_back(info);
    }
    std::vector<std::vector<Pose>> bones(bodies_.size());
    for (size_t b = 0; b < bodies_.size(); ++b) {
      bones[b].resize(20);
      BodyBones rec;
      rec.id = bodies_[b].id;
      for (int i = 0; i < 20; ++i) {
        const Pose local = i == 0 ? bodies_[b].root.at(tau) : bodies_[b].local[i].at(tau);
        bones[b][size_t(i)] = i == 0 ? local : bones[b][size_t(gen_bone_parents[i])] * local;
        const Pose& w = bones[b][size_t(i)];
        for (int k = 0; k < 3; ++k) {
          rec.bones[i][k * 3 + 0] = float(w.r.c[k].x);
          rec.bones[i][k * 3 + 1] = float(w.r.c[k].y);
          rec.bones[i][k * 3 + 2] = float(w.r.c[k].z);
        }
        rec.bones[i][9] = float(w.t.x), rec.bones[i][10] = float(w.t.y), rec.bones[i][11] = float(w.t.z);
      }
      s.body_list.push_back(rec);
    }
    if (c_.second_bodies) s.second_body_list = s.body_list;
    for (size_t i = 0; i < things_.size(); ++i) {
      const Thing& t = things_[i];
      Pose world;
      switch (t.kind) {
        case Thing::still:
        case Thing::mover:
          world = t.motion.at(t.kind == Thing::still ? 0 : tau);
          break;
        case Thing::follower:
          world = things_[size_t(t.parent)].motion.at(tau);
          break;
        case Thing::on_bone:
        case Thing::limb:
          world = bones[size_t(t.body)][size_t(t.bone)] * Pose{M3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, t.offset};
          break;
        case Thing::sprite:
          break;
      }
      Pose eye = view * world;
      if (t.kind == Thing::sprite) {
        // Faces the camera: a roll about the view axis at the record's place.
        const V3 p = t.motion.p0 + t.motion.v * tau;
        eye = {axis_angle({0, 0, 1}, t.roll), view * p};
        EffectRecord r;
        r.slot = uint8_t(i & 0xFF);
        r.kind = 1;
        r.frames_left = uint8_t(200 - int(tau));
        r.x = float(p.x), r.y = float(p.y), r.z = float(p.z);
        s.effects.push_back(r);
      }
      Real3dScene::ModelDraw d;
      d.model_address = t.address;
      d.path_hash = 0x9E3779B9u * uint32_t(i + 1);
      d.viewport = uint16_t(t.kind == Thing::follower ? viewport_of(size_t(t.parent)) : viewport_of(i));
      store4x4(eye, d.matrix);
      d.path[0] = 0x50000;
      d.path[1] = t.address;
      d.path_length = 2;
      d.first_polygon = uint32_t(s.polygons.size());
      d.polygon_count = uint32_t(t.corners.size() / 4);
      for (size_t q = 0; q < t.corners.size(); q += 4) {
        Real3dScene::Polygon p;
        p.viewport = int16_t(d.viewport);
        p.first_vertex = int32_t(s.vertices.size());
        p.vertex_count = 4;
        s.polygons.push_back(p);
        for (size_t k = q; k < q + 4; ++k) {
          V3 local = t.corners[k];
          if (!t.drift.empty()) local = local + t.drift[k] * tau;
          const V3 pe = eye * local;
          const V3 n = unit(eye.r * t.normals[k]);
          Real3dScene::Vertex v;
          v.x = float(pe.x), v.y = float(pe.y), v.z = float(pe.z);
          v.nx = float(n.x), v.ny = float(n.y), v.nz = float(n.z);
          s.vertices.push_back(v);
        }
      }
      s.models.push_back(d);
    }
  }

  // What each draw should become: 0 as_view, 1 blend, 2 like_model, 4 on_bone (limbs too).
  std::vector<int> expected_kinds() const {
    std::vector<int> k;
    for (const Thing& t : things_)
      k.push_back(t.kind == Thing::still      ? 0
                  : t.kind == Thing::mover    ? 1
                  : t.kind == Thing::follower ? 2
                  : t.kind == Thing::sprite   ? 5
                                              : 4);
    return k;
  }

 private:
  struct Thing {
    enum Kind { still, mover, follower, on_bone, limb, sprite } kind = still;
    double roll = 0;
    uint32_t address = 0;
    Motion motion;
    int parent = -1;
    int body = 0, bone = 0;
    V3 offset;
    std::vector<V3> corners, normals, drift;
  };
  struct Body {
    uint8_t id = 0;
    Motion root;
    Motion local[20];
  };

  size_t viewport_of(size_t i) const { return c_.viewports > 1 ? i % size_t(c_.viewports) : 0; }

  static void store4x4(const Pose& p, float m[16]) {
    for (int k = 0; k < 3; ++k) {
      m[k * 4 + 0] = float(p.r.c[k].x);
      m[k * 4 + 1] = float(p.r.c[k].y);
      m[k * 4 + 2] = float(p.r.c[k].z);
      m[k * 4 + 3] = 0;
    }
    m[12] = float(p.t.x), m[13] = float(p.t.y), m[14] = float(p.t.z), m[15] = 1;
  }

  MotionConfig c_;
  Motion camera_;
  std::vector<Thing> things_;
  std::vector<Body> bodies_;
  V3 light_;
};

}  // namespace m3::motion
