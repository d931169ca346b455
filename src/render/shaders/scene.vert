// The scene's vertices: eye-space positions through their viewport's projection window, with the
// depth 0.001 / distance (larger is nearer) or a whole quad's depth bound, and a quad's corners in
// arcade pixels for the fragment's own interpolation.
#version 450
#include "scene_records.glsl"

layout(std430, set = 0, binding = 0) readonly buffer Polygons { Polygon polygons[]; };
layout(std430, set = 0, binding = 1) readonly buffer Viewports { Viewport viewports[]; };
layout(std430, set = 0, binding = 2) readonly buffer Quads { Quad quads[]; };

layout(location = 0) in vec3 position;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in float in_shade;
layout(location = 3) in vec3 in_normal;
layout(location = 4) in uint in_polygon;
layout(location = 5) in uint in_quad;

layout(location = 0) out vec2 uv;
layout(location = 1) out float shade;
layout(location = 2) out vec3 normal;
layout(location = 3) flat out uint polygon;
layout(location = 4) flat out uint quad;
layout(location = 5) flat out vec4 quad_x;
layout(location = 6) flat out vec4 quad_y;
layout(location = 7) flat out vec4 quad_iw;

void main() {
    Polygon p = polygons[in_polygon];
    Viewport v = viewports[p.flags.z];
    vec4 f = v.frustum;
    float w = -position.z;
    float x = (2.0 * position.x - (f.x + f.y) * w) / (f.y - f.x);
    float y = (2.0 * position.y - (f.z + f.w) * w) / (f.w - f.z);
    float z = 0.001 * depth_scale(p);
    quad_x = vec4(0.0);
    quad_y = vec4(0.0);
    quad_iw = vec4(0.0);
    if (in_quad != no_quad) {
        Quad q = quads[in_quad];
        if (q.position[0].w > 0.0) z = q.position[0].w * w;
        for (int i = 0; i < 4; i++) {
            float qw = -q.position[i].z;
            quad_iw[i] = 1.0 / qw;
            quad_x[i] = v.rect.x + (q.position[i].x / qw - f.x) / (f.y - f.x) * v.rect.z;
            quad_y[i] = v.rect.y + (f.w - q.position[i].y / qw) / (f.w - f.z) * v.rect.w;
        }
    }
    gl_Position = vec4(x, y, z, w);
    uv = in_uv;
    shade = in_shade;
    normal = in_normal;
    polygon = in_polygon;
    quad = in_quad;
}
