#include "render/shader_code.hpp"

#include "shaders/fullscreen_vert.spv.h"
#include "shaders/look_layers_frag.spv.h"
#include "shaders/look_plain_frag.spv.h"

const ShaderCode fullscreen_vertex_code{spirv_fullscreen_vert, sizeof spirv_fullscreen_vert, ""};
const ShaderCode look_code{spirv_look_plain_frag, sizeof spirv_look_plain_frag, ""};
const ShaderCode layered_look_code{spirv_look_layers_frag, sizeof spirv_look_layers_frag, ""};
