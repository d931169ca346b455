// A game frame: the 2D plane below, the 3D picture (premultiplied), the 2D plane above, scaled with
// the chosen 2D filter (FILTER: 0 sharp, 1 sharp-smooth, 2 smooth, 3 bicubic, 4 biquintic), then the look.
// variants: COLOURS=3 SCREEN=3 FILTER=5
#version 450
#include "look.glsl"

layout(set = 2, binding = 0) uniform sampler2D bottom;
layout(set = 2, binding = 1) uniform sampler2D three_d;
layout(set = 2, binding = 2) uniform sampler2D top;

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;

vec2 size;
vec2 footprint;  // screen-space width of one fragment in plane pixels

bool reaches(float u) {
    for (int i = 0; i < 48; i++)
        if (textureLod(three_d, vec2(u, (float(i) + 0.5) / 48.0), 0.0).a > 0.0) return true;
    return false;
}

vec4 nearest(sampler2D tex, vec2 p) {
    return texelFetch(tex, ivec2(clamp(floor(p), vec2(0.0), size - 1.0)), 0);
}

vec4 cubic(float v) {
    vec4 n = vec4(1.0, 2.0, 3.0, 4.0) - v;
    vec4 s = n * n * n;
    float x = s.x;
    float y = s.y - 4.0 * s.x;
    float z = s.z - 4.0 * s.y + 6.0 * s.x;
    float w = 6.0 - x - y - z;
    return vec4(x, y, z, w) / 6.0;
}

vec4 layer(sampler2D tex, vec2 p) {
    float softness = layers.y;
#if FILTER == 3
    vec2 q = p - 0.5;
    vec2 i = floor(q);
    vec2 f = q - i;
    vec4 xc = cubic(f.x), yc = cubic(f.y);
    vec4 s = vec4(xc.x + xc.y, xc.z + xc.w, yc.x + yc.y, yc.z + yc.w);
    vec4 o = (vec4(i.x - 0.5, i.x + 1.5, i.y - 0.5, i.y + 1.5) + vec4(xc.y, xc.w, yc.y, yc.w) / s) /
             vec4(size.x, size.x, size.y, size.y);
    vec4 s0 = textureLod(tex, vec2(o.x, o.z), 0.0);
    vec4 s1 = textureLod(tex, vec2(o.y, o.z), 0.0);
    vec4 s2 = textureLod(tex, vec2(o.x, o.w), 0.0);
    vec4 s3 = textureLod(tex, vec2(o.y, o.w), 0.0);
    float sx = s.x / (s.x + s.y), sy = s.z / (s.z + s.w);
    vec4 filtered = mix(mix(s3, s2, sx), mix(s1, s0, sx), sy);
#else
    vec2 q = p;
#if FILTER == 1
    vec2 seam = floor(q + 0.5);
    q = seam + clamp((q - seam) / (footprint * max(4.0 * softness, 0.001)), -0.5, 0.5);
#elif FILTER == 4
    vec2 r = q + 0.5;
    vec2 i = floor(r);
    vec2 f = r - i;
    f = f * f * f * (f * (6.0 * f - 15.0) + 10.0) - 0.5;
    q = i + f;
#endif
    vec4 filtered = textureLod(tex, q / size, 0.0);
#endif
#if FILTER != 1
    // Below full softness, towards the nearest texel (a select: softness is the Look block's).
    vec4 soft = mix(nearest(tex, p), filtered, softness);
    filtered = softness < 1.0 ? soft : filtered;
#endif
    return filtered;
}

void main() {
    size = vec2(textureSize(top, 0));
    vec2 pos = uv * size;
    footprint = max(abs(dFdx(pos)) + abs(dFdy(pos)), vec2(0.0001));
    vec4 q = texture(three_d, uv);
    float extend = wide.x, width = wide.y, full = width + 2.0 * extend;
    float x = uv.x * full - extend;
    if (x < 0.0 && !reaches((extend + 0.5) / full)) q = vec4(0.0);
    if (x >= width && !reaches((extend + width - 0.5) / full)) q = vec4(0.0);
    vec2 shift = wide.zw;
    vec3 p;
#if FILTER == 0
    {
        vec4 b = texelFetch(bottom, ivec2(clamp(floor(pos + shift), vec2(0.0), size - 1.0)), 0);
        vec4 t = texelFetch(top, ivec2(min(floor(pos), size - 1.0)), 0);
        p = any(notEqual(b, vec4(0.0))) ? b.rgb : vec3(0.0);
        p = q.rgb + p * (1.0 - q.a);
        if (any(notEqual(t, vec4(0.0)))) p = t.rgb;
    }
#else
    {
        vec4 b = layer(bottom, pos + shift);
        vec4 t = layer(top, pos);
        p = q.rgb + b.rgb * (1.0 - q.a);
        p = t.rgb + p * (1.0 - t.a);
    }
#endif
    colour = vec4(look(p), 1.0);
}
