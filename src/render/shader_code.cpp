/*
 * Wraps the SPIR-V arrays from the generated headers in records of code pointer, byte count and
 * MSL text. The records point at those arrays and own nothing. Programs with settings come as
 * tables of variants, and the two index functions turn a choice of settings into a position in the
 * matching table.
 */
#include "render/shader_code.hpp"

#include "shaders/fog_fill_frag.spv.h"
#include "shaders/fullscreen_vert.spv.h"
#include "shaders/look_layers_frag_variants.h"
#include "shaders/look_plain_frag_variants.h"
#include "shaders/resolve_frag.spv.h"
#include "shaders/scene_flat_quad_opaque_frag.spv.h"
#include "shaders/scene_flat_quad_translucent_frag.spv.h"
#include "shaders/scene_quad_opaque_frag.spv.h"
#include "shaders/scene_quad_translucent_frag.spv.h"
#include "shaders/scene_triangle_opaque_frag.spv.h"
#include "shaders/scene_triangle_translucent_frag.spv.h"
#include "shaders/scene_vert.spv.h"

// The sizeof works because the generated name is an array; through a pointer it would give the
// pointer's size.
const ShaderCode fullscreen_vertex_code{spirv_fullscreen_vert, sizeof spirv_fullscreen_vert, ""};

namespace {

// N is deduced from both arrays, so codes and sizes of different lengths don't compile.
template <size_t N>
constexpr std::array<ShaderCode, N> variant_codes(const unsigned char* const (&codes)[N], const unsigned long (&sizes)[N]) {
    std::array<ShaderCode, N> out;
    for (size_t i = 0; i < N; i++) out[i] = {codes[i], sizes[i], ""};
    return out;
}

}  // namespace

// constinit makes the compiler fill the table, so other static initialisers can already read it.
constinit const std::array<ShaderCode, kLookVariants> look_codes =
    variant_codes(spirv_look_plain_frag_variants, spirv_look_plain_frag_variant_sizes);
constinit const std::array<ShaderCode, kLayeredLookVariants> layered_look_codes =
    variant_codes(spirv_look_layers_frag_variants, spirv_look_layers_frag_variant_sizes);

// Colours 2 with filter 1 gives 2 * 3 + 1 = 7. Nothing checks the ranges here.
int look_variant(int colours, int screen_filter) { return colours * 3 + screen_filter; }

// Colours 2, filter 1 and layer filter 3 give 7 * 5 + 3 = 38; the highest index is 44.
int layered_look_variant(int colours, int screen_filter, int layer_filter) {
    return look_variant(colours, screen_filter) * 5 + layer_filter;
}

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
