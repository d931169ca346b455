// The built-in programs of the picture presenter and the full-screen pipelines.
#pragma once

#include "render/gpu_device.hpp"

#include <array>

extern const ShaderCode fullscreen_vertex_code;  // one triangle over the whole target

// The look programs come built for each setting that changes their code: the CRT colours (0 off, 1
// a gamma, 2 the sRGB curve), the screen filter (0 to 2) and, for a game frame, the 2D filter (0 to 4).
inline constexpr size_t kLookVariants = 3 * 3, kLayeredLookVariants = 3 * 3 * 5;
extern const std::array<ShaderCode, kLookVariants> look_codes;                  // a finished picture with the look
extern const std::array<ShaderCode, kLayeredLookVariants> layered_look_codes;  // 2D below, 3D, 2D above
int look_variant(int colours, int screen_filter);
int layered_look_variant(int colours, int screen_filter, int layer_filter);

// The 3D renderer's programs.
extern const ShaderCode scene_vertex_code;
extern const ShaderCode scene_fragment_code[6];  // kind * 2 + translucent
extern const ShaderCode fog_fill_code;           // a viewport's background
extern const ShaderCode resolve_code;            // opaque colour and two layers into the picture
