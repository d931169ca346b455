#include "render/shader_code.hpp"

#include "shaders/fog_fill_frag.spv.h"
#include "shaders/fullscreen_vert.spv.h"
#include "shaders/look_layers_frag.spv.h"
#include "shaders/look_plain_frag.spv.h"
#include "shaders/resolve_frag.spv.h"
#include "shaders/scene_flat_quad_opaque_frag.spv.h"
#include "shaders/scene_flat_quad_translucent_frag.spv.h"
#include "shaders/scene_quad_opaque_frag.spv.h"
#include "shaders/scene_quad_translucent_frag.spv.h"
#include "shaders/scene_triangle_opaque_frag.spv.h"
#include "shaders/scene_triangle_translucent_frag.spv.h"
#include "shaders/scene_vert.spv.h"

const ShaderCode fullscreen_vertex_code{spirv_fullscreen_vert, sizeof spirv_fullscreen_vert, ""};
const ShaderCode look_code{spirv_look_plain_frag, sizeof spirv_look_plain_frag, ""};
const ShaderCode layered_look_code{spirv_look_layers_frag, sizeof spirv_look_layers_frag, ""};

const ShaderCode scene_vertex_code{spirv_scene_vert, sizeof spirv_scene_vert, ""};
const ShaderCode scene_fragment_code[6] = {
    {spirv_scene_triangle_opaque_frag, sizeof spirv_scene_triangle_opaque_frag, ""},
    {spirv_scene_triangle_translucent_frag, sizeof spirv_scene_triangle_translucent_frag, ""},
    {spirv_scene_quad_opaque_frag, sizeof spirv_scene_quad_opaque_frag, ""},
    {spirv_scene_quad_translucent_frag, sizeof spirv_scene_quad_translucent_frag, ""},
    {spirv_scene_flat_quad_opaque_frag, sizeof spirv_scene_flat_quad_opaque_frag, ""},
    {spirv_scene_flat_quad_translucent_frag, sizeof spirv_scene_flat_quad_translucent_frag, ""},
};
const ShaderCode fog_fill_code{spirv_fog_fill_frag, sizeof spirv_fog_fill_frag, ""};
const ShaderCode resolve_code{spirv_resolve_frag, sizeof spirv_resolve_frag, ""};
