#version 450
layout(set = 2, binding = 0) uniform sampler2D tex;
layout(location = 0) in vec4 colour;
layout(location = 1) in vec2 texcoord;
layout(location = 0) out vec4 result;
void main() { result = colour * texture(tex, texcoord); }
