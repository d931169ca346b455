// Lighting, the spotlight and fog of one texel, and the background fill, of the software 3D
// renderer: the same arithmetic as the GPU scene shaders' light_and_fog and fog fill.
#pragma once

#include <cstdint>

#include "m3/real3d/scene.hpp"
#include "m3/render3d/soft_pixels.hpp"

namespace m3 {

// Lights the texel colour rgb of polygon p in viewport v at pixel centre (cx, cy) and distance w,
// spotlights it and fogs it; a specular highlight may raise the alpha a of a translucent polygon.
void light_and_fog(const Real3dScene::Polygon& p, const Real3dScene::Viewport& v, float cx, float cy, float w,
                   const float normal[3], float shade, float rgb[3], float& a);

// The background: the dimming and the fog fill that the scene's light pick asks for, written into
// a cleared plane of 496 × 384 words 0xAARRGGBB.
void fill_background(const Real3dScene& scene, uint32_t* colour);
// The same for the rows y with y mod n = j alone, from the scene's light pick: each row worker
// lays its own rows' background down.
void fill_background_rows(const Real3dScene& scene, const SceneLightPick& pick, uint32_t* colour, int32_t j,
                          int32_t n);

}  // namespace m3
