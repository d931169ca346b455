// A finished picture, scaled to its area, with the look.
// variants: COLOURS=3 SCREEN=3
#version 450
#include "look.glsl"

layout(set = 2, binding = 0) uniform sampler2D picture;

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;

void main() {
    colour = vec4(look(texture(picture, uv).rgb), 1.0);
}
