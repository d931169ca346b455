// Positions from a vertex-stage storage buffer; every six vertices make one quad.
#version 450
layout(set = 0, binding = 0) readonly buffer Positions { vec4 positions[]; };
layout(location = 0) flat out uint quad;
void main() {
    gl_Position = vec4(positions[gl_VertexIndex].xy, 0.0, 1.0);
    quad = uint(gl_VertexIndex / 6);
}
