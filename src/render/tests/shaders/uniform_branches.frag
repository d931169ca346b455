// The uniform-branch check's fixture: two branches decided by the uniform block alone and four
// kinds of choice that are not (see spirv_branches_test.cpp).
#version 450

layout(set = 3, binding = 0) uniform Values {
    vec4 v;
    int n;
};
layout(std430, set = 2, binding = 0) readonly buffer Table { vec4 t[]; };

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;

void main() {
    vec4 c = vec4(uv, 0.0, 1.0);
    if (v.x > 0.5) c.r = sin(c.g) * v.y;
    for (int i = 0; i < n; i++) c.g += t[i].x;
    if (v.y > uv.x) c.b = cos(c.r);
    if (t[0].w > 0.0) c.a = sqrt(c.b);
    float k = 0.0;
    if (uv.y > 0.25) k = v.w;
    if (k > 0.5) c.r = exp(c.a);
    vec2 turned = c.gr, kept = c.rg;
    vec2 chosen = v.z > 0.0 ? turned : kept;
    c.rg = chosen;
    colour = c;
}
