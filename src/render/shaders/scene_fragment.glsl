// The six scene fragment programs, chosen by KIND (0 triangles, 1 whole quads, 2 flat-depth quads)
// and TRANSLUCENT (0 the opaque pass with four targets, 1 a translucent layer). Texels are fetched
// exactly from the raw 16-bit sheet and decoded, wrapped, filtered and mip-mapped here, on packed
// 8-bit channels in integer arithmetic, as the Real3D does.
#include "scene_records.glsl"

#if TRANSLUCENT
#define FIRST_BUFFER 2
#else
#define FIRST_BUFFER 1
#endif

layout(set = 2, binding = 0) uniform usampler2D texture_ram;
#if TRANSLUCENT
layout(set = 2, binding = 1) uniform sampler2D opaque_depth;
#endif
layout(std430, set = 2, binding = FIRST_BUFFER) readonly buffer Polygons { Polygon polygons[]; };
layout(std430, set = 2, binding = FIRST_BUFFER + 1) readonly buffer Viewports { Viewport viewports[]; };
#if KIND != 0
layout(std430, set = 2, binding = FIRST_BUFFER + 2) readonly buffer Quads { Quad quads[]; };
#endif
layout(set = 3, binding = 0) uniform Frame { vec4 frame; };  // scale, extend

layout(location = 0) in vec2 in_uv;
layout(location = 1) in float in_shade;
layout(location = 2) in vec3 in_normal;
layout(location = 3) flat in uint polygon;
layout(location = 4) flat in uint quad;
layout(location = 5) flat in vec4 quad_x;
layout(location = 6) flat in vec4 quad_y;
layout(location = 7) flat in vec4 quad_iw;

#if KIND == 2
layout(depth_less) out float gl_FragDepth;
#endif

#if TRANSLUCENT
layout(location = 0) out vec4 out_colour;
#else
layout(location = 0) out vec4 out_colour;
layout(location = 1) out vec4 out_layer0;
layout(location = 2) out vec4 out_layer1;
layout(location = 3) out vec4 out_depth;
#endif

// ---- texels

uint to8(float v) { return uint(clamp(v, 0.0, 1.0) * 255.0 + 0.5); }

uint pack8(uint r, uint g, uint b, uint a) { return r | (g << 8) | (b << 16) | (a << 24); }

uint grey8(uint l, uint a) { return pack8(l, l, l, a); }

uint nibble(uint t, uint shift) { return to8(float((t >> shift) & 15u) / 15.0); }

// A grey whose full white is see-through.
uint keyed_grey(uint value, uint full) {
    uint l = to8(float(value) / float(full));
    return grey8(l, value == full ? 0u : 255u);
}

uint decode(uint format, uint t) {
    switch (format) {
    case 0u:
        return pack8(to8(float((t >> 10) & 31u) / 31.0), to8(float((t >> 5) & 31u) / 31.0), to8(float(t & 31u) / 31.0),
                     (t & 0x8000u) != 0u ? 0u : 255u);
    case 1u: return grey8(nibble(t, 0u), nibble(t, 4u));
    case 2u: return grey8(nibble(t, 4u), nibble(t, 0u));
    case 3u: return grey8(nibble(t, 8u), nibble(t, 12u));
    case 4u: return grey8(nibble(t, 12u), nibble(t, 8u));
    case 7u: return pack8(nibble(t, 12u), nibble(t, 8u), nibble(t, 4u), nibble(t, 0u));
    case 5u: return keyed_grey(t & 255u, 255u);
    case 6u: return keyed_grey((t >> 8) & 255u, 255u);
    case 8u: return keyed_grey(t & 15u, 15u);
    case 9u: return keyed_grey((t >> 4) & 15u, 15u);
    case 10u: return keyed_grey((t >> 8) & 15u, 15u);
    default: return keyed_grey((t >> 12) & 15u, 15u);
    }
}

uint lerp8(uint a, uint b, uint w) {
    uint iw = 256u - w;
    uint rb = (((a & 0x00FF00FFu) * iw + (b & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
    uint ga = ((((a >> 8) & 0x00FF00FFu) * iw + ((b >> 8) & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
    return rb | (ga << 8);
}

float fast_log2(float x) {
    uint bits = floatBitsToUint(x);
    float m = uintBitsToFloat((bits & 0x007FFFFFu) | 0x3F800000u);
    return float(int((bits >> 23) & 255u) - 128) + ((-0.34484843 * m + 2.0246658) * m) - 0.67487759;
}

// Two texel indices along one axis and the second one's weight out of 256.
void axis_taps(float t, int size, uint mode, out int i0, out int i1, out uint weight) {
    if (!(abs(t) < 1e7)) t = 0.0;
    float s = float(size);
    if (mode == 2u) {
        float q = floor(t / s);
        t -= q * s;
        if ((int(q) & 1) != 0) t = s - t;
    } else if (mode == 1u) {
        t -= floor(t / s) * s;
    }
    t -= 0.5;
    float f = floor(t);
    i0 = int(f);
    i1 = i0 + 1;
    if (mode == 0u) {
        i0 &= size - 1;
        i1 &= size - 1;
    } else {
        i0 = clamp(i0, 0, size - 1);
        i1 = clamp(i1, 0, size - 1);
    }
    weight = uint((t - f) * 256.0);
}

uint fetch(uint format, int x, int y) { return decode(format, texelFetch(texture_ram, ivec2(x & 2047, y & 2047), 0).r); }

// Colour spreads towards a more opaque neighbour, keeping the target's alpha.
void spread(uint source, inout uint target) {
    if ((source >> 24) > (target >> 24)) target = (source & 0x00FFFFFFu) | (target & 0xFF000000u);
}

// A bilinear sample of a w x h texture at origin (bx, by) in the sheet.
uint bilinear(uint format, int bx, int by, float u, float v, int w, int h, uint wrap_u, uint wrap_v, bool contour) {
    int u0, u1, v0, v1;
    uint wu, wv;
    axis_taps(u, w, wrap_u, u0, u1, wu);
    axis_taps(v, h, wrap_v, v0, v1, wv);
    uint p00 = fetch(format, bx + u0, by + v0), p10 = fetch(format, bx + u1, by + v0);
    uint p01 = fetch(format, bx + u0, by + v1), p11 = fetch(format, bx + u1, by + v1);
    if (contour) {
        spread(p00, p10);
        spread(p00, p01);
        spread(p10, p00);
        spread(p10, p11);
        spread(p01, p00);
        spread(p01, p11);
        spread(p11, p01);
        spread(p11, p10);
    }
    return lerp8(lerp8(p00, p10, wu), lerp8(p01, p11, wu), wv);
}

uint level_sample(Polygon p, uint level, vec2 uv, bool contour) {
    int w = max(1, int(p.tex.z >> level)), h = max(1, int(p.tex.w >> level));
    int bx = int((2048u - (2048u >> level)) + (p.tex.x >> level));
    int by = int(p.tex2.x + (1024u - (1024u >> level)) + ((p.tex.y & 1023u) >> level));
    float d = exp2(float(level));
    return bilinear(p.tex2.w, bx, by, uv.x / d, uv.y / d, w, h, p.tex2.z & 255u, (p.tex2.z >> 8) & 255u, contour);
}

vec4 sample_texture(Polygon p, vec2 uv, float distance) {
    float raw = distance > 0.0 ? p.values.z + 2.0 * fast_log2(distance) : 0.0;
    float lod = min(raw > 0.0 ? raw : 0.0, float(p.tex2.y));
    uint level = uint(lod);
    uint frac = uint((lod - float(level)) * 256.0);
    bool contour = (p.flags.x & flag_contour) != 0u;
    uint c = level_sample(p, level, uv, contour);
    if (frac > 0u && level < p.tex2.y) {
        c = lerp8(c, level_sample(p, level + 1u, uv, contour), frac);
    } else if ((p.flags.x & flag_microtexture) != 0u && raw < 0.0) {
        const int tile_x[8] = int[8](0, 0, 128, 128, 0, 0, 128, 128);
        const int tile_y[8] = int[8](0, 128, 0, 128, 256, 384, 256, 384);
        const float tile_scale[4] = float[4](2.0, 4.0, 16.0, 256.0);
        uint id = p.flags.y & 7u, m = (p.flags.y >> 8) & 3u;
        float s = tile_scale[m];
        uint tile = bilinear(p.tex2.w, tile_x[id], int(p.tex2.x ^ 1024u) + tile_y[id], uv.x * s, uv.y * s, 128, 128,
                             0u, 0u, false);
        float blend = min(-raw * exp2(-float(m)) * 0.5, 0.5);
        c = lerp8(c, tile, uint(blend * 256.0));
    }
    if ((p.flags.x & flag_inverted) != 0u) c ^= 0x00FFFFFFu;
    return vec4(float(c & 255u), float((c >> 8) & 255u), float((c >> 16) & 255u), float(c >> 24)) * (1.0 / 255.0);
}

// ---- whole quads

// Mean value coordinates over the four projected corners, corrected for perspective.
bool quad_attributes(Quad q, vec2 at, out vec2 uv, out float shade, out vec3 normal, out float iw) {
    float vx[4], vy[4], r[4], t[4];
    for (int i = 0; i < 4; i++) {
        vx[i] = quad_x[i] - at.x;
        vy[i] = quad_y[i] - at.y;
        r[i] = sqrt(vx[i] * vx[i] + vy[i] * vy[i]);
    }
    for (int i = 0; i < 4; i++) {
        if (r[i] < 1e-6) {
            uv = q.texture[i].xy;
            shade = q.texture[i].z;
            normal = q.normal[i].xyz;
            iw = quad_iw[i];
            return true;
        }
    }
    for (int i = 0; i < 4; i++) {
        int j = (i + 1) & 3;
        float area = vx[i] * vy[j] - vx[j] * vy[i];
        t[i] = area == 0.0 ? 0.0 : (r[i] * r[j] - (vx[i] * vx[j] + vy[i] * vy[j])) / area;
    }
    float u[4];
    int count = 0;
    for (int i = 0; i < 4; i++) {
        int h = (i + 3) & 3;
        u[i] = (t[h] + t[i]) / r[i];
        count += t[h] < -t[i] ? -1 : 1;
    }
    if (count == 0) return false;
    float weight[4];
    float P = 0.0, U = 0.0;
    for (int i = 0; i < 4; i++) {
        weight[i] = u[i] * quad_iw[i];
        P += weight[i];
        U += u[i];
    }
    if (P == 0.0 || U == 0.0 || isnan(P)) return false;
    float w = P / U;
    if (!(w > 0.0)) return false;
    uv = vec2(0.0);
    shade = 0.0;
    normal = vec3(0.0);
    for (int i = 0; i < 4; i++) {
        float k = weight[i] / P;
        uv += k * q.texture[i].xy;
        shade += k * q.texture[i].z;
        normal += k * q.normal[i].xyz;
    }
    iw = w;
    return true;
}

// ---- light and fog

vec3 light_and_fog(Polygon p, Viewport v, vec3 rgb, inout float a, vec2 at, float distance, vec3 normal, float shade) {
    float lobe = 0.0, lobe_fog = 0.0;
    if (v.spot2.z != 0.0) {
        float ex = (at.x - v.spot.x) / v.spot.z, ey = (at.y - v.spot.y) / v.spot.w;
        float e = max(0.0, 1.0 - (ex * ex + ey * ey));
        float on = distance >= v.spot2.x ? 1.0 : 0.0;
        // A spot of no extent lights the fog alone.
        if (v.spot2.y != 0.0) {
            float x = abs(v.spot2.y);
            float d = min(v.spot2.x + x - distance, 0.0);
            float k = d / (1.0 + x) - 1.0;
            lobe = on / (k * k) * e;
        }
        lobe_fog = on * e;
    }
    if ((p.flags.x & flag_lit) != 0u) {
        float ns = dot(normal, v.sun.xyz);
        float s = clamp((p.flags.x & flag_shade_light) != 0u ? shade : ns, 0.0, 1.0);
        rgb *= (s * v.sun.w + v.light.x) + v.spot_colour.rgb * lobe;
        if ((p.flags.x & flag_specular) != 0u) {
            float sp;
            if ((p.flags.x & flag_fixed_shine) != 0u) {
                const float power[4] = float[4](8.0, 16.0, 32.0, 64.0);
                const float gain[4] = float[4](1.6, 1.6, 2.4, 3.2);
                uint k = (p.flags.y >> 16) & 3u;
                sp = pow(s, power[k]) * gain[k];
            } else {
                sp = max(0.0, 2.0 * ns * normal.z - v.sun.z);
            }
            sp *= p.values.y * v.sun.w;
            if (p.colour.a < 1.0) a = max(a, sp);
            rgb += sp;
        }
    }
    rgb = min(rgb, vec3(1.0));
    if (p.values.x > 0.0) {
        float f = p.values.x * clamp(v.light.z + distance * v.light.y, 0.0, 1.0);
        float g = v.light.w * lobe_fog;
        rgb += (v.fog_colour.rgb + v.spot_fog_colour.rgb * g * v.fog_colour_set.rgb - rgb) * f;
    }
    return rgb;
}

// ---- the program

void main() {
    Polygon p = polygons[polygon];
    Viewport v = viewports[p.flags.z];
    vec2 at = gl_FragCoord.xy / frame.x - vec2(frame.y, 0.0);
    vec2 uv = in_uv;
    float shade = in_shade;
    vec3 normal = in_normal;
    float iw = gl_FragCoord.w;
    float depth = gl_FragCoord.z;
#if KIND != 0
#if KIND == 2
    if (quad != no_quad) {
#endif
        if (!quad_attributes(quads[quad], at, uv, shade, normal, iw)) discard;
        depth = 0.001 * depth_scale(p) * iw;
#if KIND == 2
    }
#endif
    gl_FragDepth = depth;
#endif
    float distance = 1.0 / iw;
#if TRANSLUCENT
    if (!(depth > texelFetch(opaque_depth, ivec2(gl_FragCoord.xy), 0).r)) discard;
#endif

    vec3 rgb = p.colour.rgb;
    float texel_alpha = 1.0;
    bool texture_alpha = (p.flags.x & flag_texture_alpha) != 0u;
    if ((p.flags.x & flag_textured) != 0u) {
        vec4 t = sample_texture(p, uv, distance);
        rgb *= t.rgb;
        texel_alpha = t.a;
        bool contour = (p.flags.x & flag_contour) != 0u;
        if (contour && texel_alpha < 0.12549020) discard;
        if (!contour && !texture_alpha) texel_alpha = 1.0;
    }
#if TRANSLUCENT
    float a = texel_alpha * p.colour.a;
    if (texture_alpha && a >= 1.0) discard;  // the opaque pass drew it
    if (a < 0.03125) discard;
#else
    if (texture_alpha && texel_alpha < 1.0) discard;  // the translucent pass's texels
    float a = 1.0;
#endif
    rgb = light_and_fog(p, v, rgb, a, at, distance, normal, shade);
#if TRANSLUCENT
    out_colour = vec4(rgb, a);
#else
    out_colour = vec4(rgb, 1.0);
    out_layer0 = vec4(0.0);
    out_layer1 = vec4(0.0);
    out_depth = vec4(depth);
#endif
}
