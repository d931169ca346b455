// The scene builder: once per picture it walks the viewport list and each viewport's tree of culling
// nodes in the Real3D's culling RAM (walk.cpp), keeping a matrix stack, culling against the
// viewport's side planes, choosing and cross-fading levels of detail and recording every model
// placement; then it decodes the placed models and turns their polygons into the scene's polygons
// and vertices in eye space (models.cpp). Each picture producer owns one; it has no lock.
//
// Everything read comes from guest memory that a peer's board state may have written, so every
// loop has a bound: 256 viewports, depth 1024, 200,000 nodes, 4,096 list words, 65,536 polygons a
// model, and 262,144 polygons looked at in one build.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "m3/real3d/real3d.hpp"
#include "m3/real3d/scene.hpp"

namespace m3 {

class Real3dSceneBuilder {
 public:
  static constexpr uint32_t max_viewports = 256;
  static constexpr uint32_t max_depth = 1024;
  static constexpr uint32_t max_nodes = 200000;
  static constexpr uint32_t max_list_words = 4096;
  static constexpr uint32_t max_model_polygons = 65536;
  static constexpr uint32_t max_build_polygons = 262144;  // looked at in one build, decodes included
  static constexpr size_t max_cached_polygons = size_t(1) << 21;

  // A node address (24 bits) to the tag its placements carry.
  using TagMap = std::unordered_map<uint32_t, uint32_t>;

  struct DecodedVertex {
    float x = 0, y = 0, z = 0;
    float nx = 0, ny = 0, nz = 0;
    uint8_t brightness = 0;  // the raw low byte of the first word
    int16_t u = 0, v = 0;
  };
  struct DecodedPolygon {
    uint32_t header[7] = {};
    DecodedVertex vertices[4];
    uint32_t address = 0;
    uint8_t vertex_count = 0;
  };

  // Decoded VROM models by address, for as long as the builder reads the same device.
  struct ModelCache {
    const Real3d* owner = nullptr;
    std::unordered_map<uint32_t, std::vector<DecodedPolygon>> models;
    std::vector<DecodedPolygon> scratch;  // the polygon-RAM model of the placement being built
    size_t polygons = 0;                  // decoded polygons held in models
    uint64_t decodes = 0;                 // models decoded, for the tests
  };

  void build(const Real3d& device, Real3dScene& scene);

  void set_extra_width(int32_t pixels) { extra_width_ = pixels; }
  void set_shift_node(uint32_t address) { shift_node_ = address; }
  void set_shift_priority(int32_t priority) { shift_priority_ = priority; }
  void set_shift_pixels(int32_t pixels) { shift_pixels_ = pixels; }
  void set_keep_empty(uint8_t keep) { keep_empty_ = keep; }
  // The map must stay alive and unchanged while build runs; null for none.
  void set_tag_map(const TagMap* map) { tag_map_ = map; }

  const std::shared_ptr<ModelCache>& cache() const { return cache_; }

  // Appends the model's decoded polygons to out after emptying it.
  static void decode_model(const Real3d& device, uint32_t address, std::vector<DecodedPolygon>& out);

 private:
  struct Matrix {
    float m[16];  // four columns of four
  };
  struct Placement {
    Matrix matrix;
    uint32_t model_address;
    int32_t node_tag;
    uint32_t path_hash;
    uint32_t path[24];
    uint8_t path_length;
    int32_t texture_x, texture_y, texture_page;
    uint32_t colour_base;
    float fade, scale;
  };

  void walk_viewports();
  void walk_chain(uint32_t address, uint32_t depth);
  void visit(uint32_t address, uint32_t depth);
  void follow(uint32_t child, uint32_t depth);
  void draw_lod_child(uint32_t word, bool chain, uint32_t depth);
  void place(uint32_t address);
  Matrix table_matrix(uint32_t n) const;
  float lod_word(uint32_t index) const;
  const std::vector<DecodedPolygon>* look_up(uint32_t address);
  void build_polygons(uint16_t viewport, const Placement& p);

  std::shared_ptr<ModelCache> cache_;
  const Real3d* device_ = nullptr;
  Real3dScene* scene_ = nullptr;
  std::vector<Placement> placements_;
  struct Group {
    uint32_t first, count;
  };
  std::vector<Group> groups_;
  Matrix current_{};
  Matrix base_rotation_{};
  int32_t texture_x_ = 0, texture_y_ = 0, texture_page_ = 0;
  uint8_t no_cull_ = 0;
  float scale_ = 1, fade_ = 1;
  uint32_t matrix_table_ = 0, lod_table_ = 0;
  uint32_t colour_base_ = 0;  // outlives viewports and builds
  uint32_t path_hash_ = 0;
  std::vector<uint32_t> path_;
  float planes_[8] = {};
  int32_t node_tag_ = -1;
  uint32_t node_budget_ = 0;
  uint32_t polygons_looked_ = 0;
  std::vector<uint32_t> node_stack_;

  int32_t extra_width_ = 0;
  uint32_t shift_node_ = 0;
  int32_t shift_priority_ = 0;
  int32_t shift_pixels_ = 0;
  uint8_t keep_empty_ = 0;
  const TagMap* tag_map_ = nullptr;
};

}  // namespace m3
