// The opaque colour and the two translucent layers made into the picture: straight alpha for the
// composite, premultiplied (of the stored 8-bit values) for the shown target.
#version 450

layout(set = 2, binding = 0) uniform sampler2D opaque;
layout(set = 2, binding = 1) uniform sampler2D layer0;
layout(set = 2, binding = 2) uniform sampler2D layer1;

layout(location = 0) out vec4 composite;
layout(location = 1) out vec4 shown;

void main() {
    ivec2 at = ivec2(gl_FragCoord.xy);
    vec4 c = texelFetch(opaque, at, 0), t0 = texelFetch(layer0, at, 0), t1 = texelFetch(layer1, at, 0);
    vec4 colour;
    if (t0.a == 0.0 && t1.a == 0.0) {
        colour = c;
    } else if (t0.a != 0.0 && t1.a != 0.0) {
        float f = (t1.a + (1.0 - t0.a)) * 0.5;
        colour = vec4(t0.rgb + (t1.rgb - t0.rgb) * f, 1.0);
    } else {
        vec4 t = t0.a != 0.0 ? t0 : t1;
        float below = c.a * (1.0 - t.a);
        float oa = t.a + below;
        colour = vec4((t.rgb * t.a + c.rgb * below) / oa, oa);
    }
    vec4 stored = floor(clamp(colour, 0.0, 1.0) * 255.0 + 0.5) / 255.0;
    composite = colour;
    shown = vec4(stored.rgb * stored.a, stored.a);
}
