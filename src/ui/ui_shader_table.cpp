/*
 * Pairs each SPIR-V array from the included headers with its size in bytes, in fixed order: colour
 * fragment, texture fragment, vertex.
 */
#include "ui/ui_shader_table.hpp"

#include "shaders/ui_colour_frag.spv.h"
#include "shaders/ui_texture_frag.spv.h"
#include "shaders/ui_vertex_vert.spv.h"

namespace ui {

const UiShader UiShaderTable[3] = {
    {{spirv_ui_colour_frag, sizeof spirv_ui_colour_frag}, {}, {}, 0, 0, 1},
    {{spirv_ui_texture_frag, sizeof spirv_ui_texture_frag}, {}, {}, 0, 1, 1},
    {{spirv_ui_vertex_vert, sizeof spirv_ui_vertex_vert}, {}, {}, 2, 0, 0},
};

}  // namespace ui
