// A full-target triangle at the depth given in vertex uniform slot 0.
#version 450
layout(set = 1, binding = 0) uniform Depth { vec4 depth; };
void main() {
    vec2 p = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
    gl_Position = vec4(2.0 * p - 1.0, depth.x, 1.0);
}
