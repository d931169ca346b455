// Model decoding, the model cache and polygon building. A model is a run of polygons in polygon RAM
// or the VROM: seven header words, then the vertices it doesn't take over from the polygon before.
// VROM models never change, so they are decoded once per device; polygon-RAM models are decoded
// again at each placement.
#include <algorithm>
#include <cmath>

#include "m3/real3d/scene_builder.hpp"

namespace m3 {

namespace {

// The upper 24 bits as a signed fixed-point number with `fraction` bits after the point.
float upper24(uint32_t w, int fraction) {
  // The arithmetic shift drops the low byte and keeps the sign. With 11 fraction bits, 0x00080000
  // becomes 2048 / 2048 = 1.0.
  return float(int32_t(w) >> 8) * std::ldexp(1.0f, -fraction);
}
float normal_byte(uint32_t w) {
  // Maps the signed byte evenly onto -1 to 1: 127 gives 1, -128 gives -1, and 0 gives 1/255, so
  // the result is never exactly zero.
  return float(2 * int32_t(int8_t(w & 0xFF)) + 1) / 255.0f;
}

}  // namespace

// Walks the run until a header whose last word is 0, a polygon marked as the last, or
// max_model_polygons, which bounds a run that has no end mark.
void Real3dSceneBuilder::decode_model(const Real3d& device, uint32_t address, std::vector<DecodedPolygon>& out) {
  out.clear();
  // Zeroed so that a first polygon that asks for earlier vertices gets zeros.
  DecodedVertex previous[4] = {};
  uint32_t a = address;
  for (uint32_t count = 0; count < max_model_polygons; ++count) {
    DecodedPolygon p;
    for (uint32_t k = 0; k < 7; ++k) p.header[k] = device.read_model(a + k);
    if (p.header[6] == 0) return;
    const uint32_t h0 = p.header[0];
    // Bit 6 makes a quad, and bits 0 to 3 pick vertices of the previous polygon, packed into the
    // first slots. A low byte of 0x45 is a quad that takes over vertices 0 and 2 and reads two new
    // ones, so the next header is 7 + 4 * 2 = 15 words on.
    const uint32_t n = (h0 & 0x40) ? 4 : 3;
    uint32_t slot = 0;
    for (uint32_t k = 0; k < 4 && slot < n; ++k)
      if (h0 & (1u << k)) p.vertices[slot++] = previous[k];
    uint32_t read = 0;
    for (; slot < n; ++slot, ++read) {
      const uint32_t at = a + 7 + 4 * read;
      const uint32_t w0 = device.read_model(at), w1 = device.read_model(at + 1), w2 = device.read_model(at + 2),
                     w3 = device.read_model(at + 3);
      DecodedVertex& v = p.vertices[slot];
      v.x = upper24(w0, 11);
      v.y = upper24(w1, 11);
      v.z = upper24(w2, 11);
      // The low bytes of the coordinate words, which upper24 dropped, hold the normal. The first
      // also serves as the brightness, read unsigned.
      v.nx = normal_byte(w0);
      v.ny = normal_byte(w1);
      v.nz = normal_byte(w2);
      v.brightness = uint8_t(w0 & 0xFF);
      v.u = int16_t(w3 >> 16);
      v.v = int16_t(w3 & 0xFFFF);
    }
    p.address = a;
    p.vertex_count = uint8_t(n);
    out.push_back(p);
    std::copy(std::begin(p.vertices), std::end(p.vertices), previous);
    // Tested after the push, so the marked polygon is still part of the model.
    if (p.header[1] & 4) return;
    a += 7 + 4 * read;
  }
}

// The result points into the cache. The next polygon-RAM model overwrites the scratch list and a
// clear drops the stored ones, so use it before calling again.
const std::vector<Real3dSceneBuilder::DecodedPolygon>* Real3dSceneBuilder::look_up(uint32_t m) {
  ModelCache& cache = *cache_;
  // Models are keyed by address alone, so another device's entries must go first.
  if (cache.owner != device_) {
    cache.models.clear();
    cache.polygons = 0;
    cache.owner = device_;
  }
  if ((m & 0xF00000) == 0) {
    decode_model(*device_, m, cache.scratch);
    ++cache.decodes;
    // Decoding counts towards the build's limit as well as drawing: a new model of 100 polygons
    // costs 200, a cached one 100.
    polygons_looked_ += uint32_t(cache.scratch.size());
    return &cache.scratch;
  }
  if (const auto it = cache.models.find(m); it != cache.models.end()) return &it->second;
  std::vector<DecodedPolygon> decoded;
  decode_model(*device_, m, decoded);
  ++cache.decodes;
  polygons_looked_ += uint32_t(decoded.size());
  // Frames that keep placing models at new addresses would grow the cache without end.
  if (cache.polygons + decoded.size() > max_cached_polygons) {
    cache.models.clear();
    cache.polygons = 0;
  }
  cache.polygons += decoded.size();
  return &cache.models.emplace(m, std::move(decoded)).first->second;
}

void Real3dSceneBuilder::build_polygons(uint16_t j, const Placement& pl) {
  if (polygons_looked_ >= max_build_polygons) return;
  const std::vector<DecodedPolygon>& model = *look_up(pl.model_address);
  Real3dScene& scene = *scene_;
  const Real3dScene::Viewport& vp = scene.viewports[j];
  const float* M = pl.matrix.m;
  auto rotate = [M](float x, float y, float z, float out[3]) {
    // The matrix is stored by columns. Only its 3x3 part is applied here, so positions add M[12]
    // to M[14] themselves and normals don't.
    for (int r = 0; r < 3; ++r) out[r] = M[0 * 4 + r] * x + M[1 * 4 + r] * y + M[2 * 4 + r] * z;
  };
  const float P = pl.scale == 0 ? 1.0f : 1.0f / pl.scale;

  for (const DecodedPolygon& d : model) {
    // The limit can stop a build inside a model, and the polygons already added stay in the scene.
    if (polygons_looked_ >= max_build_polygons) return;
    ++polygons_looked_;
    ++scene.counters.polygons_seen;
    const uint32_t* H = d.header;
    if ((H[0] & 0x300) == 0x300) continue;

    float N[3];
    rotate(upper24(H[1], 22), upper24(H[2], 22), upper24(H[3], 22), N);
    // Dividing by the largest component keeps the squares in range. For (3e20, 4e20, 0) a plain
    // square would overflow a float, while this gives 4e20 * 1.25 = 5e20.
    const float big = std::max({std::fabs(N[0]), std::fabs(N[1]), std::fabs(N[2])});
    float L = 0;
    if (big > 0) {
      const float a = N[0] / big, b = N[1] / big, c = N[2] / big;
      L = big * std::sqrt(a * a + b * b + c * c);
    }
    float u[3] = {N[0], N[1], N[2]};
    if (L > 0)
      for (float& x : u) x /= L;

    float p0[3];
    rotate(d.vertices[0].x, d.vertices[0].y, d.vertices[0].z, p0);
    for (int r = 0; r < 3; ++r) p0[r] += M[12 + r];
    // The distance of the polygon's plane from the origin along its unit normal; positive means
    // the normal points away from the viewer. A zero normal gives 0 and so is kept. Bit 4 of the
    // second header word turns the test off.
    const float w = u[0] * p0[0] + u[1] * p0[1] + u[2] * p0[2];
    if (!(H[1] & 0x10) && w > 0) continue;  // faces away

    Real3dScene::Polygon q;
    // Colour and alpha.
    const uint32_t rgb =
        (H[1] & 2) ? H[4] >> 8 : device_->read_model(pl.colour_base + ((H[4] >> 8) & 0xFFF)) & 0xFFFFFF;
    const float cs = (H[4] & 0x80) ? 16.0f / 255.0f : 1.0f / 255.0f;
    q.colour[0] = float((rgb >> 16) & 0xFF) * cs;
    q.colour[1] = float((rgb >> 8) & 0xFF) * cs;
    q.colour[2] = float(rgb & 0xFF) * cs;
    // Without the opaque bit the five-bit value tops out at 31/32, so it never reaches full alpha.
    float translucency = (H[6] & (1u << 23)) ? 1.0f : float((H[6] >> 18) & 0x1F) / 32.0f;
    q.colour[3] = pl.fade * translucency;
    if ((H[0] & 0x300) == 0x200) q.colour[3] *= 0.5f;

    q.h6_11 = float((H[6] >> 11) & 0x1F) / 16.0f;
    q.not_h6_16 = !(H[6] & (1u << 16));
    q.h1_5 = (H[1] & 0x20) && !(H[1] & 8);
    q.h0_7 = (H[0] >> 7) & 1;
    q.smooth = (H[1] >> 3) & 1;
    q.h0_26 = float(H[0] >> 26) / 63.0f;
    q.h6_5 = int32_t((H[6] >> 5) & 3);
    q.viewport = int16_t(j);
    q.h6_10 = (H[6] >> 10) & 1;
    const uint32_t f = (H[6] >> 7) & 7;
    // The top bit moves formats 1 to 4 up to 8 to 11 and leaves 0 and 5 to 7 alone.
    q.texture_format = int32_t(f + ((H[6] & 0x80000000u) && f >= 1 && f <= 4 ? 7 : 0));
    q.h6_31_not7 = (H[6] & 0x80000000u) && q.texture_format != 7;
    q.h6_low3 = (H[6] & 7) != 0;
    q.not_opaque = !(H[6] & (1u << 23)) || pl.fade < 1;
    q.h6_4 = (H[6] >> 4) & 1;
    q.h6_3 = (H[6] >> 3) & 1;
    q.h6_17 = (H[6] >> 17) & 1;
    q.texture_x = pl.texture_x + int32_t(((H[4] & 0x1F) * 2 + ((H[5] >> 7) & 1)) * 32);
    q.texture_y = pl.texture_y + int32_t((H[5] & 0x1F) * 32);
    const uint32_t wc = (H[3] >> 3) & 7, hc = H[3] & 7;
    // Codes 0 to 5 give 32 to 1024 texels, and 6 and 7 fall back to 32.
    q.texture_width = wc >= 6 ? 32 : 32 << wc;
    q.texture_height = hc >= 6 ? 32 : 32 << hc;
    q.texture_page_y = (pl.texture_page ^ int32_t((H[4] >> 6) & 1)) * 1024;
    const bool h6_31 = H[6] & 0x80000000u;
    q.wrap_u = (H[2] & 2) ? 2 : (h6_31 || !(H[3] & 0x80)) ? 1 : 0;
    q.wrap_v = (H[2] & 1) ? 2 : (h6_31 || !(H[3] & 0x40)) ? 1 : 0;
    // Multiplying by L undoes the normalising of w. The logarithm is taken only above zero, so an
    // m of 8 gives a bias of -3 and an m of 0 gives none.
    const float m = std::fabs(w) * L * vp.lod_w3 * float(H[5] >> 8) * std::ldexp(1.0f, -14);
    q.mip_bias = m > 0 ? -std::log2(m) : 0.0f;
    int32_t levels = 1;
    // Counts halvings of the shorter side while it is above 5: 32, 16 and 8 add three, making 4
    // levels, and 1024 makes 9.
    for (int32_t s = std::min(q.texture_width, q.texture_height); s > 5; s /= 2) ++levels;
    q.mip_levels = levels;
    q.h6_10_h2_4 = (H[6] & (1u << 10)) && (H[2] & 0x10);
    q.h6_kind2 = ((H[6] >> 24) & 0x7F) == 2;
    q.h2_5 = int32_t((H[2] & 0xFF) >> 5);
    q.h2_2 = int32_t((H[2] >> 2) & 3);
    q.h4_7 = (H[4] >> 7) & 1;
    q.address = int32_t(d.address);
    q.priority = vp.priority;
    // Taken before the vertices are pushed, so they follow one another from this index.
    q.first_vertex = int32_t(scene.vertices.size());
    q.vertex_count = d.vertex_count;

    // A polygon seen from behind has its normals turned round to face the viewer.
    const float sigma = w > 0 ? -1.0f : 1.0f;
    // Texture coordinates carry three fraction bits unless bit 6 is set: a raw 100 is 12.5 or 100.
    const float k = (H[1] & 0x40) ? 1.0f : 0.125f;
    for (uint32_t i = 0; i < d.vertex_count; ++i) {
      const DecodedVertex& dv = d.vertices[i];
      Real3dScene::Vertex v;
      float p[3];
      rotate(dv.x, dv.y, dv.z, p);
      v.x = p[0] + M[12];
      v.y = p[1] + M[13];
      v.z = p[2] + M[14];
      v.u = float(dv.u) * k;
      v.v = float(dv.v) * k;
      v.shade = (H[0] & 0x80) ? float(dv.brightness) / 255.0f : dv.nx;
      float n[3] = {N[0], N[1], N[2]};
      if (H[1] & 8) rotate(dv.nx, dv.ny, dv.nz, n);
      // P takes the placement's scale back out of the rotated normal.
      v.nx = sigma * n[0] * P;
      v.ny = sigma * n[1] * P;
      v.nz = sigma * n[2] * P;
      scene.vertices.push_back(v);
    }
    scene.polygons.push_back(q);
  }
}

}  // namespace m3
