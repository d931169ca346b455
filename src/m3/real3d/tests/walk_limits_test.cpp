// The walk's bounds and the model cache, on scenes written straight into a device: each limit
// taken exactly up to its edge and not past it, a blank picture, and what the cache keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "m3/real3d/scene_builder.hpp"

namespace m3 {
namespace {

uint32_t fbits(float f) {
  return std::bit_cast<uint32_t>(f);
}

constexpr uint32_t model_bit = 1u << 24, list_bit = 1u << 26, chain_end = 1u << 24;

// A device with one full-picture viewport at 0x800000 whose root is given later, an identity
// matrix 0 and a small VROM.
struct Scene {
  std::vector<uint8_t> vrom;
  std::unique_ptr<Real3d> d;
  uint32_t next_node = 0x800100;

  explicit Scene(size_t vrom_words = 0x100000 + 4096) : vrom(vrom_words * 4) {
    d = std::make_unique<Real3d>(vrom.data(), vrom.size());
    // Matrix 0 at 0x1000: translation 0, identity.
    const float m0[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int k = 0; k < 12; ++k) d->cull_low[0x1000 + k] = fbits(m0[k]);
    viewport(0x800000, 0, 0x1000000);
  }
  void viewport(uint32_t at, uint32_t root, uint32_t next) {
    uint32_t* v = d->cull_span(at, 38) ? const_cast<uint32_t*>(d->cull_span(at, 38)) : nullptr;
    v[0] = 0;
    v[1] = next;
    v[2] = root;
    v[8] = v[9] = fbits(1.0f);
    v[10] = v[11] = fbits(0.5f);
    v[20] = (384 * 4) << 16 | 496 * 4;
    v[22] = 0x1000;
    v[23] = 0x2000;
  }
  void set_root(uint32_t root) { const_cast<uint32_t*>(d->cull_span(0x800000, 3))[2] = root; }
  // A culling node that always passes: no_cull, no matrix, no LOD table.
  uint32_t node(uint32_t child, uint32_t next = chain_end, uint32_t at = 0) {
    if (!at) {
      at = next_node;
      next_node += 10;
    }
    uint32_t* n = const_cast<uint32_t*>(d->cull_span(at, 10));
    n[0] = 3;
    n[1] = 2;  // no_cull
    n[3] = 127u << 12;
    n[7] = child;
    n[8] = next;
    return at;
  }
  uint32_t* low(uint32_t at) { return d->cull_low + at; }
  void vrom_word(uint32_t address, uint32_t w) { std::memcpy(vrom.data() + size_t(address) * 4, &w, 4); }
};

// A triangle strip of `count` polygons (each after the first takes over two vertices), written
// with `put`; every polygon is one that is not drawn, so building it costs no vertices.
template <class Put>
uint32_t write_strip(uint32_t at, uint32_t count, Put put) {
  uint32_t a = at;
  for (uint32_t i = 0; i < count; ++i) {
    put(a + 0, 0x300 | (i ? 0b110 : 0));
    put(a + 1, i + 1 == count ? 4 : 0);
    put(a + 6, 0x00800000);
    a += 7;
    for (uint32_t k = 0; k < (i ? 1u : 3u); ++k, a += 4) put(a, 0x100);
  }
  return a;
}

TEST(SceneWalkLimits, ABlankPictureHasNoScene) {
  Scene s;
  s.set_root(s.node(model_bit | 0x100));
  s.d->blank = 1;
  Real3dSceneBuilder b;
  Real3dScene scene;
  scene.polygons.resize(3);
  b.build(*s.d, scene);
  EXPECT_EQ(scene.blank, 1);
  EXPECT_TRUE(scene.viewports.empty() && scene.models.empty() && scene.polygons.empty() && scene.vertices.empty() &&
              scene.viewport_infos.empty());
  EXPECT_EQ(scene.counters.viewports_built, 0u);
}

TEST(SceneWalkLimits, ViewportList) {
  struct Case {
    const char* what;
    uint32_t count;
    uint32_t built;
  } cases[] = {{"one, ended by 0x1000000", 1, 1}, {"256", 256, 256}, {"the 257th is not built", 300, 256}};
  for (const Case& c : cases) {
    Scene s;
    for (uint32_t i = 0; i < c.count; ++i)
      s.viewport(0x800000 + 38 * i, 0, i + 1 == c.count ? 0x1000000 : 0x800000 + 38 * (i + 1));
    Real3dSceneBuilder b;
    Real3dScene scene;
    b.build(*s.d, scene);
    EXPECT_EQ(scene.viewports.size(), c.built) << c.what;
    EXPECT_EQ(scene.counters.viewports_built, c.built) << c.what;
  }
  // A next pointer of 0 or one whose node runs off culling RAM ends the list as well.
  Scene s;
  s.viewport(0x800000, 0, 0x83FFF0);
  Real3dSceneBuilder b;
  Real3dScene scene;
  b.build(*s.d, scene);
  EXPECT_EQ(scene.viewports.size(), 1u);
}

TEST(SceneWalkLimits, DepthStopsAfter1024) {
  for (const uint32_t deepest : {1024u, 1025u}) {
    Scene s;
    // Node k sits at depth k and leads to node k + 1; the deepest one places a model.
    std::vector<uint32_t> nodes(deepest + 1);
    for (uint32_t k = 0; k <= deepest; ++k) nodes[k] = 0x800100 + 10 * k;
    for (uint32_t k = 0; k <= deepest; ++k)
      s.node(k == deepest ? model_bit | 0x100 : nodes[k + 1], chain_end, nodes[k]);
    s.set_root(nodes[0]);
    Real3dSceneBuilder b;
    Real3dScene scene;
    b.build(*s.d, scene);
    EXPECT_EQ(scene.counters.nodes_visited, 1025u) << "deepest " << deepest;
    EXPECT_EQ(scene.models.size(), deepest == 1024 ? 1u : 0u) << "deepest " << deepest;
  }
}

TEST(SceneWalkLimits, The200001stNodeIsNotTaken) {
  Scene s;
  // A node that is its own next node: the chain goes round until the node budget runs out.
  const uint32_t a = s.node(model_bit | 0x100);
  const_cast<uint32_t*>(s.d->cull_span(a, 10))[8] = a;
  s.set_root(a);
  Real3dSceneBuilder b;
  Real3dScene scene;
  b.build(*s.d, scene);
  EXPECT_EQ(scene.counters.nodes_visited, 200000u);
  EXPECT_EQ(scene.models.size(), 200000u);
}

TEST(SceneWalkLimits, PointerListsStopAt4096Words) {
  Scene s;
  const uint32_t target = s.node(model_bit | 0x100);
  const uint32_t list = 0x10000;
  for (uint32_t k = 0; k < 5000; ++k) *s.low(list + k) = target;
  *s.low(list + 4096) |= 1u << 25;  // a last mark past the limit is never reached
  s.set_root(list_bit | list);
  Real3dSceneBuilder b;
  Real3dScene scene;
  b.build(*s.d, scene);
  EXPECT_EQ(scene.models.size(), 4096u);

  // A list word with bit 24 set names nothing; bit 25 ends the list after its own chain.
  *s.low(list) = model_bit | target;
  *s.low(list + 2) |= 1u << 25;
  b.build(*s.d, scene);
  EXPECT_EQ(scene.models.size(), 2u);
}

TEST(SceneWalkLimits, ABuildLooksAtNoMoreThan262144Polygons) {
  struct Case {
    const char* what;
    uint32_t model;
    uint32_t built;  // placements whose polygons are looked at
  } cases[] = {{"polygon RAM: decoded and built each time", 0x100, 2}, {"VROM: decoded once", 0x100000, 3}};
  for (const Case& c : cases) {
    Scene s(0x100000 + 0xC0000);
    auto put = [&](uint32_t a, uint32_t w) {
      if (c.model < 0x100000)
        s.d->polygon[a] = w;
      else
        s.vrom_word(a, w);
    };
    write_strip(c.model, 65536, put);
    uint32_t first = 0;
    for (int k = 0; k < 6; ++k) first = s.node(model_bit | c.model, first ? first : chain_end);
    s.set_root(first);
    Real3dSceneBuilder b;
    Real3dScene scene;
    b.build(*s.d, scene);
    ASSERT_EQ(scene.models.size(), 6u) << c.what << ": every placement keeps its draw";
    EXPECT_EQ(scene.counters.polygons_seen, c.built * 65536u) << c.what;
  }
}

TEST(SceneWalkLimits, TheModelCacheEmptiesBeforePassing2To21Polygons) {
  // One long strip in the VROM; models starting at each polygon of it are different models of
  // 65,536 polygons each.
  Scene s(0x100000 + 780000);
  const uint32_t base = 0x100000;
  write_strip(base, 70000, [&](uint32_t a, uint32_t w) { s.vrom_word(a, w); });
  Real3dSceneBuilder b;
  Real3dScene scene;
  size_t most = 0;
  for (uint32_t k = 0; k < 40; ++k) {
    // Polygon 0 has three vertices, the others one: polygon p starts at 19 + 11 (p - 1).
    s.set_root(s.node(model_bit | (base + 19 + 11 * k), chain_end, 0x800100));
    b.build(*s.d, scene);
    ASSERT_EQ(scene.counters.polygons_seen, 65536u) << k;
    most = std::max(most, b.cache()->polygons);
    EXPECT_EQ(b.cache()->models.size(), k < 32 ? k + 1 : k - 31) << k;
  }
  EXPECT_LE(most, Real3dSceneBuilder::max_cached_polygons);
}

TEST(SceneWalkLimits, DecodesOnceForVromTwiceForPolygonRamAnewForAnotherDevice) {
  for (const uint32_t model : {0x100u, 0x100000u}) {
    Scene s;
    auto put = [&](uint32_t a, uint32_t w) {
      if (model < 0x100000)
        s.d->polygon[a] = w;
      else
        s.vrom_word(a, w);
    };
    write_strip(model, 3, put);
    s.set_root(s.node(model_bit | model, s.node(model_bit | model)));
    Real3dSceneBuilder b;
    Real3dScene scene;
    b.build(*s.d, scene);
    EXPECT_EQ(b.cache()->decodes, model < 0x100000 ? 2u : 1u);
    b.build(*s.d, scene);
    EXPECT_EQ(b.cache()->decodes, model < 0x100000 ? 4u : 1u) << "a second build finds the VROM model";

    Scene other;
    other.set_root(other.node(model_bit | 0x100));
    b.build(*other.d, scene);
    EXPECT_TRUE(b.cache()->models.empty()) << "another device's models are not kept";
    EXPECT_EQ(b.cache()->owner, other.d.get());
  }
}

TEST(SceneWalkLimits, TheColourTableBaseOutlivesABuild) {
  // Build 1 sets the colour table base at a node; build 2's scene sets none, so a reused builder
  // reads the colour from the old table and a fresh one from address 0 of polygon RAM.
  Scene s;
  const uint32_t model = 0x100;
  s.d->polygon[model + 0] = 0;
  s.d->polygon[model + 1] = 4;  // the last polygon, its colour from the table
  s.d->polygon[model + 2] = 0;
  s.d->polygon[model + 3] = 0;
  s.d->polygon[model + 4] = 2u << 8;  // colour table index 2
  s.d->polygon[model + 6] = 0x00800000;
  const uint32_t base = 0x23000;
  s.d->polygon[base + 2] = 0xFF0000;
  s.d->polygon[2] = 0x0000FF;
  const uint32_t setter = s.node(model_bit | model);
  uint32_t* n = const_cast<uint32_t*>(s.d->cull_span(setter, 10));
  n[0] |= 4;
  n[3] |= (base & 0x1FFF) << 19;
  n[7] |= ((base >> 13) & 0xF) << 28;
  n[8] |= ((base >> 17) & 7) << 25;
  s.set_root(setter);
  Real3dSceneBuilder reused;
  Real3dScene scene;
  reused.build(*s.d, scene);
  ASSERT_EQ(scene.polygons.size(), 1u);
  EXPECT_EQ(scene.polygons[0].colour[0], 1.0f);

  s.set_root(s.node(model_bit | model));
  reused.build(*s.d, scene);
  ASSERT_EQ(scene.polygons.size(), 1u);
  EXPECT_EQ(scene.polygons[0].colour[0], 1.0f) << "reused builder: the base set in the build before";
  Real3dSceneBuilder fresh;
  fresh.build(*s.d, scene);
  ASSERT_EQ(scene.polygons.size(), 1u);
  EXPECT_EQ(scene.polygons[0].colour[0], 0.0f) << "fresh builder: base 0";
  EXPECT_EQ(scene.polygons[0].colour[2], 1.0f);
}

}  // namespace
}  // namespace m3
