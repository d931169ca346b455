// The scene record of one picture: the viewports in drawing order, every visible polygon already in
// its viewport's eye space with its shading and texture fields decoded, their vertices, one record
// per placed model, counters, and what the game's own RAM says about its camera, bodies and
// effects. The scene builder fills it from the Real3D's memories and the game RAM readers add the
// rest; both renderers and motion smoothing read it. Nothing in it points back into the device, so
// it can be copied, kept and compared between pictures.
//
// Fields named after their source bits are passed on exactly as derived; the renderers give them
// their meaning.
#pragma once

#include <cstdint>
#include <vector>

namespace m3 {

// The game's camera words of one read (the RAM readers' fixed words).
struct FixedWords {
  uint8_t valid = 0;
  uint32_t matrix_words[12] = {};  // big-endian words as host integers, in the game's order
  float floats[6] = {};            // 0-2: the camera's position, 1 being its height
  float height_reference = 0;      // a game float minus the height; 0 when not finite
  uint32_t area = 0;
  uint16_t mode = 0;
  uint8_t mode_byte = 0;
};

// One body's bones as the game placed them, in world space.
struct BodyBones {
  uint8_t id = 0;            // the body's slot in the game's table
  float bones[20][12] = {};  // per bone: three axis columns of three, then the position
};

struct EffectRecord {
  uint8_t slot = 0;
  uint8_t kind = 0;
  uint8_t frames_left = 0;  // counts down
  uint16_t heading = 0;     // 65536 to a full turn
  float x = 0, y = 0, z = 0;
  float kind_offset = 0;
};

struct PutDown {
  float x = 0, y = 0, z = 0;
};

struct Real3dScene {
  struct Viewport {
    int32_t priority = 0;                            // drawing layer 0 to 3
    float x = 0, y = 0, width = 0, height = 0;       // pixels of the 496 x 384 picture, y from the top
    float left = 0, right = 0, bottom = 0, top = 0;  // projection window
    float lod_w3 = 0;
    float dir_x = 0, dir_y = 0, dir_z = 0;
    float w7_level = 0;
    float w36_b1 = 0;
    float tint_r = 0, tint_g = 0, tint_b = 0;
    float colour_r = 0, colour_g = 0, colour_b = 0;
    float w35_abs = 0;
    float w37_lo = 0;
    float w36_b2 = 0;
    float spot_x = 0, spot_y = 0, spot_w = 0, spot_h = 0;
    float inv_w33 = 0;
    float spot_range_w31 = 0;
    float mask_a[3] = {};
    float mask_b[3] = {};
    uint8_t spot_on = 0;
    float w32_b0 = 0;
    float w36_b0 = 0;
    float w37_b2 = 0;
    int32_t camera_matrix_index = -1;
    float camera_matrix[16] = {};  // four columns of four
    uint32_t camera_matrix_words[12] = {};
  };

  struct Polygon {
    float colour[4] = {};  // r, g, b, a
    float h6_11 = 0;
    uint8_t not_h6_16 = 0;
    uint8_t h1_5 = 0;
    uint8_t h0_7 = 0;
    uint8_t smooth = 0;  // vertex normals (else the polygon's)
    float h0_26 = 0;
    int32_t h6_5 = 0;
    int16_t viewport = 0;
    uint8_t h6_10 = 0;
    uint8_t h6_31_not7 = 0;
    uint8_t h6_low3 = 0;
    uint8_t not_opaque = 0;
    uint8_t h6_4 = 0, h6_3 = 0, h6_17 = 0;
    int32_t texture_format = 0;  // 0 to 11
    int32_t texture_x = 0, texture_y = 0;
    int32_t texture_width = 0, texture_height = 0;
    int32_t texture_page_y = 0;
    uint8_t wrap_u = 0, wrap_v = 0;
    float mip_bias = 0;
    int32_t mip_levels = 0;
    uint8_t h6_10_h2_4 = 0;
    uint8_t h6_kind2 = 0;
    int32_t h2_5 = 0;
    int32_t h2_2 = 0;
    uint8_t h4_7 = 0;
    int32_t address = 0;  // model word address of the header
    int32_t priority = 0;
    int32_t first_vertex = 0;
    uint8_t vertex_count = 0;  // 3 or 4
  };

  struct Vertex {
    float x = 0, y = 0, z = 0;  // eye space, z < 0 in front
    float u = 0, v = 0;         // texels
    float shade = 0;
    float nx = 0, ny = 0, nz = 0;
  };

  struct ModelDraw {
    uint32_t model_address = 0;  // low 24 bits meaningful
    uint32_t path_hash = 0;
    uint16_t viewport = 0;
    float matrix[16] = {};  // model to eye, four columns of four
    uint32_t first_polygon = 0;
    uint32_t polygon_count = 0;
    uint32_t path[24] = {};  // outermost first
    uint8_t path_length = 0;
    int32_t node_tag = -1;
    uint32_t object_value = 0;
  };

  struct ViewportInfo {
    int32_t priority = 0;
    float x = 0, y = 0, width = 0, height = 0;
    uint32_t node_address = 0;
    int32_t camera_matrix_number = 0;
    int32_t model_count = 0;
    uint8_t disabled = 0;
    uint32_t words_29_32[4] = {};
    uint32_t word_33 = 0;
  };

  struct Counters {
    uint32_t viewports_built = 0;
    uint32_t nodes_visited = 0;
    uint32_t models_placed = 0;
    uint32_t polygons_seen = 0;
    uint32_t models_from_polygon_ram = 0;
    uint32_t nodes_hidden = 0;
    uint32_t nodes_beyond_lod = 0;
    uint32_t nodes_culled = 0;
    uint32_t models_faded_out = 0;
    uint32_t viewports_with_spot = 0;
  };

  std::vector<Viewport> viewports;
  std::vector<Polygon> polygons;
  std::vector<Vertex> vertices;
  std::vector<ModelDraw> models;
  uint8_t blank = 0;
  uint8_t keep_empty = 0;
  FixedWords camera_a;                      // this read
  FixedWords camera_b;                      // the read before
  std::vector<BodyBones> body_list;         // this read
  std::vector<BodyBones> second_body_list;  // the read before
  std::vector<PutDown> bodies_put_down;
  std::vector<EffectRecord> effects;         // this read
  std::vector<EffectRecord> effects_before;  // the read before
  Counters counters;
  std::vector<ViewportInfo> viewport_infos;

  // Empties every array (keeping its storage) and zeroes the flags, counters and camera records.
  void clear();
};

// The counters by name, in their order, for printing.
struct CounterName {
  const char* name;
  uint32_t Real3dScene::Counters::*field;
};
extern const CounterName scene_counter_names[10];

struct SceneLightPick {
  int32_t dim_viewport = -1;
  float dim_alpha = 0;
  int32_t light_viewport = -1;
  int32_t light_match = -1;
  float light_match_level = 0;
  uint8_t light_match_on = 0;
};

SceneLightPick pick_lights(const Real3dScene& scene);

// Whether a four-corner polygon lies in one plane with attributes that vary linearly over it, so
// that it can be drawn as one flat, linearly shaded piece.
bool is_flat_quad(const Real3dScene::Vertex& q0, const Real3dScene::Vertex& q1, const Real3dScene::Vertex& q2,
                  const Real3dScene::Vertex& q3);

}  // namespace m3
