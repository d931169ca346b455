// One triangle that covers the whole target, without vertex input. uv (0, 0) is the top left of the
// sampled texture (the layer's clip space has y up).
#version 450

layout(location = 0) out vec2 uv;

void main() {
    vec2 p = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
    uv = vec2(p.x, 1.0 - p.y);
    gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
}
