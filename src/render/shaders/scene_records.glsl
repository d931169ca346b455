// The scene's records as the batch builder writes them (render/gpu_renderer.hpp): std430 tables of
// vec4 groups. The including program defines the bindings it uses before including this.

struct Polygon {
    vec4 colour;
    vec4 values;  // fog factor, shine, mip bias, 0
    uvec4 tex;    // x, y, width, height in texels
    uvec4 tex2;   // page y, mip levels, wrap u + 256 wrap v, format
    uvec4 flags;  // bits, packed small fields, viewport, 0
};

struct Viewport {
    vec4 rect;     // x, y, width, height in arcade pixels
    vec4 frustum;  // left, right, bottom, top
    vec4 sun;
    vec4 light;
    vec4 fog_colour;
    vec4 fog_colour_set;
    vec4 spot;
    vec4 spot2;
    vec4 spot_colour;
    vec4 spot_fog_colour;
};

struct Quad {
    vec4 position[4];  // position[0].w: the depth bound
    vec4 texture[4];
    vec4 normal[4];
};

const uint no_quad = 0xFFFFFFFFu;

const uint flag_lit = 1u, flag_shade_light = 2u, flag_specular = 4u, flag_fixed_shine = 8u, flag_textured = 16u,
           flag_contour = 32u, flag_texture_alpha = 64u, flag_marked = 256u, flag_microtexture = 512u,
           flag_inverted = 1024u;

// Marked polygons are drawn slightly nearer.
float depth_scale(Polygon p) { return (p.flags.x & flag_marked) != 0u ? 1.001953125 : 1.0; }
