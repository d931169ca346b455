// The built-in programs of the picture presenter and the full-screen pipelines.
#pragma once

#include "render/gpu_device.hpp"

extern const ShaderCode fullscreen_vertex_code;  // one triangle over the whole target
extern const ShaderCode look_code;               // a finished picture with the look
extern const ShaderCode layered_look_code;       // 2D below, 3D, 2D above, with the 2D filter and the look

// The 3D renderer's programs.
extern const ShaderCode scene_vertex_code;
extern const ShaderCode scene_fragment_code[6];  // kind * 2 + translucent
extern const ShaderCode fog_fill_code;           // a viewport's background
extern const ShaderCode resolve_code;            // opaque colour and two layers into the picture
